// Reading and printing parameter text, against a bare loop that only splits the same text into
// tokens (the least any reader must do).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "foundation/obj.h"
#include "foundation/tree_text.h"

namespace {

// A transmitter parameter string as a host sends it, repeated into a larger Model_Specific.
std::string parameter_text(int sections) {
  std::string text = "(korvex (Reserved_Parameters (AMI_Version \"7.0\") (GetWave_Exists True))";
  for (int i = 0; i < sections; ++i) {
    text += " (Model_Specific (fwd 5)(pre 1) (taps -0.05 0.75 -0.15 -0.05 0.0) ; taps\r\n"
            "  (coeffout \"coef out.txt\") (UseGetWave 1))";
  }
  return text + ")";
}

void BM_TreeParse(benchmark::State &state) {
  std::string text = parameter_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    tnode *tree = tree_parse(text.c_str());
    benchmark::DoNotOptimize(tree);
    obj_release(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

void BM_TreeToLine(benchmark::State &state) {
  std::string text = parameter_text(static_cast<int>(state.range(0)));
  tnode *tree = tree_parse(text.c_str());
  for (auto _ : state) {
    char *line = tree_to_line(tree);
    benchmark::DoNotOptimize(line);
    mem_free(line);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
  obj_release(tree);
}

// Reference: split the text into tokens with a plain loop, no tree and no copies.
void BM_BareTokenSplit(benchmark::State &state) {
  std::string text = parameter_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int tokens = 0;
    bool in_token = false;
    bool quoted = false;
    for (char c : text) {
      if (c == '"') quoted = !quoted;
      bool separator = !quoted && (std::strchr(" \t\r\n()", c) != nullptr);
      if (!separator && !in_token) ++tokens;
      in_token = !separator;
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

}  // namespace

BENCHMARK(BM_TreeParse)->Arg(1)->Arg(100);
BENCHMARK(BM_TreeToLine)->Arg(1)->Arg(100);
BENCHMARK(BM_BareTokenSplit)->Arg(1)->Arg(100);
