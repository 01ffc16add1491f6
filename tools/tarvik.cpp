// tarvik: the channel simulation engine as a program. Every argument goes to the engine; the last
// one names the command file. Exit status 0 when the run succeeded, 1 otherwise.
#include <cstdio>

#include "engine/run_driver.h"
#include "korvexmodel/korvex_install.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [arguments...] <command file>\n",
                 argc > 0 && argv[0] ? argv[0] : "tarvik");
    return 1;
  }
  // The receiver chain's section kinds and the parameter-format service that the channels' models
  // and eyes use.
  if (korvex_install_tables() != 1) {
    std::fprintf(stderr, "%s: unable to install the library's tables\n", argv[0]);
    return 1;
  }
  return chan_run_main(argc, argv) ? 0 : 1;
}
