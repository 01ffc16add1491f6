// Engine models from decks: the channel root's and the sources' decks processed and their
// "tarvik" trees merged into the channel, the stops after this step, and the circuit-change check.
#include "engine/hss_compile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/hss_config.h"
#include "engine/run_driver.h"
#include "foundation/files.h"
#include "foundation/owned.h"
#include "foundation/tree_find.h"
#include "hss_support.h"

namespace {

using engine_test::has_message;
using engine_test::messages;
using engine_test::parse;
using engine_test::RunDir;
using engine_test::Tree;
using hss_test::line_of;

// A channel tree read from text, its log kept in memory and both deck output files declared.
Tree channel(const std::string &text) {
  Tree tree = parse(text);
  files_setup(tree.get(), "chan.log", nullptr, 1);
  log_has_abort(tree.get());  // the log's lists exist before anything runs
  file_declare(tree.get(), "_hss_tarvik", "_hss_tarvik.txt", "w", 0);
  file_declare(tree.get(), "_hss_tarvik_merged", "_hss_tarvik_merged.txt", "w", 0);
  return tree;
}

// A receiver deck's script: random jitter of 2 % of a UI at baud 10.
void write_jitter_deck(const RunDir &dir) { dir.write("jit.hss", "baud[10]\nrjrx[2]\n"); }

// A deck whose extra commands (words it adds to the known ones) name a template circuit, and the
// template.
void write_template_deck(const RunDir &dir) {
  dir.write("words.txt", "icckttmpl[top.tmpl]\nicckt[top.ckt]\n");
  dir.write("ckt.hss", "baud[10]\nrjrx[2]\n");
  dir.write("top.tmpl", ".subckt top a b\nR1 a b 1\n.ends\n");
}
constexpr char kTemplateDeck[] = "(rxdeck (hsscmd ckt) (hssxtracmds words.txt))";

// The whole configuration of the built-in one with the deck params as its "hfg", written to path.
void write_configuration(const std::string &path, const std::string &params) {
  Tree config(hss_builtin_config());
  Tree hfg = parse(params);
  tree_set_name(hfg.get(), "hfg");
  tree_add_node(config.get(), hfg.release());
  ASSERT_EQ(tree_write_file(config.get(), path.c_str(), "w"), 1);
}

// A channel whose root and sources name no deck is left as it is and never stopped, whatever
// the controls ask for after the decks.
TEST(HssCompile, NoDeckKeysChangeNothing) {
  for (const char *controls : {"", "(abort_after_hss)", "(vme_compile) (vmi_compile)"}) {
    SCOPED_TRACE(controls);
    RunDir dir;
    Tree tree = channel(std::string("(chan (datarate 10e9) (vtr 0.5) (options (controls ") +
                        controls + ")) (sources (tx1 (datarate 5e9) (vtt 0.6)) (tx2)))");
    const std::string before = line_of(tree.get());
    EXPECT_EQ(hss_compile_all(tree.get()), 1);
    EXPECT_EQ(line_of(tree.get()), before);
    EXPECT_EQ(messages(tree.get(), "ABORT"), "");
    EXPECT_FALSE(std::filesystem::exists(dir.at("_hss_tarvik.txt")));
    // No deck front end ran.
    EXPECT_FALSE(std::filesystem::exists(dir.at("hsscfgout.lsp")));
  }
  EXPECT_EQ(hss_compile_all(nullptr), 0);
  EXPECT_EQ(hss_compile_node(nullptr), nullptr);
}

// A receiver deck given inline: its "tarvik" tree merged into the channel and written to both
// files; the controls stop the run after that with their own texts.
TEST(HssCompile, DeckMergedThenStopsOnRequest) {
  struct Case {
    const char *controls;
    int result;
    const char *aborts;
  };
  const Case cases[] = {
      {"", 1, ""},
      {"(abort_after_hss)", 0, " 'abort_after_hss': aborting after processing hfg/hss\n"},
      {"(vme_compile)", 0, " 'vme_compile': terminate after compiling vendor model\n"},
      {"vmi_compile", 0, " 'vme_compile': terminate after compiling vendor model\n"},
      {"(vmi_compile) (ABORT_AFTER_HSS)", 0,
       " 'abort_after_hss': aborting after processing hfg/hss\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.controls);
    RunDir dir;
    write_jitter_deck(dir);
    Tree tree =
        channel(std::string("(chan (VMI (rxdeck (hsscmd jit)) (other)) (options (controls ") +
                c.controls + ")))");
    EXPECT_EQ(hss_compile_all(tree.get()), c.result);
    EXPECT_EQ(messages(tree.get(), "ABORT"), c.aborts);
    EXPECT_EQ(line_of(tree_find_path(tree.get(), "rj")), "(rj 0.02)");
    EXPECT_TRUE(has_message(tree.get(), "INFO", " compiled hss/hfg/vmi for 'chan'"));
    Tree tarvik = engine_test::read(dir.at("_hss_tarvik.txt"));
    EXPECT_EQ(line_of(tarvik.get()), "(tarvik (rj 0.02))");
    // The merged tree is written before the stop.
    Tree merged = engine_test::read(dir.at("_hss_tarvik_merged.txt"));
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(line_of(tree_find_path(merged.get(), "rj")), "(rj 0.02)");
    EXPECT_NE(tree_find_path(merged.get(), "VMI"), nullptr);
  }
}

// The sources' trees are merged into the channel root, where their entries under "sources"/<name>
// meet the channel's sources; the rules apply in order ("hsstarvik" before any deck) and the
// last node's tree is the one in "_hss_tarvik".
TEST(HssCompile, SourceTreesMergedIntoTheRoot) {
  RunDir dir;
  dir.write("ready.lsp", "(tarvik (sources (tx1 (rj 0.03))) (note ready))");
  dir.write("txj.hss", "baud[10]\nrjtx[4]\n");
  dir.write("tx.lsp", "(txdeck (hsscmd txj))");
  Tree tree = channel(
      "(chan (sources (tx1 (hsstarvik ready.lsp) (hssfile nofile.lsp) (hfgfile nofile.lsp))"
      " (tx2 (stimulus (x 1)) (HFGFILE tx.lsp) (vmifile nofile.lsp))))");
  EXPECT_EQ(hss_compile_all(tree.get()), 1);
  EXPECT_EQ(messages(tree.get(), "ABORT"), "");
  EXPECT_EQ(line_of(tree_find_path(tree.get(), "note")), "(note ready)");
  EXPECT_EQ(line_of(tree_find_path2(tree_find_path(tree.get(), "sources"), "tx1", "rj")),
            "(rj 0.03)");
  tnode *tx2 = tree_find_path2(tree.get(), "sources", "tx2");
  EXPECT_EQ(line_of(tree_find_path(tx2, "rj")), "(rj 0.04)");
  EXPECT_EQ(line_of(tree_find_path(tx2, "stimulus")), "(stimulus (x 1))");
  EXPECT_EQ(tree_find_path(tree.get(), "tarvik"), nullptr);
  Tree last = engine_test::read(dir.at("_hss_tarvik.txt"));
  EXPECT_EQ(line_of(last.get()), "(tarvik (sources (tx2 (rj 0.04))))");
  EXPECT_TRUE(has_message(tree.get(), "INFO", " compiled hss/hfg/vmi for 'tx1'"));
  EXPECT_TRUE(has_message(tree.get(), "INFO", " compiled hss/hfg/vmi for 'tx2'"));
}

// The node's bit period replaces the deck's "bitp" (a source's own rate, else the channel's);
// without one the deck's is copied to the node. The node's "vtt" (else "vtr") replaces the
// deck's. The deck as processed is the configuration written to hsscfgout.lsp.
TEST(HssCompile, BitPeriodAndTerminationFromTheChannel) {
  struct Case {
    const char *name;
    const char *root;    // entries of the channel root
    const char *source;  // entries of tx1 besides its deck
    const char *hfg;     // tx1's deck parameters as processed
    const char *node;    // tx1 afterwards
    const char *info;    // the termination notice, "" for none
  };
  const Case cases[] = {
      {"the source's rate", "(datarate 1e9)", "(datarate 5e9)",
       "(hfg (hsscmd txj) (vtt 0.5) (bitp 2e-10))", "(tx1 (datarate 5e9) (hfgfile tx.lsp))", ""},
      {"the channel's rate", "(datarate 4e9)", "", "(hfg (hsscmd txj) (vtt 0.5) (bitp 2.5e-10))",
       "(tx1 (hfgfile tx.lsp))", ""},
      {"no rate: the deck's bit period goes to the node", "", "(vtt 0.8)",
       "(hfg (hsscmd txj) (bitp 1e-09) (vtt 0.8))", "(tx1 (vtt 0.8) (hfgfile tx.lsp) (bitp 1e-9))",
       " vtt/vtr spec '(vtt 0.8 )' found for 'tx1' in top level command file and this is the one "
       "which will be used"},
      {"vtr when there is no vtt", "", "(VTR 0.9)",
       "(hfg (hsscmd txj) (bitp 1e-09) (vtt 0.5) (VTR 0.9))",
       "(tx1 (VTR 0.9) (hfgfile tx.lsp) (bitp 1e-9))",
       " vtt/vtr spec '(VTR 0.9 )' found for 'tx1' in top level command file"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.write("txj.hss", "baud[10]\n");
    dir.write("tx.lsp", "(txdeck (hsscmd txj) (bitp 1e-9) (vtt 0.5))");
    Tree tree = channel(std::string("(chan ") + c.root + " (sources (tx1 " + c.source +
                        " (hfgfile tx.lsp))))");
    EXPECT_EQ(hss_compile_all(tree.get()), 1);
    EXPECT_EQ(messages(tree.get(), "ABORT"), "");
    Tree processed = engine_test::read(dir.at("hsscfgout.lsp"));
    EXPECT_EQ(line_of(tree_find_pathv(processed.get(), "sources", "tx1", "hfg", nullptr)), c.hfg);
    EXPECT_EQ(line_of(tree_find_path2(tree.get(), "sources", "tx1")), c.node);
    if (*c.info) {
      EXPECT_TRUE(has_message(tree.get(), "INFO", c.info)) << messages(tree.get(), "INFO");
    } else {
      EXPECT_FALSE(has_message(tree.get(), "INFO", " vtt/vtr spec"));
    }
  }
}

// A whole configuration gets the channel's bit periods and termination voltages before it is
// processed: the root's into the configuration root, each source's into the configuration's
// source of that name.
TEST(HssCompile, ChannelValuesPushedIntoAConfiguration) {
  struct Case {
    const char *channel;
    const char *config;
  };
  const Case cases[] = {
      {"(chan (datarate 5e9) (vtr 0.7) (sources (TX1 (datarate 2e9) (vtt 0.6) (vtr 1))))",
       "(cfg (vtt 9) (hfg (bitp 2e-10) (vtr 0.7)) (sources (tx1 (hfg (bitp 5e-10) (vtt 0.6)))"
       " (tx2 (baud 6))) (Options (precision 16 %.16lg)))"},
      {"(chan (sources (tx1 (vtt 0.6))))",
       "(cfg (bitp 1) (baud 2) (vtr 9) (vtt 9) (hfg (baud 3) (vtr 8)) (sources (tx1 (baud 4)"
       " (hfg (bitp 5) (vtt 0.6))) (tx2 (baud 6))) (Options (precision 16 %.16lg)))"},
      {"(chan (bitp 1e-10) (sources (tx2 (vtt 0.6))))",
       "(cfg (vtr 9) (vtt 9) (hfg (vtr 8) (bitp 1e-10)) (sources (tx1 (baud 4) (vtt 7)"
       " (hfg (bitp 5) (vtt 6))) (tx2 (hfg (bitp 1e-10) (vtt 0.6))))"
       " (Options (precision 16 %.16lg)))"},
      {"(chan (bitp 1e999) (sources (tx1 (datarate 1e-999))))",
       "(cfg (bitp 1) (baud 2) (vtr 9) (vtt 9) (hfg (baud 3) (vtr 8)) (sources (tx1 (baud 4)"
       " (vtt 7) (hfg (bitp 5) (vtt 6))) (tx2 (baud 6))) (Options (precision 16 %.16lg)))"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.channel);
    Tree tree = parse(c.channel);
    Tree config = parse(
        "(cfg (bitp 1) (baud 2) (vtr 9) (vtt 9) (hfg (baud 3) (vtr 8)) (sources (tx1 (baud 4)"
        " (vtt 7) (hfg (bitp 5) (vtt 6))) (tx2 (baud 6))) (Options (precision 16)))");
    EXPECT_EQ(hss_push_channel_values(tree_find_path(tree.get(), "sources"), config.get()), 1);
    EXPECT_EQ(line_of(config.get()), c.config);
  }
  EXPECT_EQ(hss_push_channel_values(nullptr, nullptr), 0);
}

// A deck that rewrote a template circuit stops the run with both ABORTs (no tree is merged),
// unless the controls hold "ignore_hss_cktchange"; the next run finds the instance unchanged and
// goes through. The same for a deck inline and for a whole configuration.
TEST(HssCompile, ChangedTemplateStopsTheRun) {
  for (bool whole : {false, true}) {
    for (bool ignore : {false, true}) {
      SCOPED_TRACE(std::string(whole ? "hssfile" : "vmi") + (ignore ? ", ignored" : ""));
      RunDir dir;
      write_template_deck(dir);
      write_configuration(dir.at("cfg.lsp"), kTemplateDeck);
      const std::string text =
          std::string("(chan ") +
          (whole ? "(hssfile cfg.lsp)" : std::string("(vmi ") + kTemplateDeck + ")") +
          " (options (controls " + (ignore ? "(ignore_hss_cktchange)" : "") + ")))";
      Tree first = channel(text);
      EXPECT_EQ(hss_compile_all(first.get()), ignore ? 1 : 0);
      EXPECT_EQ(korvex_test::read_text(dir.at("top.ckt")), ".subckt top a b\nR1 a b 1\n.ends\n");
      const std::string aborts = messages(first.get(), "ABORT");
      if (ignore) {
        EXPECT_EQ(aborts, "");
        EXPECT_EQ(line_of(tree_find_path(first.get(), "rj")), "(rj 0.02)");
      } else {
        EXPECT_EQ(aborts, " hss circuits '(cktsmod " + dir.at("top.ckt") +
                              " )' have changed\nrerun characterization\n");
        EXPECT_EQ(tree_find_path(first.get(), "rj"), nullptr);
        EXPECT_FALSE(std::filesystem::exists(dir.at("_hss_tarvik.txt")));
        EXPECT_FALSE(std::filesystem::exists(dir.at("_hss_tarvik_merged.txt")));
      }
      Tree again = channel(text);
      EXPECT_EQ(hss_compile_all(again.get()), 1);
      EXPECT_EQ(messages(again.get(), "ABORT"), "");
      EXPECT_EQ(line_of(tree_find_path(again.get(), "rj")), "(rj 0.02)");
      EXPECT_TRUE(std::filesystem::exists(dir.at("_hss_tarvik_merged.txt")));
    }
  }
}

// A file that cannot be read, and a deck whose processing recorded an ABORT, stop the run with
// the node's name in the message; nothing is merged.
TEST(HssCompile, FailuresAbort) {
  struct Case {
    const char *name;
    const char *channel;
    const char *abort;  // the start of the ABORT list
  };
  const Case cases[] = {
      {"ready tree", "(chan (sources (tx1 (hsstarvik nofile.lsp))))",
       " Unable to open 'nofile.lsp' in 'hsstarvik' for 'tx1'\n"},
      {"configuration", "(chan (hssfile nofile.lsp))",
       " Unable to open 'nofile.lsp' in 'hssfile' for 'chan'\n"},
      {"deck file", "(chan (sources (tx1 (vmefile nofile.lsp))))",
       " Unable to open 'nofile.lsp' in 'vmefile' for 'tx1'\n"},
      {"the first deck file counts", "(chan (vmifile jit.lsp) (hfgfile nofile.lsp))",
       " Unable to open 'nofile.lsp' in 'hfgfile' for 'chan'\n"},
      {"no path", "(chan (hsstarvik))", " Unable to open '' in 'hsstarvik' for 'chan'\n"},
      {"override file", "(chan (hglfile nofile.lsp) (sources (tx1 (vmi (d (hsscmd jit))))))",
       " Unable to open 'nofile.lsp' in 'hglfile' for 'chan'\n"
       " Unable to open 'nofile.lsp' in 'hglfile' for 'tx1'\n"},
      {"a deck that fails", "(chan (vmi (rxdeck (hsscmd nosuch))))",
       " Unable to compile hfg for 'chan' \n    error = '(ABORT "},
      {"a configuration that fails", "(chan (hssfile bad.lsp))",
       "Unable to compile hss file 'bad.lsp' for 'chan' \n   error = '(ABORT "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    write_jitter_deck(dir);
    dir.write("jit.lsp", "(rxdeck (hsscmd jit))");
    write_configuration(dir.at("bad.lsp"), "(rxdeck (hsscmd nosuch))");
    Tree tree = channel(c.channel);
    EXPECT_EQ(hss_compile_all(tree.get()), 0);
    const std::string aborts = messages(tree.get(), "ABORT");
    EXPECT_EQ(aborts.find(c.abort), 0u) << aborts;
    EXPECT_EQ(tree_find_path(tree.get(), "rj"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.at("_hss_tarvik_merged.txt")));
  }
}

// A whole engine run whose receiver and one source name deck files, the receiver's with a
// template circuit: the first run writes the circuit instance and stops for a new
// characterization; the next finds it unchanged and runs with the decks' entries merged.
TEST(HssCompile, EngineRunStopsOnceForANewCharacterization) {
  RunDir dir;
  write_template_deck(dir);
  dir.write("rx.lsp", kTemplateDeck);
  dir.write("tx.hss", "rjtx[3]\n");
  dir.write("tx.lsp", "(txdeck (hsscmd tx))");
  dir.write("top.txt",
            "(top (datarate 10e9) (hfgfile rx.lsp)"
            " (options (controls (useblkflt 16) (stopbit 100)))"
            " (sources (tx1 " +
                engine_test::impulse_entry() + " (stimulus (rand)) (hfgfile tx.lsp))))");
  const char *args[] = {"tarvik", "top.txt"};
  EXPECT_EQ(chan_run_main(2, args), 0);
  const std::string first = korvex_test::read_text(dir.at("tarvik.log"));
  EXPECT_NE(first.find("ABORT:  hss circuits '(cktsmod " + dir.at("top.ckt") +
                       " )' have changed\nABORT: rerun characterization\n"),
            std::string::npos)
      << first;
  EXPECT_EQ(korvex_test::read_text(dir.at("top.ckt")), ".subckt top a b\nR1 a b 1\n.ends\n");
  EXPECT_EQ(chan_run_main(2, args), 1);
  const std::string second = korvex_test::read_text(dir.at("tarvik.log"));
  EXPECT_EQ(second.find("ABORT"), std::string::npos) << second;
  EXPECT_NE(second.find("INFO:  compiled hss/hfg/vmi for 'top'\n"), std::string::npos);
  EXPECT_NE(second.find("INFO:  compiled hss/hfg/vmi for 'tx1'\n"), std::string::npos);
  Tree merged = engine_test::read(dir.at("_hss_tarvik_merged.txt"));
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(line_of(tree_find_path(merged.get(), "rj")), "(rj 0.02)");
  EXPECT_EQ(line_of(tree_find_pathv(merged.get(), "sources", "tx1", "rj", nullptr)), "(rj 0.03)");
  EXPECT_TRUE(std::filesystem::exists(dir.at("eyectr.txt")));
}

}  // namespace
