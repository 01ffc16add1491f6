// Conversion of processed deck results into the engine's "ui" and "tarvik" trees.
#include "engine/hss_convert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/hss_config.h"
#include "engine/hss_exec.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/tree_find.h"
#include "hss_support.h"

namespace {

using engine_test::parse;
using engine_test::Tree;
using hss_test::DeckDir;
using hss_test::line_of;

// A configuration rxdeck whose receiver deck stored rx and whose transmitter deck tx1 stored tx
// (each a list of stored commands, "" for none), with more entries of the root appended.
Tree config_of(const std::string &rx, const std::string &tx, const std::string &more = "") {
  // The deck name "rxdeck" matters: an "amiins" entry reaches the receiver's "ami" list only under
  // that name, as "tx1" does for the transmitter. The text in more lands beside "hsscmd" and
  // "sources", so it can supply an existing "tarvik" tree for the conversion to add to.
  return parse("(rxdeck (hsscmd (main (params " + rx + "))) (sources (tx1 (hsscmd (main (params " +
               tx + "))))) " + more + ")");
}

// The trees that the stored commands give, one case per behaviour.
TEST(HssConvert, StoredCommandsGiveUiAndTarvik) {
  // The ui and tarvik strings are compared as whole lines, so the order of entries counts as well
  // as their values.
  struct Case {
    const char *name;
    const char *rx;    // the receiver's stored commands
    const char *tx;    // the transmitter's
    const char *more;  // entries of the configuration before the conversion
    const char *ui;
    const char *tarvik;
  };
  // Tone frequencies are divided by the baud: 10e6 / (10 * 1e9) gives cycperui 0.001, with or
  // without jitref, while the sj frequency 0.02 at jitref 5 becomes 0.02 * 5 / 10 = 0.01.
  // Amplitudes are percentages, so 5 becomes 0.05 UI. For the launch level, txlev 800 gives 800 /
  // 500 = 1.6 with txlevk 1, and 0.8 / 0.4 = 2 against a scale that holds txlev 0.4. Noise gain
  // steps are divided by 1000. Entries already in "tarvik" win whatever their case, as ANVGA and
  // RJ show.
  const Case cases[] = {
      {"no commands: empty lists", "", "", "", "(ui (sources (tx1)))", "(tarvik (sources (tx1)))"},
      {"tones by frequency at the baud", "", "(baud 10) (sjtxf 10e6 5)", "",
       "(ui (sources (tx1)))",
       "(tarvik (sources (tx1 (stimulus (pjlist (sjtx0 (cycperui 0.001) (ui 0.05)))))))"},
      {"tones by frequency at jitref", "", "(baud 10) (jitref 5) (sjtxf 10e6 5)", "",
       "(ui (sources (tx1)))",
       "(tarvik (sources (tx1 (stimulus (pjlist (sjtx0 (cycperui 0.001) (ui 0.05)))))))"},
      {"several tones all kept", "(baud 10) (sjrx 0.01 4 0.002 1)", "", "", "(ui (sources (tx1)))",
       "(tarvik (pjlist (sjrx0 (cycperui 0.01) (ui 0.04)) (sjrx1 (cycperui 0.002) (ui 0.01)))"
       " (sources (tx1)))"},
      {"a tone without a finite number left out", "(sjrx inf 4 0.002 1 0.1 1e999)", "", "",
       "(ui (sources (tx1)))",
       "(tarvik (pjlist (sjrx0 (cycperui 0.002) (ui 0.01))) (sources (tx1)))"},
      {"equal frequencies are two tones", "(baud 10) (sjrx 0.01 4 0.01 1)", "", "",
       "(ui (sources (tx1)))",
       "(tarvik (pjlist (sjrx0 (cycperui 0.01) (ui 0.04)) (sjrx1 (cycperui 0.01) (ui 0.01)))"
       " (sources (tx1)))"},
      {"sj takes the side's name, and a transmitter reads the receiver's",
       "(baud 10) (jitref 5) (sj 0.02 3)", "", "", "(ui (sources (tx1)))",
       "(tarvik (pjlist (sjrx0 (cycperui 0.01) (ui 0.03)))"
       " (sources (tx1 (stimulus (pjlist (sjtx0 (cycperui 0.01) (ui 0.03)))))))"},
      {"launch level", "", "(txlev 800) (txlevk 1)", "", "(ui (sources (tx1)))",
       "(tarvik (sources (tx1 (impfile (scale 1.6)))))"},
      {"launch level against the scale's own level", "", "(txlev 800) (txlevk 0)",
       "(tarvik (sources (tx1 (impfile (scale (txlev 0.4))))))", "(ui (sources (tx1)))",
       "(tarvik (sources (tx1 (impfile (scale (txlev 0.4) 2)))))"},
      {"random jitter and noise gain steps", "(baud 10) (jitref 5) (rjrx 2) (anvga 10 20 20)", "",
       "", "(ui (rj 1) (sources (tx1)))",
       "(tarvik (rj 0.01) (anvga 0.01 0.02 0.02) (sources (tx1)))"},
      {"noise gain steps the tree holds stay", "(anvga 10)", "", "(tarvik (ANVGA 0.5))",
       "(ui (sources (tx1)))", "(tarvik (ANVGA 0.5) (sources (tx1)))"},
      {"rj at jitrefrj; tx reads the receiver's rj and baud", "(baud 10) (jitrefrj 20) (rj 2)",
       "", "", "(ui (rj 4) (sources (tx1)))", "(tarvik (rj 0.04) (sources (tx1 (rj 0.04))))"},
      {"no second rj", "(baud 10) (rjrx 2)", "(baud 10) (rjtx 3)",
       "(tarvik (rj 0.5) (sources (tx1 (RJ 0.7))))", "(ui (rj 2) (sources (tx1)))",
       "(tarvik (rj 0.5) (sources (tx1 (RJ 0.7))))"},
      {"jitref without baud: no rj, no tones", "(jitref 5) (rjrx 2) (sjrx 0.01 4)",
       "(txdcd 0)", "", "(ui (sources (tx1)))",
       "(tarvik (sources (tx1 (stimulus (dcd 0)))))"},
      {"duty-cycle distortion", "", "(txdcd 5)", "", "(ui (sources (tx1 (dcd 5))))",
       "(tarvik (sources (tx1 (stimulus (dcd 0.05)))))"},
      {"AMI models copied", "", "",
       "(amiins (rxdeck (rx.so (rxm (Model_Specific (a 1))))) (tx1 (inst (txm))))",
       "(ui (sources (tx1)))",
       "(tarvik (ami (rx.so (rxm (Model_Specific (a 1))))) (sources (tx1 (ami (inst (txm))))))"},
  };
  // The conversion changes the configuration it is given, so each case parses its own.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Tree config = config_of(c.rx, c.tx, c.more);
    ASSERT_NE(config, nullptr);
    // The conversion starts from the "sources" node here and from the root further down; both
    // times "ui" and "tarvik" are expected directly under the root.
    EXPECT_EQ(hss_convert(tree_find_path(config.get(), "sources")), 1);
    EXPECT_EQ(line_of(tree_find_path(config.get(), "ui")), c.ui);
    EXPECT_EQ(line_of(tree_find_path(config.get(), "tarvik")), c.tarvik);
    // A second conversion (the front end's program converts after each processing) adds
    // nothing.
    EXPECT_EQ(hss_convert(config.get()), 1);
    // Unchanged text shows that values are not applied twice: the launch scale stays at 2 and no
    // tone or rj is appended again.
    EXPECT_EQ(line_of(tree_find_path(config.get(), "ui")), c.ui);
    EXPECT_EQ(line_of(tree_find_path(config.get(), "tarvik")), c.tarvik);
  }
  // A null node is reported by the return value 0, against 1 for a conversion that ran.
  EXPECT_EQ(hss_convert(nullptr), 0);
}

