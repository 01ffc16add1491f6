// AMI model parameters generated from the stored commands of decks.
#include "engine/hss_ami.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/hss_config.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/tree_find.h"
#include "hss_support.h"

namespace {

using engine_test::has_message;
using engine_test::parse;
using engine_test::RunDir;
using engine_test::Tree;
using hss_test::line_of;

constexpr char kRxDefinition[] =
    "(rxm | the receiver's parameters\n"
    " (Reserved_Parameters (Ignore_Bits (Usage Info) (Type Integer) (Default 4))\n"
    "  (Init_Returns_Impulse (Usage Info) (Type Boolean)))\n"
    " (Model_Specific (freqofs (Usage In) (Type Float) (Default 0))\n"
    "  (rotlin (Usage In) (Default 0)) (gain (Usage In) (Type Float) (Default 0.5))\n"
    "  (taps (Usage In)) (rxcte (Usage In) (Type String))))\n";
constexpr char kTxDefinition[] =
    "(txm (Reserved_Parameters) (Model_Specific (ffe (Usage In)) (freqofs (Default 1))))";
// One stage with the poles -1 and -2 and no zeros.
constexpr char kStage[] = "1\n2\n-1\n0\n-2\n0\n0\n";

// A configuration rxdeck with the built-in map plus (rxcte rxcte (hss2amiconv)) and
// (taps dfetaps) for the receiver and (freqofs txfreq) for the transmitter; its receiver deck
// holds the parameters hfg and stored rx, its transmitter deck tx1 stored tx.
Tree config_of(const std::string &hfg, const std::string &rx, const std::string &tx) {
  Tree config = parse(
      "(rxdeck (hfg " + hfg + ") (hsscmd (main (params " + rx + ")))"
      " (ami2hssmap (rx (rotlin stepdata) (freqofs freqofs (scale 1e-6))"
      " (rxcte rxcte (hss2amiconv)) (taps dfetaps))"
      " (tx (lffe lffe (file2embd)) (ffe ffe (file2embd)) (freqofs txfreq)))"
      " (sources (tx1 (hsscmd (main (params " + tx + "))))))");
  hss_log_setup(config.get(), 0, nullptr, 1);
  return config;
}

// The parameter lists of the receiver's model from its stored commands, the map and the
// definition's defaults.
TEST(HssAmiModel, ReceiverParametersFromStoredCommands) {
  RunDir dir;
  dir.write("rx.ami", kRxDefinition);
  dir.write("stage.txt", kStage);
  const std::string def = "(amidll librx.so) (amidef " + dir.at("rx.ami") + ")";
  const std::string stage = "(rxcte " + dir.at("stage.txt") + ")";
  const std::string ace = dir.at("rxdeck_stage.txt.ace");
  struct Case {
    const char *name;
    std::string hfg;
    std::string rx;
    std::string specific;  // the Model_Specific list
    bool converted;        // the ".ace" file written
  };
  const Case cases[] = {
      {"defaults", "", def, "(Model_Specific (freqofs 0) (rotlin 0) (gain 0.5))", false},
      {"scaled", "", def + " (freqofs 100)",
       "(Model_Specific (freqofs 9.999999999999999e-05) (rotlin 0) (gain 0.5))", false},
      {"no finite number: the default", "", def + " (freqofs 1e999)",
       "(Model_Specific (freqofs 0) (rotlin 0) (gain 0.5))", false},
      {"through the map's command words; three values", "",
       def + " (stepdata 3) (dfetaps 1 -2 3) (gain 0.25)",
       "(Model_Specific (freqofs 0) (rotlin 3) (gain 0.25) (taps 1 -2 3))", false},
      {"pole/zero file converted", "", def + " " + stage,
       "(Model_Specific (freqofs 0) (rotlin 0) (gain 0.5) (rxcte " + ace + "))", true},
      {"converter switched off", "(hss2amiconv (rxcte OFF))", def + " " + stage,
       "(Model_Specific (freqofs 0) (rotlin 0) (gain 0.5) (rxcte " + dir.at("stage.txt") + "))",
       false},
      {"converter off by a deck entry", "(rxcte 1)", def + " " + stage,
       "(Model_Specific (freqofs 0) (rotlin 0) (gain 0.5) (rxcte " + dir.at("stage.txt") + "))",
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(ace);
    Tree config = config_of(c.hfg, c.rx, "");
    tnode *lib = hss_ami_model(config.get());
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib, tree_find_pathv(config.get(), "amiins", "rxdeck", "librx.so", nullptr));
    tnode *model = tree_find_path(lib, "rxm");
    EXPECT_EQ(line_of(tree_find_path(model, "Reserved_Parameters")),
              "(Reserved_Parameters (Ignore_Bits 4))");
    EXPECT_EQ(line_of(tree_find_path(model, "Model_Specific")), c.specific);
    EXPECT_EQ(std::filesystem::exists(ace), c.converted);
    // Again: the same lists, not a second set of values.
    hss_ami_model(config.get());
    EXPECT_EQ(line_of(tree_find_path(model, "Model_Specific")), c.specific);
    EXPECT_EQ(engine_test::messages(config.get(), "ABORT"), "");
  }
}

// The transmitter's model: a file's words embedded, the first map entry of a name winning, the
// library "inst" for an "amidll" without a value; nothing without a definition or "amidll".
TEST(HssAmiModel, TransmitterAndMissingPieces) {
  RunDir dir;
  dir.write("tx.ami", kTxDefinition);
  dir.write("taps.txt", "0.1 -0.2\r\n\t0.7\n");
  dir.write("none.txt", " \n");
  const std::string def = "(amidef " + dir.at("tx.ami") + ")";
  struct Case {
    const char *name;
    std::string tx;
    const char *amiins;  // the transmitter's entry
  };
  const Case cases[] = {
      {"file embedded; first map entry wins",
       "(amidll libtx.so) " + def + " (ffe " + dir.at("taps.txt") + ") (freqofs 5) (txfreq 7)",
       "(tx1 (libtx.so (txm (Reserved_Parameters) (Model_Specific (ffe 0.1 -0.2 0.7)"
       " (freqofs 5e-06)))))"},
      {"unreadable file: the value as read", "(amidll libtx.so) " + def + " (ffe nosuch.txt)",
       "(tx1 (libtx.so (txm (Reserved_Parameters) (Model_Specific (ffe nosuch.txt)"
       " (freqofs 1)))))"},
      {"an empty file gives no value",
       "(amidll libtx.so) " + def + " (ffe " + dir.at("none.txt") + ")",
       "(tx1 (libtx.so (txm (Reserved_Parameters) (Model_Specific (freqofs 1)))))"},
      {"library without a name", "(amidll) " + def,
       "(tx1 (inst (txm (Reserved_Parameters) (Model_Specific (freqofs 1)))))"},
      {"no amidll", def, "<none>"},
      {"no definition", "(amidll libtx.so)", "<none>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Tree config = config_of("", "", c.tx);
    EXPECT_EQ(hss_ami_models_all(tree_find_path(config.get(), "sources")), 1);
    EXPECT_EQ(hss_ami_model(config.get()), nullptr);
    EXPECT_EQ(line_of(tree_find_pathv(config.get(), "amiins", "tx1", nullptr)), c.amiins);
    EXPECT_EQ(engine_test::messages(config.get(), "ABORT"), "");
  }
}

// A definition given in the deck's "ami" list is used as it stands; one that cannot be read or
// parsed is an ABORT and gives no entry.
TEST(HssAmiModel, DefinitionInlineOrUnreadable) {
  RunDir dir;
  dir.write("bad.ami", "not a tree");
  Tree inline_def = config_of("", "(amidll lib.so)", "");
  tree_add_node(inline_def.get(),
                tree_parse("(ami (amidef (m (Model_Specific (gain (Default 0.5))))))"));
  ASSERT_NE(hss_ami_model(inline_def.get()), nullptr);
  EXPECT_EQ(line_of(tree_find_pathv(inline_def.get(), "amiins", "rxdeck", nullptr)),
            "(rxdeck (lib.so (m (Reserved_Parameters) (Model_Specific (gain 0.5)))))");
  for (const std::string file : {dir.at("missing.ami"), dir.at("bad.ami")}) {
    SCOPED_TRACE(file);
    Tree config = config_of("", "(amidll lib.so) (amidef " + file + ")", "");
    EXPECT_EQ(hss_ami_model(config.get()), nullptr);
    EXPECT_TRUE(has_message(config.get(), "ABORT",
                            " Unable to process ami definition '" + file + "' for 'rxdeck'"))
        << engine_test::messages(config.get(), "ABORT");
    EXPECT_EQ(tree_find_path(config.get(), "amiins"), nullptr);
  }
  EXPECT_EQ(hss_ami_converter("rxcte") != nullptr, true);
  EXPECT_EQ(hss_ami_converter("RXCTE"), nullptr);
  EXPECT_EQ(hss_ami_param_value(nullptr, nullptr), nullptr);
}

}  // namespace
