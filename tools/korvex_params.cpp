// Parses the example parameter string that an AMI host hands the korvex transmitter model and
// prints the tree back in the pretty and the one-line form.
#include <cstdio>

#include "foundation/obj.h"
#include "foundation/tree_text.h"

namespace {

// What a channel simulator sends in AMI_Init: the standard keywords under Reserved_Parameters,
// which the host reads and the model does not, beside the model's own keywords, which the model
// reads as direct children of the root; written across lines with CRLF ends and comments. Given
// to AMI_Init, it runs the model in GetWave mode on five user taps, the main one second, and
// writes them to "coef.txt".
constexpr char kExampleParameters[] =
    "(korvex\r\n"
    "  (Reserved_Parameters\r\n"
    "    (AMI_Version \"7.0\")\r\n"
    "    (Init_Returns_Impulse True)\r\n"
    "    (GetWave_Exists True)\r\n"
    "    (Max_Init_Aggressors 4))\r\n"
    "  (fwd 5)(pre 1)          ; five taps, one pre-cursor\r\n"
    "  (taps (0 -0.05) (1 0.75) (2 -0.15) (3 -0.05) (4 0.0))\r\n"
    "  (UseGetWave 1)\r\n"
    "  (coeffout \"coef.txt\")\r\n"
    "  (qcoeffout nil))         ; no quantised coefficient file\r\n";

}  // namespace

int main() {
  tnode *tree = tree_parse(kExampleParameters);
  if (!tree) {
    std::fprintf(stderr, "korvex_params: the example parameter string does not parse\n");
    return 1;
  }
  char *pretty = tree_to_text(tree);
  char *line = tree_to_line(tree);
  std::printf("parameter tree \"%s\", pretty form:%s\n\none-line form:\n%s\n", tree_name(tree),
              pretty ? pretty : "", line ? line : "");
  mem_free(pretty);
  mem_free(line);
  obj_release(tree);
  return pretty && line ? 0 : 1;
}
