// The deck front end's configuration: the built-in configuration, merging, placing a deck, the
// configuration file named by "cmdcfg", the argument list, the log, the output files and the
// front-end program.
#include "engine/hss_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/hss_exec.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/str.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "hss_support.h"

namespace {

using engine_test::has_message;
using engine_test::messages;
using engine_test::parse;
using engine_test::Tree;
using hss_test::cwd;
using hss_test::DeckDir;
using hss_test::line_of;

// The built-in configuration, built here entry by entry.
Tree expected_builtin() {
  Tree root(tree_new_list("qyrhss"));
  tnode *params = tree_get_or_add(root.get(), "params");
  const char *const defaults[][2] = {{"VTT", "1"},    {"VTR", "1"},   {"BAUD", "6.25"},
                                     {"TXLEV", "1"},  {"TXPOW", "117"}, {"RJTX", "0"},
                                     {"RJRX", "0"},   {"TXLEVK", "1"}, {"TXDCD", "0"}};
  for (const auto &entry : defaults) tree_add_child_value(params, entry[0], entry[1]);
  const char *words =
      "adm agcgain agclev agcmax agcmin aj ajf ajrx ajrxf ajt10 ajt5 ajtx ajtxf ajx ajxr ajxt am "
      "an anmv anpercent anvga autosamp baud berlev berout bitpat bitpatf bitpatpn bitpatx "
      "bitpatxf bitpatxpn bitpnseed bitpnseedx blackcx bluecx cap casc4p cascade cdr cdrclock "
      "cdrext cdrfw cdrhalt cdrsetup cdrstepos cdrsteps cdrver cetc cffe chan chanl chanl2 chanx "
      "clockae clockde cmd colors comb contout contrange ddc dfealg dfebias dfehalt dfelimit echo "
      "eyelatch eyemask eyenode eyenodfe eyeout eyerxpkg eyetraces eyetxpkg ffe ffealg ffeew "
      "ffepeak ffextw freqofs freqramp freqset freqstat h1target h1zerow help helps hexmask ic "
      "ic_rx ic_tx ic00 icr0 ict0 impout ind index inputraw inputtv inputv interact interp jitref "
      "jtout lffe lockwait logout lossless manuf mecc1rx mecc1tx mecc2rx mecc2tx nbits ndfe "
      "nelco netout nffe offset90comp open p0 p00 pdf2d persist persistout pkg pkg_0 pkg_rx "
      "pkg_rx_0 pkg_tx pkg_tx_0 pll pr0 pt0 qffe QUICKSTART readraw readtv readv res rffe rj "
      "rj3p rjpn rjrx rjrx3p rjrxpn rjrxtr rjtr rjtx rjtx3p rjtxpn rjtxtr rxan rxavdd rxcte "
      "rxctn rxh rxic rximp rximpoff rximpref rxpkg rxpro rxpsn rxtemp rxterm rxvdd short sj sjf "
      "sjrx sjrxf sjt10 sjt5 sjtx sjtxf sjx sjxr sjxt spath stepdata stepedge steplin sys sys_rx "
      "sys_tx term term_rx term_tx thru tl50 tl50p5 touchstone txan txan3p txant txavdd txdcd "
      "txic txlev txlevk txpkg txpow txpro txpsn txslew txtemp txterm txvdd vertout vtr vtt "
      "windel window wpath writeasc writeraw writetv writev xtscale";
  tnode *commands = tree_get_or_add(root.get(), "commands");
  Tree split(str_split_to_node(words, " "));
  tnode *cursor = nullptr;
  int count = 0;
  for (const char *word = tree_first_string_child(split.get(), &cursor); word;
       word = tree_next_string_child(&cursor), ++count)
    tree_add_string(commands, word);
  EXPECT_EQ(count, 221);
  tnode *rx = tree_get_or_add_pathv(root.get(), "ami2hssmap", "rx", nullptr);
  tree_add_child_value(rx, "rotlin", "stepdata");
  tree_add_child_value(tree_add_child_value(rx, "freqofs", "freqofs"), "scale", "1e-6");
  for (const char *name : {"agclev", "agcmin", "agcmax"})
    tree_add_child_value(tree_add_child_value(rx, name, name), "scale", "1e-3");
  tnode *tx = tree_get_or_add_pathv(root.get(), "ami2hssmap", "tx", nullptr);
  for (const char *name : {"lffe", "ffe"})
    tree_get_or_add(tree_add_child_value(tx, name, name), "file2embd");
  tree_get_or_add(root.get(), "sources");
  tnode *options = tree_get_or_add(root.get(), "Options");
  tree_add_child_value(options, "precision", "16");
  tree_get_or_add_pathv(options, "controls", "twopass_eval", nullptr);
  tree_get_or_add_pathv(options, "controls", "use_command_default_subst", nullptr);
  return root;
}

TEST(HssConfig, BuiltinConfigurationHoldsItsEntries) {
  Tree builtin(hss_builtin_config());
  ASSERT_NE(builtin, nullptr);
  Tree expected = expected_builtin();
  EXPECT_EQ(line_of(builtin.get()), line_of(expected.get()));
  // Nothing under "commands" but the words: no "ignore" list.
  EXPECT_EQ(tree_find_path2(builtin.get(), "commands", "ignore"), nullptr);
  // gethss without a path gives it too, without an error.
  char *error = nullptr;
  Tree loaded(gethss(nullptr, &error));
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(line_of(loaded.get()), line_of(expected.get()));
}

TEST(HssConfig, MergeRules) {
  struct Case {
    const char *target;
    const char *source;
    const char *expected;
  };
  const Case cases[] = {
      {"(t (A 1) x)", "(s (a 2) X y (b 3))", "(t (A 1 2) x y (b 3))"},
      {"(t (a (b 1)))", "(s (A (B 1 2) (c)))", "(t (a (b 1 2) (c)))"},
      {"(t)", "(s (a 1) (a 2))", "(t (a 1 2))"},
      {"(t a)", "(s)", "(t a)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    Tree target = parse(c.target);
    Tree source = parse(c.source);
    hss_merge(target.get(), source.get());
    EXPECT_EQ(line_of(target.get()), c.expected);
  }
}

// A deck without "cmdcfg" runs in the built-in configuration; the log is "hss.log" kept in
// memory, and nothing is written to a log file or a list of extra files.
TEST(HssConfig, DeckPlacedAndProcessedInMemory) {
  DeckDir dir;
  Tree deck = engine_test::read("deck.lsp");
  Tree override = parse("(o (vtr 0.7))");
  Tree config(hss_config_build(deck.get(), override.get(), "myrx", 0));
  ASSERT_NE(config, nullptr);
  EXPECT_STREQ(tree_name(config.get()), "myrx");
  EXPECT_EQ(messages(config.get(), "ABORT"), "");
  EXPECT_EQ(line_of(tree_find_path(config.get(), "hfg")), "(hfg (hsscmd main) (vtr 0.7))");
  EXPECT_EQ(line_of(hss_cmd_value(config.get(), "vtr")), "(vtr 0.7)");
  EXPECT_EQ(line_of(hss_cmd_value(config.get(), "baud")), "(baud 10)");
  tnode *log = files_find(config.get(), "log");
  EXPECT_STREQ(file_name(log), "hss.log");
  EXPECT_NE(tree_find_path(log, "nofileoutput"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.at("hss.log")));
  EXPECT_FALSE(std::filesystem::exists(dir.at("__otherfiles.txt")));
  EXPECT_EQ(line_of(tree_find_path(config.get(), "version")), "(version 0.1)");
  // The whole configuration is written to hsscfgout.lsp, and reads back.
  Tree written = engine_test::read(dir.at("hsscfgout.lsp"));
  ASSERT_NE(written, nullptr);
  EXPECT_NE(tree_find_path(written.get(), "hsscmd"), nullptr);
  // The conversion's "ui" tree is written beside it.
  EXPECT_TRUE(std::filesystem::exists(dir.at("hssui.lsp")));
  EXPECT_EQ(cwd(), dir.root());
  // The deck itself stays as it was.
  EXPECT_EQ(line_of(deck.get()), "(rxdeck (hsscmd main))");
}

// A transmitter deck goes to sources/<name>, and its scripts run there.
TEST(HssConfig, TransmitterDeckUnderSources) {
  DeckDir dir;
  Tree deck = parse("(txdeck (hsscmd level) (txpow 100))");
  Tree config(hss_config_build(deck.get(), nullptr, "tx1", 1));
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(messages(config.get(), "ABORT"), "");
  EXPECT_STREQ(tree_name(config.get()), "qyrhss");
  tnode *source = tree_find_path2(config.get(), "sources", "tx1");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(hss_deck_node(tree_find_path(source, "hfg")), source);
  EXPECT_EQ(hss_deck_params(source), tree_find_path(source, "hfg"));
  EXPECT_EQ(hss_deck_node(tree_find_path(config.get(), "params")), config.get());
  EXPECT_EQ(line_of(hss_cmd_value(source, "txlev")), "(txlev 3)");
  EXPECT_EQ(line_of(hss_cmd_value(source, "txpow")), "(txpow 100)");
}

// A "cmdcfg" file that is missing: the deck is processed fully in the built-in configuration and
// the reason is reported afterwards.
TEST(HssConfig, MissingCmdcfgReportedAfterProcessing) {
  DeckDir dir;
  Tree deck = parse("(rxdeck (cmdcfg $where/cfg.lsp) (where nowhere) (hsscmd level))");
  Tree config(hss_config_build(deck.get(), nullptr, nullptr, 0));
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(line_of(hss_cmd_value(config.get(), "txlev")), "(txlev 3)");
  const std::string aborts = messages(config.get(), "ABORT");
  EXPECT_NE(aborts.find("\nhss: aborting error \n         ' gethss: Unable to load comand "
                        "cofiguration from file 'nowhere/cfg.lsp' using build in configuration'"),
            std::string::npos)
      << aborts;
  // A configuration file that exists is used instead of the built-in one.
  Tree own(hss_builtin_config());
  tree_add_string(tree_get_or_add(own.get(), "commandsplus"), "myword");
  ASSERT_EQ(tree_write_file(own.get(), dir.at("own.lsp").c_str(), "w"), 1);
  dir.write("my.hss", "myword[4]\n");
  Tree deck2 = parse("(rxdeck (cmdcfg own.lsp) (hsscmd my))");
  Tree config2(hss_config_build(deck2.get(), nullptr, nullptr, 0));
  EXPECT_EQ(messages(config2.get(), "ABORT"), "");
  EXPECT_EQ(line_of(hss_cmd_value(config2.get(), "myword")), "(myword 4)");
  // A reference that cannot be resolved is reported, the text used as it is.
  Tree deck3 = parse("(rxdeck (cmdcfg $nosuch.lsp) (hsscmd level))");
  Tree config3(hss_config_build(deck3.get(), nullptr, nullptr, 0));
  EXPECT_TRUE(has_message(config3.get(), "ABORT",
                          "Unable to resolve 'cmdcfg' file name '$nosuch.lsp'"));
  EXPECT_TRUE(has_message(config3.get(), "ABORT", "from file '$nosuch.lsp'"));
}

TEST(HssConfig, ArgumentsToConfiguration) {
  DeckDir dir;
  dir.write("whole.lsp", "(whole (commands baud) (hfg (x 1)))");
  struct Case {
    std::vector<const char *> args;
    bool made;
  };
  const Case cases[] = {
      {{"prog"}, false},
      {{"prog", "-c"}, false},
      {{"prog", "-i", "run", "whole.lsp"}, false},
      {{"prog", "-c", "whole.lsp", "-i"}, false},
      {{"prog", "-c", "missing.lsp"}, false},
      {{"prog", "whole.lsp"}, true},
      {{"prog", "-i", "run", "-c", "whole.lsp"}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.size());
    Tree config(hss_args_to_config(static_cast<int>(c.args.size()), c.args.data()));
    EXPECT_EQ(config != nullptr, c.made);
  }
  // -c reads the deck as the whole configuration (no built-in words) and -i adds the script.
  const char *args[] = {"prog", "-i", "run", "-c", "whole.lsp"};
  Tree config(hss_args_to_config(5, args));
  ASSERT_NE(config, nullptr);
  EXPECT_STREQ(tree_name(config.get()), "whole");
  EXPECT_EQ(line_of(tree_find_path(config.get(), "commands")), "(commands baud)");
  EXPECT_EQ(line_of(tree_find_path(config.get(), "hsscmd")), "(hsscmd (run))");
  EXPECT_EQ(line_of(tree_find_path(config.get(), "ArgcArgv")),
            "(ArgcArgv prog -i run -c whole.lsp)");
  // The log is named after the first argument and written to its file.
  EXPECT_STREQ(file_name(files_find(config.get(), "log")), "prog.log");
  EXPECT_EQ(tree_find_path(files_find(config.get(), "log"), "nofileoutput"), nullptr);
  config.reset();
  const std::string log = korvex_test::read_text(dir.at("prog.log"));
  EXPECT_NE(log.find("INFO: Command = 'prog -i run -c whole.lsp'"), std::string::npos) << log;
}

// -rxhfg: the deck in the built-in configuration, processed once while it is built and once more
// by the run; the run's log goes to its file.
TEST(HssConfig, MainRunsReceiverDeck) {
  DeckDir dir;
  const char *args[] = {"/some/where/front", "-rxhfg", "deck.lsp"};
  Tree config(hss_main(3, args));
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(messages(config.get(), "ABORT"), "");
  EXPECT_EQ(cwd(), dir.root());
  EXPECT_EQ(line_of(hss_cmd_value(config.get(), "baud")), "(baud 10)");
  EXPECT_STREQ(file_name(files_find(config.get(), "log")), "front.log");
  // Processed while the configuration is built and once more by the run.
  const std::string infos = messages(config.get(), "INFO");
  size_t lines = 0;
  for (size_t at = infos.find(" Setting xtra command 'hsscmd[main]'"); at != std::string::npos;
       at = infos.find(" Setting xtra command 'hsscmd[main]'", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u) << infos;
  config.reset();
  const std::string log = korvex_test::read_text(dir.at("front.log"));
  EXPECT_NE(log.find("**** /some/where/front *****"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO: ****Setting precision to '%.16lg' digits****"), std::string::npos)
      << log;
  Tree written = engine_test::read(dir.at("hsscfgout.lsp"));
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(line_of(hss_cmd_value(written.get(), "touchstone")),
            "(touchstone " + dir.root() + "/sub/a.s4p)");
}

TEST(HssConfig, FromTextGivesUiOrTheAborts) {
  DeckDir dir;
  char *error = nullptr;
  // The deck stores no jitter, so its "ui" tree is empty, and there is no error.
  text_owned ui(hss_config_from_text("(rxdeck (hsscmd level))", nullptr, nullptr, 0, &error));
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(std::string(ui.get()).rfind("(ui", 0), 0u) << ui.get();
  EXPECT_EQ(std::string(ui.get()).find('('), std::string(ui.get()).rfind('(')) << ui.get();
  EXPECT_EQ(error, nullptr);
  text_owned failed(hss_config_from_text("(rxdeck (hsscmd nosuch))", "(o (x 1))", "r", 0, &error));
  EXPECT_EQ(failed, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(error).find("Unable to open file  'nosuch.hss'"), std::string::npos)
      << error;
  mem_free(error);
  error = nullptr;
  EXPECT_EQ(hss_config_from_text("not a tree", nullptr, nullptr, 0, &error), nullptr);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(hss_config_from_file("missing.lsp", 0), nullptr);
}

TEST(HssConfig, ChangedCircuitsListed) {
  Tree config = parse(
      "(cfg (ckts (a a_out.ckt (modified)) (b b_out.ckt))"
      " (sources (tx1 (ckts (c c_out.ckt (modified))))))");
  Tree changed(hss_changed_circuits(tree_find_path(config.get(), "ckts")));
  EXPECT_EQ(line_of(changed.get()), "(cktsmod a_out.ckt c_out.ckt)");
  Tree none = parse("(cfg (ckts (b b_out.ckt)))");
  EXPECT_EQ(hss_changed_circuits(none.get()), nullptr);
}

}  // namespace
