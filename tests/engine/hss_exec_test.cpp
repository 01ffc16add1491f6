// Deck processing and command execution: scripts run from the committed decks in a scratch folder
// (the current directory is process-wide, so every test restores it), stored commands, nested
// scripts in folders, circular references, argument forms and the script token reader.
#include "engine/hss_exec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/hss_config.h"
#include "foundation/log.h"
#include "foundation/root.h"
#include "foundation/stream.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "hss_support.h"

namespace {

using engine_test::has_message;
using engine_test::messages;
using engine_test::parse;
using engine_test::Tree;
using hss_test::builtin_config;
using hss_test::cwd;
using hss_test::DeckDir;

// The one-line text of the stored command word of the script node script under root's "hsscmd";
// "<none>" when it is not stored.
std::string stored(tnode *root, const char *script, const char *word) {
  tnode *params = tree_find_path2(tree_find_path(root, "hsscmd"), script, "params");
  tnode *entry = tree_find_path(params, word);
  return hss_test::line_of(entry);
}

// Runs the scripts (texts of the "hsscmd" list) in the built-in configuration; the result of
// `hss_run_cmds`.
int run_scripts(tnode *config, const std::vector<const char *> &scripts) {
  tnode *hsscmd = tree_get_or_add(config, "hsscmd");
  for (const char *script : scripts) tree_add_string(hsscmd, script);
  return hss_run_cmds(hsscmd);
}

TEST(HssExec, ScriptStoresCommandsAndRunsNestedScriptInItsFolder) {
  DeckDir dir;
  Tree config = builtin_config();
  EXPECT_EQ(run_scripts(config.get(), {"main"}), 1) << messages(config.get(), "ABORT");
  EXPECT_EQ(cwd(), dir.root());
  // baud[6.25] is replaced by the later baud[10], which goes to the end; "#" lines are skipped
  // and rxcte's bracket group over two lines is one command.
  EXPECT_EQ(stored(config.get(), "main.hss", "baud"), "(baud 10)");
  EXPECT_EQ(stored(config.get(), "main.hss", "rxcte"), "(rxcte 1 2)");
  tnode *params = tree_find_path2(tree_find_path(config.get(), "hsscmd"), "main.hss", "params");
  EXPECT_STREQ(tree_name(tree_tail(params)), "baud");
  // Commands of sub/run.hss are stored in the outermost script's scope; its file argument is
  // taken in sub, where it ran; its numbered arguments live in its own node.
  EXPECT_EQ(stored(config.get(), "main.hss", "touchstone"),
            "(touchstone " + dir.root() + "/sub/a.s4p)");
  EXPECT_EQ(stored(config.get(), "main.hss", "nbits"), "(nbits 6)");
  tnode *nested = tree_find_path2(tree_find_path(config.get(), "hsscmd"), "main.hss", "run.hss");
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(hss_test::line_of(tree_find_path(nested, "params")),
            "(params (1 a.s4p (arg)) (2 \" 3\" (arg)))");
  EXPECT_EQ(tree_find_path(nested, "visited"), nullptr);
  // run.hss of the scratch folder itself stores baud 99: it was never read.
  EXPECT_EQ(messages(config.get(), "ABORT"), "");
}

TEST(HssExec, CircularReferenceIsRefused) {
  struct Case {
    const char *script;
    const char *named;
  };
  const Case cases[] = {{"self", "circular reference to 'self.hss'"},
                        {"ping", "circular reference to 'ping.hss'"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    DeckDir dir;
    Tree config = builtin_config();
    EXPECT_EQ(run_scripts(config.get(), {c.script}), 0);
    EXPECT_TRUE(has_message(config.get(), "ABORT", c.named)) << messages(config.get(), "ABORT");
    EXPECT_EQ(cwd(), dir.root());
  }
}

// A folder that cannot be entered: ABORT naming the script, the directory as before, and no
// script of the same name read where the walk stopped (run.hss and sub/run.hss store baud).
TEST(HssExec, MissingScriptFolderAbortsWithoutReadingAnotherScript) {
  struct Case {
    const char *word;
    const char *named;
  };
  const Case cases[] = {{"nosuch/run", " Unable to open file  'nosuch/run.hss'"},
                        {"sub/nosuch/run[a.s4p, 3]", " Unable to open file  'sub/nosuch/run.hss'"},
                        {"nosuch", " Unable to open file  'nosuch.hss'"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.word);
    DeckDir dir;
    Tree config = builtin_config();
    EXPECT_EQ(run_scripts(config.get(), {c.word}), 0);
    EXPECT_TRUE(has_message(config.get(), "ABORT", c.named)) << messages(config.get(), "ABORT");
    EXPECT_EQ(cwd(), dir.root());
    tnode *hsscmd = tree_find_path(config.get(), "hsscmd");
    // Nothing was stored: neither run.hss here nor sub/run.hss ran.
    EXPECT_EQ(stored(config.get(), "run.hss", "baud"), "<none>");
    EXPECT_EQ(stored(config.get(), "run.hss", "touchstone"), "<none>");
    // The mark of the failed script stays until the next run clears it.
    const char *script = c.word == std::string("nosuch") ? "nosuch.hss" : "run.hss";
    tnode *node = tree_find_path(hsscmd, script);
    EXPECT_NE(tree_find_path(node, "visited"), nullptr);
  }
}

// A word that is no command only ever names a script file: "ls" reads ls.hss, nothing else.
TEST(HssExec, UnknownWordOnlyReadsItsScript) {
  DeckDir dir;
  Tree config = builtin_config();
  EXPECT_EQ(run_scripts(config.get(), {"ls"}), 0);
  EXPECT_TRUE(has_message(config.get(), "ABORT", " Unable to open file  'ls.hss'"));
  dir.write("ls.hss", "baud[3]\n");
  Tree again = builtin_config();
  EXPECT_EQ(run_scripts(again.get(), {"ls"}), 1) << messages(again.get(), "ABORT");
  EXPECT_EQ(stored(again.get(), "ls.hss", "baud"), "(baud 3)");
}

// File arguments: relative ones joined to the current directory, valpath's directory for its
// command words, absolute ones and numbers unchanged.
TEST(HssExec, ArgumentFormsFollowValpathAndTheCurrentDirectory) {
  DeckDir dir;
  Tree deck = engine_test::read("valpath.lsp");
  ASSERT_NE(deck, nullptr);
  Tree config(hss_config_build(deck.get(), nullptr, "rxdeck", 0));
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(messages(config.get(), "ABORT"), "");
  EXPECT_EQ(cwd(), dir.root());
  struct Case {
    const char *word;
    std::string expected;
  };
  const Case cases[] = {
      {"chan", "(chan " + dir.root() + "/a.s4p)"},
      {"touchstone", "(touchstone /models/a.s4p)"},
      {"thru", "(thru /data/a.s4p)"},
      {"pkg", "(pkg /data/b.s4p)"},
      {"nbits", "(nbits 1000)"},
      {"term", "(term " + dir.root() + "/x.s4p)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(stored(config.get(), "paths.hss", c.word), c.expected);
    tnode *value = hss_cmd_value(config.get(), c.word);
    EXPECT_EQ(hss_test::line_of(value), c.expected);
  }
}

TEST(HssExec, ArgValueRules) {
  Tree config = parse(
      "(cfg (hfg (valpath (Touchstone /models)) (vtt 0.9))"
      " (hsscmd (run.hss (params))))");
  tnode *script = tree_find_path(tree_find_path(config.get(), "hsscmd"), "run.hss");
  struct Case {
    const char *word;
    const char *value;
    const char *expected;
  };
  const Case cases[] = {
      {"touchstone", "a.s4p", "/models/a.s4p"},
      {"TOUCHSTONE", "sub/a.s4p", "/models/sub/a.s4p"},
      {"touchstone", "/abs/a.s4p", "/abs/a.s4p"},
      {"vtt", "a.s4p", "a.s4p"},
      {"chan", "a.s4p", "/here/a.s4p"},
      {"chan", "/abs/a.s4p", "/abs/a.s4p"},
      {"chan", "noext", "noext"},
      {"chan", "1e-3", "1e-3"},
      {"chan", "two\nlines.txt", "two\nlines.txt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + c.value);
    Tree value(tree_new_string(c.value));
    Tree result(hss_arg_value(script, c.word, value.get(), "/here"));
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(tree_string(result.get()), c.expected);
  }
  // A number value stays a number.
  const double number = 6.25;
  Tree value(tree_new_double(&number));
  Tree result(hss_arg_value(script, "baud", value.get(), "/here"));
  ASSERT_NE(tree_double(result.get()), nullptr);
  EXPECT_EQ(*tree_double(result.get()), 6.25);
}

// txlev[$txlev+1] starts from the default TXLEV 1 and runs twice ("twopass_eval"): 3.
TEST(HssExec, TwoPassesThroughConfigBuild) {
  DeckDir dir;
  Tree deck = parse("(rxdeck (hsscmd level))");
  Tree config(hss_config_build(deck.get(), nullptr, nullptr, 0));
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(messages(config.get(), "ABORT"), "");
  EXPECT_EQ(stored(config.get(), "level.hss", "txlev"), "(txlev 3)");
  // The deck's own lists are stored as commands too, through the extra command lines.
  EXPECT_EQ(stored(config.get(), "level.hss", "hsscmd"), "(hsscmd level)");
  // Without "twopass_eval" one pass.
  Tree single = builtin_config();
  tree_remove(options_controls(single.get()),
              tree_find_child(options_controls(single.get()), "twopass_eval"));
  tnode *hfg = tree_add_node(single.get(), tree_copy(deck.get()));
  tree_set_name(tree_tail(hfg), "hfg");
  EXPECT_EQ(hss_process_deck(single.get()), 1) << messages(single.get(), "ABORT");
  EXPECT_EQ(stored(single.get(), "level.hss", "txlev"), "(txlev 2)");
}

// Deck parameters evaluated, the baud and terminations turned into extra command lines.
TEST(HssExec, DeckParametersGiveExtraLines) {
  DeckDir dir;
  Tree deck = parse(
      "(rxdeck (hsscmd level) (bitp 100e-12) (rate $bitp*2) (vtr 0.8) (txpow 3)"
      " (valpath (touchstone /m)))");
  Tree config(hss_config_build(deck.get(), nullptr, nullptr, 0));
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(messages(config.get(), "ABORT"), "");
  text_owned lines(tree_to_line(tree_find_path(config.get(), "xtracmds")));
  const std::string text = lines.get();
  EXPECT_NE(text.find("baud[10]"), std::string::npos) << text;
  EXPECT_NE(text.find("txpow[3]"), std::string::npos) << text;
  EXPECT_NE(text.find("vtr[0.8]"), std::string::npos) << text;
  EXPECT_NE(text.find("rate[2e-10]"), std::string::npos) << text;
  EXPECT_EQ(text.find("valpath["), std::string::npos) << text;
  EXPECT_EQ(stored(config.get(), "level.hss", "baud"), "(baud 10)");
  // Every named list of the deck is a known word.
  tnode *plus = tree_find_path(config.get(), "commandsplus");
  text_owned words(tree_to_line(plus));
  EXPECT_NE(std::string(words.get()).find("valpath"), std::string::npos);
}

// Script entries with arguments, "hsscmdfile", and the extra words of "hssxtracmds".
TEST(HssExec, ScriptEntriesAndExtraWords) {
  DeckDir dir;
  dir.write("extra.txt", "myword[1]\n# a comment\nother\n");
  dir.write("args.hss", "rxcte[$1, $2]\nmyword[5]\n");
  Tree deck = parse(
      "(rxdeck (hsscmd (args (args (a 4) (b (default 5))))) (hssxtracmds extra.txt))");
  Tree config(hss_config_build(deck.get(), nullptr, nullptr, 0));
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(messages(config.get(), "ABORT"), "");
  EXPECT_EQ(stored(config.get(), "args.hss", "rxcte"), "(rxcte 4 5)");
  // The words of the extra file are known, and its commands run after every script's own.
  EXPECT_EQ(stored(config.get(), "args.hss", "myword"), "(myword 1)");
  EXPECT_EQ(stored(config.get(), "args.hss", "other"), "(other)");
  // The stored value is found through the first script node that has a scope.
  EXPECT_EQ(hss_test::line_of(hss_cmd_value(config.get(), "MYWORD")), "(myword 1)");

  Tree missing = parse("(rxdeck (hsscmd (args (args (a)))))");
  Tree failed(hss_config_build(missing.get(), nullptr, nullptr, 0));
  EXPECT_TRUE(has_message(failed.get(), "ABORT", " Missing command 'args:a' arguement"));

  Tree from_file = parse(
      "(rxdeck (hsscmdfile args) (hsscmdfileargs (x 7) (y 8)) (hssxtracmds extra.txt))");
  Tree by_file(hss_config_build(from_file.get(), nullptr, nullptr, 0));
  EXPECT_TRUE(has_message(by_file.get(), "INFO", "Creating 'qyrhss' hsscmd 'args[7,8]'"));
  EXPECT_EQ(messages(by_file.get(), "ABORT"), "");
  EXPECT_EQ(stored(by_file.get(), "args.hss", "rxcte"), "(rxcte 7 8)");

  Tree no_value = parse("(rxdeck (hsscmdfile args) (hsscmdfileargs (x)))");
  Tree refused(hss_config_build(no_value.get(), nullptr, nullptr, 0));
  EXPECT_TRUE(has_message(refused.get(), "ABORT", " No value found for 'hsscmdfileargs->x'"));
}

// An unreadable "hssxtracmds" file is an ABORT, not an empty list of words.
TEST(HssExec, UnreadableExtraWordsFileAborts) {
  DeckDir dir;
  Tree deck = parse("(rxdeck (hsscmd level) (hssxtracmds nosuch.txt))");
  Tree config(hss_config_build(deck.get(), nullptr, nullptr, 0));
  ASSERT_NE(config, nullptr);
  EXPECT_TRUE(has_message(config.get(), "ABORT", " Unable to open file  'nosuch.txt'"))
      << messages(config.get(), "ABORT");
  EXPECT_EQ(stored(config.get(), "level.hss", "txlev"), "<none>");
}

// Failures of a command: a reference that cannot be resolved, an argument without a value.
TEST(HssExec, CommandFailuresAbort) {
  struct Case {
    const char *script;
    const char *message;
  };
  const Case cases[] = {
      {"baud[$nosuch]\n", "Unable to compile expression 'baud[$nosuch]'"},
      {"baud[dir/2/x]\n", " Unable to process cmd 'baud': 'dir/2/x' error = "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    DeckDir dir;
    dir.write("fail.hss", c.script);
    Tree config = builtin_config();
    EXPECT_EQ(run_scripts(config.get(), {"fail"}), 0);
    EXPECT_TRUE(has_message(config.get(), "ABORT", c.message)) << messages(config.get(), "ABORT");
    EXPECT_EQ(stored(config.get(), "fail.hss", "baud"), "<none>");
    EXPECT_EQ(cwd(), dir.root());
  }
}

// Words in "ignore" do nothing; words added to "commandsplus" at any time count as known.
TEST(HssExec, IgnoredAndAddedWords) {
  DeckDir dir;
  dir.write("words.hss", "skipme[1]\nlater[2]\n");
  Tree config = builtin_config();
  tree_add_string(tree_get_or_add(tree_find_path(config.get(), "commands"), "ignore"), "skipme");
  tnode *hsscmd = tree_get_or_add(config.get(), "hsscmd");
  // The known-word lookup ran once before the word is added.
  EXPECT_EQ(hss_exec(hsscmd, "baud[1]", nullptr), 1);
  // Issued directly from the script list, the command has no script scope to keep it.
  EXPECT_EQ(hss_test::line_of(hsscmd), "(hsscmd)");
  tree_add_string(tree_get_or_add(config.get(), "commandsplus"), "later");
  EXPECT_EQ(run_scripts(config.get(), {"words"}), 1) << messages(config.get(), "ABORT");
  EXPECT_EQ(stored(config.get(), "words.hss", "skipme"), "<none>");
  EXPECT_EQ(stored(config.get(), "words.hss", "later"), "(later 2)");
}

TEST(HssExec, NextTokenReadsCommands) {
  struct Case {
    const char *text;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"a b\tc\r\nd", {"a", "b", "c", "d"}},
      {"# comment\nbaud[6.25]  # trailing\n", {"baud[6.25]"}},
      {"rxcte[1,\n   2]\nx", {"rxcte[1,\n   2]", "x"}},
      {"f[a[1] b]c", {"f[a[1] b]", "c"}},
      {"ab#cd\nef", {"ab", "ef"}},
      {"open[never closed", {"open[never closed"}},
      {"", {}},
      {"  # only a comment", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    obj_owned<stream> s(stream_from_string(c.text));
    std::vector<std::string> tokens;
    while (char *token = hss_next_token(s.get())) {
      tokens.push_back(token);
      mem_free(token);
    }
    EXPECT_EQ(tokens, c.tokens);
  }
}

}  // namespace
