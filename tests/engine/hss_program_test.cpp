// The deck front end's program on the committed decks: the processed configuration written, the
// exit status telling whether an ABORT was recorded, usage without arguments.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/hss_exec.h"
#include "hss_support.h"

namespace {

using engine_test::Tree;
using hss_test::cwd;
using hss_test::DeckDir;
using hss_test::line_of;

// The program: hsscfgout.lsp with the commands of the nested scripts, exit status 1 after an
// ABORT, usage without arguments.
TEST(HssProgram, WritesTheProcessedConfiguration) {
  struct Case {
    const char *arguments;
    int status;
  };
  const Case cases[] = {{" -rxhfg deck.lsp", 0}, {" -rxhfg bad.lsp", 1}, {"", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments);
    DeckDir dir;
    const std::string command = std::string("'") + KORVEX_HSS + "'" + c.arguments + " 2> err.txt";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), c.status);
    EXPECT_EQ(cwd(), dir.root());
    const std::string err = korvex_test::read_text(dir.at("err.txt"));
    EXPECT_EQ(err.find("usage: ") != std::string::npos, std::string(c.arguments).empty()) << err;
    if (c.status != 0) continue;
    Tree written = engine_test::read(dir.at("hsscfgout.lsp"));
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(line_of(hss_cmd_value(written.get(), "rxcte")), "(rxcte 1 2)");
    EXPECT_EQ(line_of(hss_cmd_value(written.get(), "touchstone")),
              "(touchstone " + dir.root() + "/sub/a.s4p)");
    EXPECT_FALSE(std::filesystem::exists(dir.at("sub/hsscfgout.lsp")));
    EXPECT_TRUE(std::filesystem::exists(dir.at("hss.log")));
  }
}

}  // namespace