// Random jitter in UI: the rate it is given at, scaled to the baud; nothing without a baud.
TEST(HssConvert, RandomJitterInUi) {
  struct Case {
    const char *stored;
    double ui;
  };
  // With baud 10, rjrx 2 at jitref 5 gives 2 * 5 / 10 = 1. A jitrefrj of 20 takes precedence over
  // jitref and gives 2 * 20 / 10 = 4, but a jitrefrj of 0 counts as absent and leaves 2. rj is
  // preferred to rjrx, and rjtx is not used for the receiver. A missing, negative or infinite baud
  // gives 0.
  const Case cases[] = {{"(baud 10) (rjrx 2)", 2.0},
                        {"(baud 10) (jitref 5) (rjrx 2)", 1.0},
                        {"(baud 10) (jitref 5) (jitrefrj 20) (rjrx 2)", 4.0},
                        {"(baud 10) (jitrefrj 0) (rjrx 2)", 2.0},
                        {"(baud 10) (rj 3) (rjrx 2)", 3.0},
                        {"(baud 10) (rjtx 2)", 0.0},
                        {"(jitref 5) (rjrx 2)", 0.0},
                        {"(baud -10) (rjrx 2)", 0.0},
                        {"(baud inf) (rjrx 2)", 0.0},
                        {"", 0.0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    Tree config = config_of(c.stored, "");
    // No conversion runs first: the value comes straight from the stored commands.
    EXPECT_DOUBLE_EQ(hss_rj_ui(config.get()), c.ui);
  }
}

// A processed deck writes its conversion: "ui" to hssui.lsp, "tarvik" to hsstarvik.lsp and the
// AMI model entries to hssami.lsp; built by the program's entry (which processes and converts a
// receiver deck twice) or by the configuration of a deck.
TEST(HssConvert, ProcessedDeckWritesItsTrees) {
  // Both routes must give the same files, although one converts twice and the other once.
  for (bool program : {true, false}) {
    SCOPED_TRACE(program ? "hss_main" : "hss_config_build");
    DeckDir dir;
    // The freqofs value passes through the built-in map's scale: 100 * 1e-6 in double arithmetic
    // prints as 9.999999999999999e-05, which is the text expected below instead of 1e-04.
    dir.write("jit.hss", "baud[10]\nrjrx[2]\nsjrxf[10e6, 5]\nfreqofs[100]\n");
    // freqofs has a default of 0 that the deck's value must replace, while Init_Returns_Impulse is
    // not set by the deck and keeps its default True.
    dir.write("rx.ami", "(rxm | the receiver\n (Reserved_Parameters (Init_Returns_Impulse"
                        " (Usage Info) (Type Boolean) (Default True)))\n"
                        " (Model_Specific (freqofs (Usage In) (Type Float) (Default 0))))\n");
    dir.write("rxdeck.lsp", "(rxdeck (hsscmd jit) (amidll librx.so) (amidef rx.ami))");
    Tree deck = engine_test::read(dir.at("rxdeck.lsp"));
    const char *const argv[] = {"hss", "-rxhfg", "rxdeck.lsp"};
    // Only hss_config_build uses the parsed deck; hss_main reads the file named in its arguments.
    // The final 0 places the deck at the root as the receiver.
    Tree config(program ? hss_main(3, argv) : hss_config_build(deck.get(), nullptr, "rxdeck", 0));
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(hss_test::line_of(error_abort_node(files_entry(config.get(), "log"))), "<none>");
    Tree ui = engine_test::read(dir.at("hssui.lsp"));
    EXPECT_EQ(line_of(ui.get()), "(ui (rj 2))");
    Tree tarvik = engine_test::read(dir.at("hsstarvik.lsp"));
    // The rj here is the "ui" value divided by 100, 2 becoming 0.02.
    EXPECT_EQ(line_of(tarvik.get()),
              "(tarvik (rj 0.02) (pjlist (sjrx0 (cycperui 0.001) (ui 0.05)))"
              " (ami (librx.so (rxm (Reserved_Parameters (Init_Returns_Impulse True))"
              " (Model_Specific (freqofs 9.999999999999999e-05))))))");
    Tree ami = engine_test::read(dir.at("hssami.lsp"));
    // The model is filed under the deck's name here, whereas "tarvik" holds the same model
    // directly under "ami".
    EXPECT_EQ(line_of(tree_find_path(ami.get(), "rxdeck")),
              "(rxdeck (librx.so (rxm (Reserved_Parameters (Init_Returns_Impulse True))"
              " (Model_Specific (freqofs 9.999999999999999e-05)))))");
    EXPECT_EQ(hss_test::cwd(), dir.root());
  }
}

}  // namespace
