// What every AMI_Init does with its parameter string: parse it, find each keyword by name
// (case-insensitive) and read its numbers with engineering suffixes. Against a bare loop that
// converts the same number texts with std::from_chars and nothing else.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/num.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"

namespace {

constexpr int kKeywords = 300;

const char *const kValues[] = {"5",     "2.2meg", "-0.15", "1e-9", "10k",  "3.5p",
                               "0.75",  "25G",    "1.5u",  "4",    "-2.5m", "100n"};

std::string keyword(int i) { return "Key_" + std::to_string(i); }

std::vector<std::string> keyword_names() {
  std::vector<std::string> names;
  for (int i = 0; i < kKeywords; ++i) names.push_back(keyword(i));
  return names;
}

// The number texts of the string, in order: one to four per keyword.
std::vector<std::string> number_texts() {
  std::vector<std::string> texts;
  for (int i = 0; i < kKeywords; ++i)
    for (int v = 0; v <= i % 4; ++v) texts.emplace_back(kValues[(i + v) % 12]);
  return texts;
}

// A parameter string of kKeywords keywords holding one to four numbers each.
std::string parameter_text() {
  std::string text = "(korvex (Reserved_Parameters (AMI_Version \"7.0\")) (Model_Specific";
  for (int i = 0; i < kKeywords; ++i) {
    text += " (" + keyword(i);
    for (int v = 0; v <= i % 4; ++v) text += std::string(" ") + kValues[(i + v) % 12];
    text += ')';  // the same numbers as number_texts()
  }
  return text + "))";
}

tnode *model_specific(tnode *tree) { return tree_find_child(tree, "model_specific"); }

double read_values(tnode *keyword_list, int64_t &numbers) {
  double sum = 0;
  tnode *cursor = nullptr;
  for (const char *v = tree_first_string(keyword_list, &cursor); v; v = tree_next_string(&cursor)) {
    sum += num_parse(v);
    ++numbers;
  }
  return sum;
}

// Parse, then for every keyword a case-insensitive search by name among the values of
// Model_Specific (`tree_find_child`) and a read of its numbers, as the model reads its keywords
// one by one.
void BM_ParseFindAndReadEveryKeyword(benchmark::State &state) {
  std::string text = parameter_text();
  std::vector<std::string> names = keyword_names();
  int64_t numbers = 0;
  for (auto _ : state) {
    tnode *tree = tree_parse(text.c_str());
    tnode *section = model_specific(tree);
    double sum = 0;
    for (const std::string &name : names) {
      sum += read_values(tree_find_child(section, name.c_str()), numbers);
    }
    benchmark::DoNotOptimize(sum);
    obj_release(tree);
  }
  state.SetItemsProcessed(numbers);
  state.counters["keywords"] = kKeywords;
}

// The same with every keyword searched in the whole tree (`tree_find`), as the model does for the
// keywords it accepts anywhere in its string.
void BM_ParseSearchAndReadEveryKeyword(benchmark::State &state) {
  std::string text = parameter_text();
  std::vector<std::string> names = keyword_names();
  int64_t numbers = 0;
  for (auto _ : state) {
    tnode *tree = tree_parse(text.c_str());
    double sum = 0;
    for (const std::string &name : names) sum += read_values(tree_find(tree, name.c_str()), numbers);
    benchmark::DoNotOptimize(sum);
    obj_release(tree);
  }
  state.SetItemsProcessed(numbers);
  state.counters["keywords"] = kKeywords;
}

// Parse, then read every number in one walk over the keywords.
void BM_ParseThenReadEveryNumber(benchmark::State &state) {
  std::string text = parameter_text();
  int64_t numbers = 0;
  for (auto _ : state) {
    tnode *tree = tree_parse(text.c_str());
    double sum = 0;
    tnode *cursor = nullptr;
    for (tnode *l = tree_first_sublist(model_specific(tree), &cursor); l;
         l = tree_next_sublist(&cursor))
      sum += read_values(l, numbers);
    benchmark::DoNotOptimize(sum);
    obj_release(tree);
  }
  state.SetItemsProcessed(numbers);
}

// num_parse alone over the number texts of the string.
void BM_NumParse(benchmark::State &state) {
  std::vector<std::string> texts = number_texts();
  for (auto _ : state) {
    double sum = 0;
    for (const std::string &t : texts) sum += num_parse(t.c_str());
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * texts.size());
}

// Reference: std::from_chars on the same texts, without suffixes, signs or any search.
void BM_BareFromChars(benchmark::State &state) {
  std::vector<std::string> texts = number_texts();
  for (auto _ : state) {
    double sum = 0;
    for (const std::string &t : texts) {
      double value = 0;
      std::from_chars(t.data(), t.data() + t.size(), value);
      sum += value;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * texts.size());
}

}  // namespace

BENCHMARK(BM_ParseFindAndReadEveryKeyword);
BENCHMARK(BM_ParseSearchAndReadEveryKeyword);
BENCHMARK(BM_ParseThenReadEveryNumber);
BENCHMARK(BM_NumParse);
BENCHMARK(BM_BareFromChars);
