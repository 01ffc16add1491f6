// Loads a model library, runs one short instance over the example channel and unloads it again,
// a given number of times, as a host that opens and closes a model per simulation does. Run
// under a leak checker: whatever a cycle leaves behind adds up over a host's runs. With 0 cycles
// the program loads nothing and shows what the program alone leaves. The parameter string is
// drelan2's example unless given; with "ticks" last, every cycle must also return clock times.
//
//   ami_unload_cycles <library.so> <cycles> [parameters [ticks]]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ami_host_support.h"
#include "example_channel.h"

namespace {

constexpr char kParameters[] = "(drelan2 (ndfe 5)(mu 0.01))";
constexpr int kUis = 800;  // enough for the CDR to place ticks (from about UI 600)
constexpr long kBlock = 1024;

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s <library.so> <cycles> [parameters [ticks]]\n", argv[0]);
    return 2;
  }
  char *end = nullptr;
  const long cycles = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || cycles < 0) {
    std::fprintf(stderr, "ami_unload_cycles: the cycle count must be a non-negative integer\n");
    return 2;
  }
  const std::string parameters = argc >= 4 ? argv[3] : kParameters;
  const bool needs_ticks = argc < 4 || (argc == 5 && std::string(argv[4]) == "ticks");
  const example_channel channel = example_channel_make(kUis);
  for (long i = 0; i < cycles; ++i) {
    ami_library lib;
    std::string error;
    if (!ami_library_open(argv[1], &lib, &error)) {
      std::fprintf(stderr, "ami_unload_cycles: %s\n", error.c_str());
      return 1;
    }
    const ami_run_result r = ami_run(lib, channel, parameters, kBlock);
    ami_library_close(&lib);
    if (r.init_result != 1 || r.getwave_result != 1 || r.close_result != 1 ||
        (needs_ticks && r.clock_times.empty())) {
      std::fprintf(stderr,
                   "ami_unload_cycles: cycle %ld: Init %ld, GetWave %ld, Close %ld, %zu ticks\n", i,
                   r.init_result, r.getwave_result, r.close_result, r.clock_times.size());
      return 1;
    }
  }
  std::printf("%ld load, run and unload cycles\n", cycles);
  return 0;
}
