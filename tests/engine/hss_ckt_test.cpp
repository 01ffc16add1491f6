// Template circuits of the deck front end: instances written with the deck variables substituted
// and the user's marked region kept.
#include "engine/hss_ckt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/hss_config.h"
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

// A template with a ".subckt" card continued on a second line, empty lines, a deck variable and
// its own marker region.
constexpr char kTemplate[] =
    ".subckt top a b\n"
    "+ c\n"
    "\n"
    "R1 a b $R1\r\n"
    "* ZRW Begin\n"
    "RT a b 1\n"
    "* ZRW End\n"
    ".ends\n";
// kTemplate's instance without a user region.
constexpr char kInstance[] = ".subckt top a b\n+ c\nR1 a b 100\n.ends\n";

std::string merge(const char *old_text, const char *new_text) {
  text_owned text(hss_ckt_merge(old_text, new_text, kHssCktBegin, kHssCktEnd));
  return text ? text.get() : "<none>";
}

// The instance text from the template and the existing instance.
TEST(HssCktMerge, TemplatePartAndUserRegion) {
  struct Case {
    const char *name;
    const char *old_text;
    const char *new_text;
    const char *merged;
  };
  const Case cases[] = {
      {"no instance yet: empty lines and the template's region dropped", nullptr,
       "a\n\n ZRW Begin\nx\nZRW End\nb\n", "a\nb\n"},
      {"an instance without markers has no region", "a\nuser\n", "a\nZRW Begin\nx\nZRW End\n",
       "a\n"},
      {"the region goes after the joined .subckt card (the \"+\" read as a blank)",
       "old\n*[ZRW Begin]\nRU a b 7\n\tZRW  End\nold\n", ".SUBCKT s 1\n+ 2\nr 1 2\n.ends\n",
       ".SUBCKT s 1  2\n\n*[ZRW Begin]\nRU a b 7\n\tZRW  End\n\n\nr 1 2\n.ends\n"},
      {"markers are whole words", "a\nxZRW Begin\ny\nZRW End\n", "a\nb\n", "a\nb\n"},
      {"a region running to the end", ".subckt s\nZRW Begin\nu\n", ".subckt s\n.ends\n",
       ".subckt s\n\nZRW Begin\nu\n\n\n.ends\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merge(c.old_text, c.new_text), c.merged);
  }
  EXPECT_EQ(merge("a", nullptr), "<none>");
}

// A receiver configuration whose first script stored R1 100 and whose circuit list is ckts.
Tree config_of(const std::string &ckts) {
  Tree config = parse("(rxdeck (hsscmd (main (params (R1 100)))) " + ckts + ")");
  hss_log_setup(config.get(), 0, nullptr, 1);
  return config;
}

// Runs of the templates: the first writes and marks, the next clears the mark; the user's region
// survives; a difference of case alone is no change.
TEST(HssTemplates, InstancesWrittenWhenTheyChange) {
  struct Case {
    const char *name;
    const char *existing;   // the instance before the first run, NULL for none
    const char *first;      // the instance after the first run
    bool first_modified;
  };
  const std::string with_region =
      ".subckt top a b  c\n\n* ZRW Begin\nRU a b 7\n* ZRW End\n\n\nR1 a b 100\n.ends\n";
  const Case cases[] = {
      {"first run", nullptr, kInstance, true},
      {"no markers, no region", "garbage\n", kInstance, true},
      {"the user's edit survives", "x\n* ZRW Begin\nRU a b 7\n* ZRW End\n", with_region.c_str(),
       true},
      {"a case-only difference is not rewritten", ".SUBCKT TOP A B\n+ C\nr1 A B 100\n.ENDS\n",
       ".SUBCKT TOP A B\n+ C\nr1 A B 100\n.ENDS\n", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    dir.write("top.tmpl", kTemplate);
    if (c.existing) dir.write("top.ckt", c.existing);
    Tree config = config_of("(ckts (top.tmpl top.ckt))");
    tnode *entry = tree_find_path2(config.get(), "ckts", "top.tmpl");
    EXPECT_EQ(hss_templates_all(config.get()), 1);
    EXPECT_EQ(korvex_test::read_text(dir.at("top.ckt")), c.first);
    EXPECT_EQ(tree_find_path(entry, "modified") != nullptr, c.first_modified);
    EXPECT_EQ(has_message(config.get(), "INFO", " creating circuit instance top.tmpl->top.ckt"),
              c.first_modified);
    Tree changed(hss_changed_circuits(config.get()));
    EXPECT_EQ(line_of(changed.get()), c.first_modified ? "(cktsmod top.ckt)" : "<none>");
    // The second run finds the instance as it would write it.
    EXPECT_EQ(hss_templates(config.get()), 1);
    EXPECT_EQ(korvex_test::read_text(dir.at("top.ckt")), c.first);
    EXPECT_EQ(tree_find_path(entry, "modified"), nullptr);
    EXPECT_EQ(messages(config.get(), "ABORT"), "");
  }
}

// Without "ckts" the list comes from the stored template commands of each deck (a transmitter
// reads the receiver's where it stored none); templates resolve the defaults of the configuration
// and the deck's own stored values.
TEST(HssTemplates, CircuitListFromStoredCommands) {
  RunDir dir;
  dir.write("ic.tmpl", "vt $VTT\n");
  dir.write("pkg.tmpl", "vp $R1\n");
  Tree config = parse(
      "(rxdeck (params (VTT 1)) (hsscmd (main (params (R1 5) (icckttmpl ic.tmpl) (icckt ic.ckt)))"
      ") (sources (tx1 (hsscmd (main (params (R1 6) (pkgckttmpl pkg.tmpl) (pkgckt pkg.ckt)))))))");
  hss_log_setup(config.get(), 0, nullptr, 1);
  EXPECT_EQ(hss_templates_all(config.get()), 1);
  EXPECT_EQ(line_of(tree_find_path(config.get(), "ckts")), "(ckts (ic.tmpl ic.ckt (modified)))");
  EXPECT_EQ(line_of(tree_find_pathv(config.get(), "sources", "tx1", "ckts", nullptr)),
            "(ckts (ic.tmpl ic.ckt) (pkg.tmpl pkg.ckt (modified)))");
  EXPECT_EQ(korvex_test::read_text(dir.at("ic.ckt")), "vt 1\n");
  EXPECT_EQ(korvex_test::read_text(dir.at("pkg.ckt")), "vp 6\n");
  Tree none = parse("(rxdeck (hsscmd (main (params (R1 5)))))");
  EXPECT_EQ(hss_templates(none.get()), 1);
  EXPECT_EQ(tree_find_path(none.get(), "ckts"), nullptr);
}

// A template that cannot be read or substituted, and an instance that cannot be written, stop the
// deck's circuits with an ABORT.
TEST(HssTemplates, FailuresAbort) {
  struct Case {
    const char *name;
    const char *templ;  // the template's text, NULL for none
    const char *instance;
    std::string aborts;
  };
  const Case cases[] = {
      {"missing template", nullptr, "top.ckt",
       "Unable to compile template ckt file 'top.tmpl'\n Unable to open template ckt 'top.tmpl'\n"},
      {"a \"$\" inline comment", "R1 a b 1 $ a comment\n", "top.ckt",
       "Unable to compile template ckt file 'top.tmpl'\n Unable to open template ckt 'top.tmpl'\n"},
      {"unwritable instance", "R1 a b 1\n", "nodir/top.ckt",
       " Unable to open  ckt file 'nodir/top.ckt'\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RunDir dir;
    if (c.templ) dir.write("top.tmpl", c.templ);
    Tree config = config_of(std::string("(ckts (top.tmpl ") + c.instance + ") (next.tmpl n.ckt))");
    EXPECT_EQ(hss_templates(config.get()), 0);
    EXPECT_EQ(messages(config.get(), "ABORT"), c.aborts);
    EXPECT_FALSE(std::filesystem::exists(dir.at("n.ckt")));
    EXPECT_EQ(hss_changed_circuits(config.get()), nullptr);
  }
}

}  // namespace
