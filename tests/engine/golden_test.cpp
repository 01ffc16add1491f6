// The engine program on the committed example link (tests/engine/data/golden/example): every file
// it writes, except its log, is compared byte for byte with the committed goldens
// (tests/engine/data/golden/expected, made by scripts/golden.sh). The report's time line and, in
// the dump of the merged channel tree, the run's directory, command line and start time are
// masked on both sides; nothing else is.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "common/file_text.h"
#include "engine_support.h"

namespace {

namespace fs = std::filesystem;
using engine_test::RunDir;

const std::string kExample = std::string(KORVEX_GOLDEN_DIR) + "/example";
const std::string kExpected = std::string(KORVEX_GOLDEN_DIR) + "/expected";
// What the goldens hold in place of the report's local time (its third line).
const char kTimeMask[] = "<ctime>";

// The names of the plain files in folder.
std::set<std::string> files_in(const std::string &folder) {
  std::set<std::string> names;
  for (const fs::directory_entry &entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) names.insert(entry.path().filename().string());
  return names;
}

// The report with its third line, the local time of the run, replaced by the mask.
std::string time_masked(std::string text) {
  const size_t first = text.find('\n');
  const size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
  if (second == std::string::npos) return text;
  const size_t end = text.find('\n', second + 1);
  if (end == std::string::npos) return text;
  return text.replace(second + 1, end - second - 1, kTimeMask);
}

// The merged channel tree with what belongs to the run alone (its directory, its command line
// and its start time) replaced by masks.
std::string run_masked(const std::string &text) {
  std::string out = std::regex_replace(text, std::regex(R"(\(__CmdFileDir [^\n]*\))"),
                                       "(__CmdFileDir <dir> )");
  out = std::regex_replace(out, std::regex(R"(\(ArgcArgv [^\n]*\))"), "(ArgcArgv <command> )");
  out = std::regex_replace(out, std::regex(R"(Command = '[^']*')"), "Command = '<command>'");
  return std::regex_replace(out, std::regex(R"(\(ctime "[^"]*")"), "(ctime \"<ctime>\"");
}

// Copies the example and both model libraries into the current folder (a fresh one), runs the
// program there on command (a file of the example, or written by the caller) and returns its
// exit status. The inputs' names go to inputs.
int run_example(const RunDir &dir, const std::string &command, std::set<std::string> *inputs) {
  for (const std::string &name : files_in(kExample)) {
    fs::copy_file(kExample + "/" + name, dir.at(name), fs::copy_options::overwrite_existing);
    inputs->insert(name);
  }
  for (const char *library : {KORVEX_LIBRARY, DRELAN2_LIBRARY}) {
    const fs::path from(library);
    fs::copy_file(from, dir.at(from.filename().string()), fs::copy_options::overwrite_existing);
    inputs->insert(from.filename().string());
  }
  inputs->insert(command);
  const std::string line = std::string("'") + KORVEX_TARVIK + "' " + command + " 2> err.txt";
  inputs->insert("err.txt");
  const int raw = std::system(line.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The files a run wrote: every plain file but its inputs and its log.
std::set<std::string> written(const RunDir &dir, const std::set<std::string> &inputs) {
  std::set<std::string> names;
  for (const std::string &name : files_in(dir.root()))
    if (!inputs.count(name) && name != "tarvik.log") names.insert(name);
  return names;
}

TEST(Golden, ExampleRunWritesTheCommittedFiles) {
  RunDir dir;
  std::set<std::string> inputs;
  ASSERT_EQ(run_example(dir, "link.txt", &inputs), 0)
      << korvex_test::read_text(dir.at("tarvik.log"));
  const std::set<std::string> expected = files_in(kExpected);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(written(dir, inputs), expected);
  for (const std::string &name : expected) {
    SCOPED_TRACE(name);
    std::string got = korvex_test::read_text(dir.at(name));
    if (name == "chrpt.txt") got = time_masked(got);
    if (name == "_hss_tarvik_merged.txt") got = run_masked(got);
    EXPECT_EQ(got, korvex_test::read_text(kExpected + "/" + name));
  }
}

// A statistical-hybrid run of the example: its reference and statistical passes write no result,
// and the full pass writes every file once, after the eyes were combined.
TEST(Golden, HybridRunWritesItsFilesOnceAfterCombining) {
  RunDir dir;
  std::string command = korvex_test::read_text(kExample + "/link.txt");
  const std::string controls = "(controls ";
  const size_t at = command.find(controls);
  ASSERT_NE(at, std::string::npos);
  command.insert(at + controls.size(), "(stat (hybrid)) ");
  dir.write("hybrid.txt", command);
  std::set<std::string> inputs;
  ASSERT_EQ(run_example(dir, "hybrid.txt", &inputs), 0)
      << korvex_test::read_text(dir.at("tarvik.log"));
  EXPECT_EQ(written(dir, inputs), files_in(kExpected));

  const std::string log = korvex_test::read_text(dir.at("tarvik.log"));
  const size_t full = log.find("hybrid sim: full jitter simulation");
  ASSERT_NE(full, std::string::npos) << log;
  for (const char *line : {" eye contour will be output to file 'eyectr.txt'",
                           " eye contour will be output to file 'eyectrjn.txt'",
                           " left bathtub  will be output to file 'bathtub_l.txt'",
                           " eye density  will be output to file 'eyeden.txt'",
                           " channel report  will be output to file 'chrpt.txt'"}) {
    SCOPED_TRACE(line);
    const size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_GT(first, full);
    EXPECT_EQ(log.find(line, first + 1), std::string::npos);
  }
  // The combined eye is not the plain run's: the hybrid run's contour differs from the golden.
  EXPECT_NE(korvex_test::read_text(dir.at("eyectr.txt")),
            korvex_test::read_text(kExpected + "/eyectr.txt"));
}

}  // namespace
