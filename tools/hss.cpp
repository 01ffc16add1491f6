// hss: the deck front end as a program. The arguments go to the front end as they stand, for
// example "hss -rxhfg deck.lsp" (a receiver deck in the built-in configuration), "hss -txhfg
// deck.lsp", or "hss -i run -c config.lsp" (a whole configuration with the script run.hss). It
// writes hsscfgout.lsp and its log into the current directory. Exit status 0 when the processing
// recorded no ABORT, 1 otherwise.
#include <cstdio>

#include "engine/hss_config.h"
#include "foundation/log.h"
#include "foundation/obj.h"

int main(int argc, char **argv) {
  tnode *config = hss_main(argc, argv);
  if (!config) {
    std::fprintf(stderr, "usage: %s [-i script] (-c config | -txhfg deck | -rxhfg deck)\n",
                 argc > 0 && argv[0] ? argv[0] : "hss");
    return 1;
  }
  const int failed = log_has_abort(config);
  obj_release(config);
  return failed ? 1 : 0;
}
