// The engine as host of AMI model libraries: what it reads of the model items of a channel tree,
// which library files it opens, what AMI_Init and AMI_GetWave receive, and what the host keeps of
// what they return. The stand-in model library records every call.
#include "engine/ami_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ami_channel.h"
#include "common/alloc_counter.h"
#include "engine/chan_state.h"
#include "engine/train_glue.h"
#include "engine_support.h"
#include "foundation/list.h"
#include "foundation/root.h"

using engine_test::has_message;
using engine_test::make_channel;
using engine_test::messages;
using engine_test::RunDir;
using engine_test::stub_lines;
using engine_test::Tree;

namespace {

// The path must be absolute. OneModel and several other tests name this library without a
// __CmdFileDir, and a relative name without one yields no candidate file, so the load would fail.
const std::string kStub = KORVEX_AMI_STUB;

// The records of a models list, in order.
std::vector<ami_model *> records(list *models) {
  std::vector<ami_model *> out;
  // The walk ends at the first null the list hands back. The pointers are borrowed: the records go
  // with the channel tree, so a vector made here must not be dereferenced after the tree is reset.
  list_item *cursor = nullptr;
  for (void *data = list_first(models, &cursor); data; data = list_next(&cursor))
    out.push_back(static_cast<ami_model *>(data));
  return out;
}

// The first model item of the root's "ami" list.
tnode *rx_item(tnode *root) {
  tnode *cursor = nullptr;
  // The cursor is dropped because just the first item is wanted. Tests with two models in one list
  // load them through ami_load_all instead.
  return tree_first_sublist(tree_find_child(root, "ami"), &cursor);
}

// The time is the bit count times the bit period that applies to the model, and the largest
// product wins; the products are not added up. A source's own bitp goes before the root's, and a
// datarate stands in where no bitp is given.
TEST(AmiIgnoreTime, TheLongestIgnoreBitsTimeOverTheChannelsModels) {
  struct Case {
    const char *tree;
    double all;      // receiver and transmitter models
    double sources;  // transmitter models only
  };
  // Second row: the receiver needs 10 x 1e-9 = 1e-8 s, the transmitter 30 x 2e-9 = 6e-8 s, so both
  // results are 6e-8. Third row: a datarate of 1e9 makes a bit 1e-9 s, and of 4 and 8 bits the
  // longer gives 8e-9. The last three rows give 0: a negative count, no bit period to multiply by,
  // and an Ignore_Bits that stands under Model_Specific.
  const Case cases[] = {
      {"(top (bitp 1e-9) (ami (rx.so (Reserved_Parameters (Ignore_Bits 100)))) (sources (t)))",
       1e-7, 0},
      {"(top (bitp 1e-9) (ami (rx.so (rx (Reserved_Parameters (Ignore_Bits 10)))))"
       " (sources (t (bitp 2e-9) (ami (tx.so (Reserved_Parameters (Ignore_Bits 30)))))))",
       6e-8, 6e-8},
      {"(top (datarate 1e9) (sources (t (ami (a.so (Reserved_Parameters (Ignore_Bits 4)))"
       " (b.so (Reserved_Parameters (Ignore_Bits 8)))))))",
       8e-9, 8e-9},
      {"(top (bitp 1e-9) (ami (rx.so (Reserved_Parameters (Ignore_Bits -5)))) (sources (t)))", 0,
       0},
      {"(top (ami (rx.so (Reserved_Parameters (Ignore_Bits 5)))) (sources (t)))", 0, 0},
      {"(top (bitp 1e-9) (ami (rx.so (Model_Specific (Ignore_Bits 5)))))", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tree);
    Tree tree = engine_test::parse(c.tree);
    EXPECT_DOUBLE_EQ(ami_ignore_time(tree.get()), c.all);
    EXPECT_DOUBLE_EQ(ami_ignore_time_sources(tree_find_child(tree.get(), "sources")), c.sources);
  }
  // A null tree or sources list is accepted and means no time to ignore, so callers need not check
  // first.
  EXPECT_EQ(ami_ignore_time(nullptr), 0.0);
  EXPECT_EQ(ami_ignore_time_sources(nullptr), 0.0);
}

// --- library names ---

TEST(AmiLibrary, NamesAreTriedInsideTheCommandFileDirectory) {
  struct Case {
    const char *name;
    const char *dir;
    std::vector<std::string> tried;
  };
  // A dot in the last part of the path counts as an extension, and the name is then tried as it
  // stands, whatever the extension is. Without one, .dll is tried before .so. The dot in
  // "dir.old/rx" belongs to a folder, so both extensions are still tried, and the slash that ends
  // "/run/" is not doubled.
  const Case cases[] = {
      {"rx_model", "/run", {"/run/rx_model.dll", "/run/rx_model.so"}},
      {"lib/rx.model", "/run", {"/run/lib/rx.model"}},
      {"rx.dll", "/run", {"/run/rx.dll"}},
      {"dir.old/rx", "/run/", {"/run/dir.old/rx.dll", "/run/dir.old/rx.so"}},
      {"/opt/m/rx.so", "/run", {"/opt/m/rx.so"}},
      {"/opt/m/rx", nullptr, {"/opt/m/rx.dll", "/opt/m/rx.so"}},
      // A relative name never goes to the loader's own search or the current directory.
      {"rx_model", nullptr, {}},
      {"rx.so", "", {}},
      {"", "/run", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Two slots are enough, as a name gives at most its .dll and .so forms. The array is not
    // initialised, so just the first count entries may be read.
    char *tried[2];
    const int count = ami_library_candidates(c.name, c.dir, tried);
    // This has to stop the test on a mismatch, because the loop below indexes the expected names
    // by the returned count.
    ASSERT_EQ(count, static_cast<int>(c.tried.size()));
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(tried[i], c.tried[i]);
      // Each candidate is a string of its own that the caller must release with mem_free.
      mem_free(tried[i]);
    }
  }
}

TEST(AmiLibrary, RelativeNamesLoadFromTheCommandFileDirectoryOnly) {
  RunDir dir;
  engine_test::place_stub(dir, "cmd/rx_model.so");
  engine_test::place_stub(dir, "cmd/models/tx.model");
  engine_test::place_stub(dir, "here_only.so");  // in the current directory, not the command's
  struct Case {
    const char *name;
    bool with_dir;
    // The exact file expected in the log message, which shows not just that a library loaded but
    // which of the candidates it came from.
    std::string loaded;  // empty: the load fails
  };
  const Case cases[] = {
      {"rx_model", true, dir.at("cmd/rx_model.so")},
      {"models/tx.model", true, dir.at("cmd/models/tx.model")},
      {"here_only", true, ""},
      {"here_only.so", true, ""},
      {"rx_model", false, ""},
      {KORVEX_AMI_STUB, false, KORVEX_AMI_STUB},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.with_dir ? " with dir" : " without dir"));
    std::string text = "(top (bitp 1e-10)";
    if (c.with_dir) text += " (__CmdFileDir \"" + dir.at("cmd") + "\")";
    text += " (sources (t1)) (ami (\"" + std::string(c.name) + "\")))";
    Tree top = engine_test::parse(text);
    // This comes before the load because it sets up the in-memory log that the message checks
    // read, as well as the channel state.
    make_channel(top.get(), 1e-10 / 32, 8);
    ami_model *m = ami_load_model(rx_item(top.get()));
    if (c.loaded.empty()) {
      EXPECT_EQ(m, nullptr);
      const std::string name = c.name;
      // The message appends both extensions to the name as written, even when the name has one
      // already: for "here_only.so" it speaks of 'here_only.so.dll' and 'here_only.so.so'. It also
      // appears when no file was tried, as for "rx_model" without a directory.
      EXPECT_TRUE(has_message(top.get(), "ABORT",
                              " Unable to open ami dll; tried two  extensions '" + name +
                                  ".dll' and '" + name + ".so'"))
          << messages(top.get(), "ABORT");
      EXPECT_TRUE(has_message(top.get(), "ABORT", "You may be combining 64 bit engine"));
    } else {
      ASSERT_NE(m, nullptr) << messages(top.get(), "ABORT");
      EXPECT_TRUE(has_message(top.get(), "INFO", " ami library loaded from '" + c.loaded + "'"))
          << messages(top.get(), "INFO");
      EXPECT_EQ(messages(top.get(), "ABORT"), "");
    }
  }
}

// --- AMI_Init ---

TEST(AmiInit, TwoSourcesGetTheirMatricesAndAggressorsInLoadOrder) {
  // Declared before the tree so that it is destroyed after it. The models write their close lines
  // into this directory while the tree is being released.
  RunDir dir;
  const std::string log = dir.at("calls.txt");
  auto model = [&](const char *tag) {
    return "(\"" + kStub + "\" (Model_Specific (stub_log \"" + log + "\") (tag " + tag + ")))";
  };
  // The primary source is listed second: it is still initialised first.
  Tree top = engine_test::parse("(top (bitp 1e-10) (sources (tx1 (bitp 2e-10) (ami " +
                                model("tx1") + ")) (tx2 (primary) (ami " + model("tx2") +
                                "))) (ami " + model("rx") + "))");
  // tx2 holds "primary" and so takes slot 0, while tx1 gets id 1 and slot 1. That is why
  // state->tx[0] is tx2 below, although tx1 is listed first.
  chan_state *state = make_channel(top.get(), 1e-10 / 32, 8);
  ASSERT_EQ(ami_load_all(top.get()), 1);
  EXPECT_EQ(messages(top.get(), "ABORT"), "");

  const auto lines = stub_lines(log);
  ASSERT_EQ(lines.size(), 3u);
  struct Expect {
    const char *tag;
    const char *aggressors;
    const char *bitp;
    const char *lastcolsum;  // the impulse column of the last aggressor
  };
  // The order is primary transmitter, receiver, crosstalk transmitter. The primary sees column 0
  // alone, with sum 1. The receiver sees both columns of the channel matrix, the last one holding
  // 2. tx1 works on its pair, whose second column holds 10 x (1 + 1) = 20, and gets its own bit
  // period of 2e-10 where the others get the root's 1e-10.
  const Expect expected[] = {{"tx2", "0", "1e-10", "1"}, {"rx", "1", "1e-10", "2"},
                             {"tx1", "1", "2e-10", "20"}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].tag);
    EXPECT_EQ(lines[i].at("kind"), "init");
    EXPECT_NE(lines[i].at("params").find(std::string("(tag ") + expected[i].tag), std::string::npos)
        << lines[i].at("params");
    EXPECT_EQ(lines[i].at("rows"), "8");
    EXPECT_EQ(lines[i].at("aggressors"), expected[i].aggressors);
    EXPECT_DOUBLE_EQ(std::stod(lines[i].at("dt")), 1e-10 / 32);
    EXPECT_DOUBLE_EQ(std::stod(lines[i].at("bitp")), std::stod(expected[i].bitp));
    EXPECT_EQ(lines[i].at("col0sum"), "1");
    EXPECT_EQ(lines[i].at("lastcolsum"), expected[i].lastcolsum);
  }
  // Each owner keeps its records; the crosstalk source's model works on its own pair.
  const auto rx = records(state->head.models);
  ASSERT_EQ(rx.size(), 1u);
  // The receiver and the primary transmitter share the channel's matrix by pointer, so what one
  // model's AMI_Init writes there is what the next one starts from. A crosstalk source has a
  // separate pair, marked by own_impulse, and its model leaves the shared matrix alone.
  EXPECT_EQ(rx[0]->impulse, state->impulse);
  EXPECT_EQ(rx[0]->impulse_owner, state);
  const auto tx2 = records(state->tx[0]->head.models);
  ASSERT_EQ(tx2.size(), 1u);
  EXPECT_EQ(tx2[0]->impulse, state->impulse);
  EXPECT_EQ(tx2[0]->own_impulse, 0);
  const auto tx1 = records(state->tx[1]->head.models);
  ASSERT_EQ(tx1.size(), 1u);
  EXPECT_EQ(tx1[0]->impulse, state->tx[1]->xtalk_pair);
  EXPECT_EQ(tx1[0]->own_impulse, 1);
  EXPECT_TRUE(has_message(top.get(), "INFO", " compiling rx 'top' ami line = "));
  EXPECT_TRUE(has_message(top.get(), "INFO", " compiling tx 'tx2' ami line = "));
  EXPECT_TRUE(has_message(top.get(), "INFO", "processing ami model 'tx1:"));

  // Releasing the tree closes every model.
  top.reset();
  // Three init lines and three close lines. The order among the closes is not checked. The records
  // held in rx, tx1 and tx2 are gone by now and must not be used.
  const auto after = stub_lines(log);
  ASSERT_EQ(after.size(), 6u);
  for (size_t i = 3; i < 6; ++i) EXPECT_EQ(after[i].at("kind"), "close");
}

TEST(AmiInit, ParameterStringTable) {
  struct Case {
    const char *item;
    const char *expected;  // parsed and printed as the host prints it
  };
  // The root of the string is the item's name, here the file name m.so, unless the item wraps a
  // root list of the model's own, as in the drelan2 row. Dropping an Out parameter removes its
  // whole list, and a usage entry goes while the value beside it stays: (a (usage In) 1) becomes
  // (a 1).
  const Case cases[] = {
      // Model_Specific content under the root's name; Reserved_Parameters go.
      {"(m.so (Reserved_Parameters (GetWave_Exists True)) (Model_Specific (a 1) (b 2)))",
       "(m.so (a 1) (b 2))"},
      // ... even when Reserved_Parameters are to be preserved.
      {"(m.so (Preserve_Reserved_Parameters) (Reserved_Parameters (x 1)) (Model_Specific (a 1)))",
       "(m.so (a 1))"},
      {"(m.so (Preserve_Model_Specific) (Reserved_Parameters (x 1)) (Model_Specific (a 1)))",
       "(m.so (Model_Specific (a 1)))"},
      {"(m.so (Preserve_Model_Specific) (Preserve_Reserved_Parameters) (Reserved_Parameters (x 1))"
       " (Model_Specific (a 1)))",
       "(m.so (Reserved_Parameters (x 1)) (Model_Specific (a 1)))"},
      // Out parameters and usage lists are left out at every depth.
      {"(m.so (Model_Specific (a (usage In) 1) (b (usage Out) 2) (c (d (usage out) 3) (e 4))))",
       "(m.so (a 1) (c (e 4)))"},
      // An active Train under Reserved_Parameters stays, though Reserved_Parameters go.
      {"(m.so (Reserved_Parameters (TrainOn True) (Train std.txt)) (Model_Specific (a 1)))",
       "(m.so (a 1) (Train std.txt))"},
      {"(m.so (Reserved_Parameters (TrainOn False) (Train std.txt)) (Model_Specific (a 1)))",
       "(m.so (a 1))"},
      // Nested form: the model's own root list is the string's root.
      {"(m.so (drelan2 (Reserved_Parameters (Ignore_Bits 5)) (Model_Specific (ndfe 5))))",
       "(drelan2 (ndfe 5))"},
      // Only a list spelt exactly Model_Specific gives way to the root's name.
      {"(m.so (model_specific (a 1)))", "(model_specific (a 1))"},
      {"(m.so (Reserved_Parameters (x 1)) (b 2))", "(m.so (b 2))"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.item);
    Tree item = engine_test::parse(c.item);
    text_owned params(ami_params_in(item.get()));
    ASSERT_NE(params, nullptr);
    // The expected text is parsed and printed the same way as the real one, so spacing in the
    // table does not matter, but the order of the parameters does.
    EXPECT_EQ(params.get(), engine_test::line_of_text(c.expected));
  }
  EXPECT_EQ(ami_params_in(nullptr), nullptr);
}

TEST(AmiInit, InitOutputRuleTable) {
  struct Case {
    const char *reserved;  // the Reserved_Parameters list, or empty for none
    bool stat;
    int expected;
  };
  // The rows fix the precedence. Init_Returns_Impulse decides first: False gives 0 even with stat,
  // and so does the name without a value. Otherwise the output is used, except when GetWave_Exists
  // is true and neither Use_Init_Output nor the stat control asks for it. True, TRUE and 1 all
  // count as true.
  const Case cases[] = {
      {"", false, 1},
      {"(Reserved_Parameters)", false, 1},
      {"(Reserved_Parameters (GetWave_Exists True))", false, 0},
      {"(Reserved_Parameters (GetWave_Exists TRUE))", false, 0},
      {"(Reserved_Parameters (GetWave_Exists 1))", false, 0},
      {"(Reserved_Parameters (GetWave_Exists False))", false, 1},
      {"(Reserved_Parameters (GetWave_Exists True) (Use_Init_Output True))", false, 1},
      {"(Reserved_Parameters (GetWave_Exists True) (Use_Init_Output 0))", false, 0},
      {"(Reserved_Parameters (GetWave_Exists True))", true, 1},
      {"(Reserved_Parameters (Init_Returns_Impulse False))", true, 0},
      {"(Reserved_Parameters (Init_Returns_Impulse 1) (GetWave_Exists True))", true, 1},
      {"(Reserved_Parameters (Init_Returns_Impulse))", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.reserved) + (c.stat ? " stat" : ""));
    // The function is handed just the model item, so it has to find the stat control through the
    // tree above it. The item therefore has to hang in a full tree, though no channel state or log
    // is needed.
    Tree top = engine_test::parse(std::string("(top (options (controls") +
                                  (c.stat ? " (stat)" : "") + ")) (ami (m.so " + c.reserved +
                                  ")))");
    EXPECT_EQ(ami_use_init_output(rx_item(top.get())), c.expected);
  }
}

// A receiver model over a one-source channel, its items' parameters given as text.
struct OneModel {
  // The member order matters. Members are destroyed in reverse, so the tree goes first and its
  // models can still write their close lines into the directory. The log path is also built from
  // dir, which must exist by then.
  RunDir dir;
  std::string log = dir.at("calls.txt");
  Tree top;
  // Owned by the tree, which releases it; the pointer is stale once top has been reset.
  chan_state *state = nullptr;

  // The arguments are pasted into the tree text at different depths. model_specific is a run of
  // entries that joins stub_log inside Model_Specific, reserved is a complete Reserved_Parameters
  // list beside it, and controls is a run of entries inside options/controls. Each must be
  // balanced in itself or the tree changes shape.
  explicit OneModel(const std::string &model_specific, const std::string &reserved = "",
                    const std::string &controls = "") {
    top = engine_test::parse("(top (bitp 1e-10) (options (controls " + controls +
                             ")) (sources (t1)) (ami (\"" + kStub + "\" " + reserved +
                             " (Model_Specific (stub_log \"" + log + "\") " + model_specific +
                             "))))");
    // With one source the matrix is 8 x 1 and holds a single 1 at row 1, which is the input the
    // Init tests below work out their numbers from.
    state = make_channel(top.get(), 1e-10 / 32, 8);
  }
  ami_model *load() { return ami_load_model(rx_item(top.get())); }
};

// When the Init output is used, the model's matrix replaces the channel's, and the owner also
// keeps the filter that turns the old response into the new one, so that the model's effect is
// available apart from the channel.
TEST(AmiInit, UsedOutputChangesTheChannelAndGivesTheEquivalentFilter) {
  OneModel used("(init_scale 0.5)");
  ami_model *m = used.load();
  ASSERT_NE(m, nullptr);
  EXPECT_DOUBLE_EQ(tlmx_get(used.state->impulse, 1, 0), 0.5);
  ASSERT_NE(used.state->head.model_filter, nullptr);
  EXPECT_EQ(tlmx_rows(used.state->head.model_filter), 8);
  // The input has 1 at row 1 and the output 0.5 at the same row. The filter between them therefore
  // has no delay: 0.5 at row 0 and nothing after it.
  EXPECT_NEAR(tlmx_get(used.state->head.model_filter, 0, 0), 0.5, 1e-12);
  for (int32_t i = 1; i < 8; ++i)
    EXPECT_NEAR(tlmx_get(used.state->head.model_filter, i, 0), 0.0, 1e-12);
  // A second model on the same owner chains its filter onto the first.
  Tree chain = engine_test::parse("(top (bitp 1e-10) (sources (t1)) (ami (\"" + kStub +
                                  "\" (Model_Specific (init_scale 0.5))) (\"" + kStub +
                                  "\" (Model_Specific (init_scale 3)))))");
  chan_state *chained = make_channel(chain.get(), 1e-10 / 32, 8);
  ASSERT_EQ(ami_load_all(chain.get()), 1);
  // The second model starts from what the first left: 1 x 0.5 x 3 = 1.5. The chained filter has
  // the same gain at row 0, so it stands for both models together and not just the last.
  EXPECT_DOUBLE_EQ(tlmx_get(chained->impulse, 1, 0), 1.5);
  EXPECT_NEAR(tlmx_get(chained->head.model_filter, 0, 0), 1.5, 1e-12);

  // GetWave_Exists True without Use_Init_Output makes the Init output unused. The model still runs
  // its AMI_Init, but the channel keeps its 1.0 and no filter is made, so the model's effect is
  // not counted once here and again in GetWave.
  OneModel copied("(init_scale 0.5)", "(Reserved_Parameters (GetWave_Exists True))");
  ASSERT_NE(copied.load(), nullptr);
  EXPECT_DOUBLE_EQ(tlmx_get(copied.state->impulse, 1, 0), 1.0);
  EXPECT_EQ(copied.state->head.model_filter, nullptr);
  EXPECT_TRUE(has_message(copied.top.get(), "INFO", " init output is false for ami model '"));
}

TEST(AmiInit, FilterOptionsKeepAPureGain) {
  // The empty entry is the reference without options; the others switch on the filter clean-up
  // controls one at a time. A pure gain has nothing to clean up, so the result has to be the same.
  for (const char *controls : {"", "(filt_denoise_err 0.01)", "(fiximp)", "(fiximp pwr)"}) {
    SCOPED_TRACE(controls);
    OneModel model("(init_scale 0.5)", "", controls);
    ASSERT_NE(model.load(), nullptr);
    tlmx *filter = model.state->head.model_filter;
    ASSERT_NE(filter, nullptr);
    double sum = 0.0;
    for (int32_t i = 0; i < tlmx_rows(filter); ++i) sum += tlmx_get(filter, i, 0);
    // The sum is the filter's gain for a constant input, and the next line looks at the first tap.
    // Together they show that the gain is kept and that it has not been spread over later taps.
    EXPECT_NEAR(sum, 0.5, 1e-9);
    EXPECT_NEAR(tlmx_get(filter, 0, 0), 0.5, 1e-9);
  }
}

// load() makes the first AMI_Init and the direct call makes the second on the same record. A
// record holds one model handle, so the old one has to be closed before it is overwritten, or
// nothing could close it later.
TEST(AmiInit, InitAgainClosesTheEarlierHandleFirst) {
  OneModel model("");
  ami_model *m = model.load();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(ami_call_init(m), 1);
  // The last close is written when the tree lets go of the record, so the reset must come before
  // the log is read.
  model.top.reset();
  std::vector<std::string> kinds;
  for (const auto &line : stub_lines(model.log)) kinds.push_back(line.at("kind"));
  EXPECT_EQ(kinds, (std::vector<std::string>{"init", "close", "init", "close"}));
}

TEST(AmiInit, FailedInitKeepsItsRecordUnlessTheStatusIsIgnored) {
  OneModel failed("(init_status 0)");
  ami_model *m = failed.load();
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(has_message(failed.top.get(), "ABORT", " ami  '" + kStub + "' init failed"));
  tnode *cursor = nullptr;
  // The record is still attached to its model item, so the tree goes on owning it after the
  // failure.
  EXPECT_EQ(tree_first_userdata(rx_item(failed.top.get()), &cursor), m);

  OneModel ignored("(init_status 0)", "", "(ignoreamiinitstatus)");
  ASSERT_NE(ignored.load(), nullptr);
  EXPECT_EQ(messages(ignored.top.get(), "ABORT"), "");
}

TEST(AmiInit, MessageAndParameterOutAreLoggedAndOutValuesRecorded) {
  OneModel model("(init_msg hello) (init_out (m (gain 3) (level 4)))",
                 "(Reserved_Parameters (gain (usage Out)) (level (usage InOut)))");
  ASSERT_NE(model.load(), nullptr);
  EXPECT_TRUE(has_message(model.top.get(), "INFO", "' returned the message: ' hello '"));
  EXPECT_TRUE(has_message(model.top.get(), "INFO", "' returned the parameters: ' (m (gain 3)"));
  tnode *reserved = tree_find_child(rx_item(model.top.get()), "Reserved_Parameters");
  // A returned value is filed below the parameter it belongs to, under newvals and then the call
  // it came from, here init. The parameter's own value is not touched at this point. Just usage
  // Out is recorded, so level, which is InOut, gets no newvals although the model returned 4 for
  // it.
  EXPECT_STREQ(tree_value_text(tree_find_pathv(tree_find_child(reserved, "gain"), "newvals",
                                               "init", nullptr)),
               "3");
  EXPECT_EQ(tree_find_path(tree_find_child(reserved, "level"), "newvals"), nullptr);
  EXPECT_TRUE(has_message(model.top.get(), "INFO", "parameter 'gain' returned new val '3'"));
}

TEST(AmiInit, DebugFilesAreNamedByHolderAndLibraryBase) {
  OneModel model("", "", "(debugamiinit)");
  ASSERT_NE(model.load(), nullptr);
  const auto files = engine_test::files_in(model.dir.root());
  // The name is made of the holder's name, here the root "top", the library's base name, and impin
  // or impout for the matrix before and after AMI_Init.
  EXPECT_NE(std::find(files.begin(), files.end(), "top_ami_stub_impin.txt"), files.end());
  EXPECT_NE(std::find(files.begin(), files.end(), "top_ami_stub_impout.txt"), files.end());
  tnode *recorded = tree_find_pathv(model.top.get(), "otherfiles", "ami", nullptr);
  // Both files are also listed in the tree under otherfiles/ami, one value for each.
  EXPECT_EQ(tree_value_count(recorded), 2);
}

// --- returned values ---

TEST(AmiParamsOut, GetWaveValuesAverageAndTheFirstGivenValueIsKept) {
  Tree item = engine_test::parse(
      "(m.so (Reserved_Parameters (Tx_Out (usage Out) (type Float) 5e-12)"
      " (Both (usage InOut) 1)) (x 1))");
  tnode *reserved = tree_find_child(item.get(), "Reserved_Parameters");
  // The third argument tells which call the text came from: 0 files the values under getwave. The
  // call returns 1 although Both is given too, since Both is InOut and is not recorded.
  EXPECT_EQ(ami_apply_params_out(item.get(), "(m (Tx_Out 1e-12) (Both 7))", 0, nullptr), 1);
  EXPECT_EQ(ami_apply_params_out(item.get(), "(m (Tx_Out 3e-12) (Unknown 1) (Both))", 0, nullptr),
            1);
  tnode *param = tree_find_child(reserved, "Tx_Out");
  EXPECT_EQ(tree_value_count(tree_find_pathv(param, "newvals", "getwave", nullptr)), 2);
  EXPECT_EQ(tree_find_path(tree_find_child(reserved, "Both"), "newvals"), nullptr);
  // The recorded values 1e-12 and 3e-12 are averaged to 2e-12, which becomes the parameter's
  // value. The value it had, 5e-12, is first saved under __origvars.
  ASSERT_EQ(ami_param_use_newvals(param), 1);
  EXPECT_STREQ(tree_value_text(param), "2e-12");
  tnode *orig = tree_find_path2(reserved, "__origvars", "Tx_Out");
  ASSERT_NE(orig, nullptr);
  EXPECT_STREQ(tree_value_text(orig), "5e-12");
  // A second replacement leaves the first-given copy alone.
  ASSERT_EQ(ami_param_use_newvals(param), 1);
  // By the second call the parameter already holds 2e-12. Saving it again would overwrite the
  // 5e-12 that the user gave.
  EXPECT_STREQ(tree_value_text(tree_find_path2(reserved, "__origvars", "Tx_Out")), "5e-12");
  // Nothing was recorded for this parameter, so there is nothing to replace and the result is 0.
  EXPECT_EQ(ami_param_use_newvals(tree_find_child(reserved, "Both")), 0);

  // The nested form is not searched.
  Tree nested = engine_test::parse("(m.so (m (Reserved_Parameters (Tx_Out (usage Out) 1))))");
  EXPECT_EQ(ami_apply_params_out(nested.get(), "(m (Tx_Out 2))", 0, nullptr), 0);
}

// --- GetWave ---

TEST(AmiGetWave, StatusSkipAndTransmitterClockBuffer) {
  struct Case {
    const char *model;
    const char *reserved;
    const char *controls;
    int receiver;
    int result;
    size_t calls;
    bool abort;
  };
  // A status of 0 from the model gives result 0 and an ABORT message, unless the control says to
  // ignore it. With GetWave_Exists false the model is not called at all, and that counts as
  // success: result 1 with zero calls. Without the parameter the model is called.
  const Case cases[] = {
      {"(getwave_gain 2)", "", "", 0, 1, 1, false},
      {"(getwave_status 0)", "", "", 1, 0, 1, true},
      {"(getwave_status 0)", "", "(ignoreamigetwavestatus)", 0, 1, 1, false},
      {"(getwave_gain 2)", "(Reserved_Parameters (GetWave_Exists FALSE))", "", 0, 1, 0, false},
      {"(getwave_gain 2)", "(Reserved_Parameters (GetWave_Exists 0))", "", 1, 1, 0, false},
      {"(getwave_gain 2)", "(Reserved_Parameters (GetWave_Exists True))", "", 0, 1, 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.model) + c.reserved + c.controls);
    OneModel model(c.model, c.reserved, c.controls);
    ami_model *m = model.load();
    ASSERT_NE(m, nullptr);
    std::vector<double> wave(16, 1.0);
    std::vector<double> clocks(16, 5.0);
    EXPECT_EQ(ami_getwave_call(m, wave.data(), 16, c.receiver ? clocks.data() : nullptr,
                               c.receiver),
              c.result);
    const auto lines = stub_lines(model.log);
    size_t calls = 0;
    for (const auto &line : lines)
      if (line.at("kind") == "getwave") {
        ++calls;
        EXPECT_EQ(line.at("n"), "16");
        // No model is paired with this one for training, so there is no partner text to hand over.
        EXPECT_EQ(line.at("preset"), "NULL");
        // Transmitter calls get a scratch buffer marked "no clock times".
        EXPECT_EQ(line.at("clock0"), c.receiver ? "5" : "-1");
      }
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(has_message(model.top.get(), "ABORT",
                          "ami model '" + kStub + "' getwave returned failure status"),
              c.abort);
  }
}

TEST(AmiGetWave, ModelsOfOneOwnerRunInOrderOnTheSameBlock) {
  RunDir dir;
  Tree top = engine_test::parse("(top (bitp 1e-10) (sources (t1)) (ami (\"" + kStub +
                                "\" (Model_Specific (getwave_gain 2))) (\"" + kStub +
                                "\" (Model_Specific (getwave_gain 3)))))");
  chan_state *state = make_channel(top.get(), 1e-10 / 32, 8);
  ASSERT_EQ(ami_load_all(top.get()), 1);
  std::vector<double> wave(4, 1.0);
  std::vector<double> clocks(4, -1.0);
  ASSERT_EQ(ami_getwave_list(state->head.models, wave.data(), 4, clocks.data(), 1), 1);
  // 1 x 2 x 3 = 6: each model works in place on the samples the one before it left.
  for (double x : wave) EXPECT_DOUBLE_EQ(x, 6.0);
}

TEST(AmiGetWave, ReturnedValuesAreRecordedAndAveraged) {
  OneModel model("(getwave_out (m (Rx_Out 1e-12)) (m (Rx_Out 3e-12)))",
                 "(Reserved_Parameters (Rx_Out (usage Out) 0))");
  ami_model *m = model.load();
  ASSERT_NE(m, nullptr);
  std::vector<double> wave(4, 1.0);
  std::vector<double> clocks(4, -1.0);
  // The two lists in getwave_out are returned one per call, so the blocks give 1e-12 and then
  // 3e-12. The record keeps the text of the last call alone, while the parameter collects both
  // values and averages them to 2e-12.
  for (int block = 0; block < 2; ++block)
    ASSERT_EQ(ami_getwave_call(m, wave.data(), 4, clocks.data(), 1), 1);
  EXPECT_TRUE(has_message(model.top.get(), "INFO",
                          " ami '" + kStub + "' returned the parameters: ' (m (Rx_Out 3e-12)) '"));
  EXPECT_STREQ(m->last_params_out, "(m (Rx_Out 3e-12))");
  tnode *param =
      tree_find_child(tree_find_child(rx_item(model.top.get()), "Reserved_Parameters"), "Rx_Out");
  ASSERT_EQ(ami_param_use_newvals(param), 1);
  EXPECT_STREQ(tree_value_text(param), "2e-12");
}

TEST(AmiGetWave, NoAllocationPerCall) {
  // The count comes from a replaced allocator that is not active under a sanitizer, so a
  // difference of zero would prove nothing there.
  if (!korvex_test::kAllocCounterActive) GTEST_SKIP() << "sanitizer allocator";
  RunDir dir;
  Tree top = engine_test::parse("(top (bitp 1e-10) (sources (t1 (ami (\"" + kStub +
                                "\" (Model_Specific (getwave_gain 1)))))))");
  chan_state *state = make_channel(top.get(), 1e-10 / 32, 8);
  ASSERT_EQ(ami_load_all(top.get()), 1);
  list *models = state->tx[0]->head.models;
  std::vector<double> wave(2048, 1.0);
  ASSERT_EQ(ami_getwave_list(models, wave.data(), 2048, nullptr, 0), 1);  // buffers made here
  // Read after the first call, which makes the buffers, such as the scratch clock times a
  // transmitter needs because it is passed null. The 100 calls that follow use the same block size
  // and must reuse them.
  const long before = korvex_test::allocation_count();
  for (int block = 0; block < 100; ++block)
    ASSERT_EQ(ami_getwave_list(models, wave.data(), 2048, nullptr, 0), 1);
  EXPECT_EQ(korvex_test::allocation_count() - before, 0);
}

TEST(AmiGetWave, ModelGetsAPrivateCopyOfItsPartnersText) {
  RunDir dir;
  const std::string log = dir.at("calls.txt");
  // The transmitter writes into the text it is handed and leaves the pointer in place.
  Tree top = engine_test::parse(
      "(top (bitp 1e-10) (sources (t1 (ami (\"" + kStub +
      "\" (Reserved_Parameters (TrainOn True) (Train std.txt))"
      " (Model_Specific (stub_log \"" + log + "\") (getwave_scribble) (getwave_keep))))))"
      " (ami (\"" + kStub + "\" (Reserved_Parameters (TrainOn True) (Train std.txt))"
      " (Model_Specific (getwave_out (rx (req 1))))))))");
  chan_state *state = make_channel(top.get(), 1e-10 / 32, 8);
  ASSERT_EQ(ami_load_all(top.get()), 1);
  ami_model *tx = nullptr;
  ami_model *rx = nullptr;
  // The two models are partners: both have TrainOn True and name the same Train file. From here
  // on, the text one of them returns is handed to the other at its next call.
  ASSERT_EQ(train_pair_models(top.get(), &tx, &rx), 1);
  std::vector<double> wave(4, 1.0);
  std::vector<double> clocks(4, -1.0);
  // The receiver has to run first, so that it has a text in last_params_out for the transmitter to
  // receive.
  ASSERT_EQ(ami_getwave_call(rx, wave.data(), 4, clocks.data(), 1), 1);
  ASSERT_STREQ(rx->last_params_out, "(rx (req 1))");
  ASSERT_EQ(ami_getwave_call(tx, wave.data(), 4, nullptr, 0), 1);
  // The partner's kept text is untouched; the model's own copy, left in place, is what it
  // returned.
  EXPECT_STREQ(rx->last_params_out, "(rx (req 1))");
  EXPECT_STREQ(tx->last_params_out, "Xrx (req 1))");
  EXPECT_NE(tx->preset, rx->last_params_out);
  const auto lines = stub_lines(log);
  // Just the transmitter has a stub_log: its init line, then its getwave line. The preset in the
  // second line still starts with a bracket, so it was logged before the overwrite.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].at("preset"), "(rx (req 1))");
  (void)state;
}

}  // namespace

namespace {

// --- both model libraries in one engine ---

TEST(AmiRealModels, KorvexTransmitterAndDrelan2ReceiverInitialiseTrainAndClose) {
  RunDir dir;
  dir.write("std.txt", "(train (controlsize 64))");
  const std::string reserved = "(Reserved_Parameters (GetWave_Exists True) (TrainOn True)"
                               " (Train std.txt))";
  Tree top = engine_test::parse(
      "(top (bitp 1e-10) (sources (tx1 (ami (\"" KORVEX_LIBRARY "\" (korvex " + reserved +
      " (Model_Specific (UseGetWave 1) (fwd 3) (lffe 0.25 1 0.5) (csum 1)))))))"
      " (ami (\"" DRELAN2_LIBRARY "\" (drelan2 " + reserved +
      " (Model_Specific (ndfe 5) (mu 0.01))))))");
  // At 32 samples per bit, 2048 rows cover 64 bits, and a block has the same length.
  constexpr int32_t kRows = 2048;
  constexpr int64_t kBlock = 2048;
  constexpr double kDt = 1e-10 / 32;
  chan_state *state = make_channel(top.get(), kDt, kRows);
  // A smooth channel pulse of unit area a few UIs in.
  double *h = mx_data(state->impulse);
  double area = 0.0;
  for (int32_t i = 0; i < kRows; ++i) {
    // The peak lies at sample 200, which is 200 / 32 = 6.25 bits in, and falls to 1/e of its
    // height 40 samples to either side. This overwrites the single 1 that make_channel left in the
    // column.
    const double x = (i - 200.0) / 40.0;
    h[i] = std::exp(-x * x);
    area += h[i] * kDt;
  }
  // The division needs the finished sum, hence the second loop. Afterwards the samples times kDt
  // add up to 1, so a constant input passes at unit gain.
  for (int32_t i = 0; i < kRows; ++i) h[i] /= area;
  state->clock_times = static_cast<double *>(mem_calloc(kBlock, sizeof(double)));
  // A negative entry ends the list of clock times. The zeros from the allocation would otherwise
  // read as ticks at time 0.
  state->clock_times[0] = -1.0;
  state->block_size = kBlock;

  ASSERT_EQ(ami_load_all(top.get()), 1);
  ASSERT_EQ(messages(top.get(), "ABORT"), "");
  EXPECT_TRUE(has_message(top.get(), "INFO",
                          " ami library loaded from '" + std::string(KORVEX_LIBRARY) + "'"));
  EXPECT_TRUE(has_message(top.get(), "INFO",
                          " ami library loaded from '" + std::string(DRELAN2_LIBRARY) + "'"));
  const auto tx = records(state->tx[0]->head.models);
  const auto rx = records(state->head.models);
  ASSERT_EQ(tx.size(), 1u);
  ASSERT_EQ(rx.size(), 1u);
  ASSERT_NE(tx[0]->getwave, nullptr);
  ASSERT_NE(rx[0]->getwave, nullptr);
  EXPECT_NE(tx[0]->memory, nullptr);
  EXPECT_NE(rx[0]->memory, nullptr);
  // Both libraries export the same three names; each record is bound to its own library.
  EXPECT_NE(tx[0]->library, rx[0]->library);
  EXPECT_NE(reinterpret_cast<void *>(tx[0]->init), reinterpret_cast<void *>(rx[0]->init));
  // The output pointers may be null when just the pairing itself is of interest.
  ASSERT_EQ(train_pair_models(top.get(), nullptr, nullptr), 1);
  EXPECT_NE(std::string(tx[0]->params_in).find("(Train std.txt"), std::string::npos);

  std::vector<double> wave(kBlock);
  uint32_t lfsr = 0x5A;
  for (int block = 0; block < 4; ++block) {
    SCOPED_TRACE(block);
    for (int64_t i = 0; i < kBlock; i += 32) {
      // One step per bit. From 0x5A, bits 6 and 5 are 1 and 0, so a 1 enters at the top: 0x2D |
      // 0x40 = 0x6D. Its lowest bit is 1, and the next 32 samples are held at 0.5 V. The register
      // lives outside the block loop, so the pattern continues from one block to the next.
      lfsr = (lfsr >> 1) | ((((lfsr >> 6) ^ (lfsr >> 5)) & 1u) << 6);
      std::fill(wave.begin() + i, wave.begin() + i + 32, (lfsr & 1u) ? 0.5 : -0.5);
    }
    // The transmitter goes first: the receiver works on the wave it leaves and is handed the text
    // it returns.
    ASSERT_EQ(ami_getwave_call(tx[0], wave.data(), kBlock, nullptr, 0), 1);
    ASSERT_EQ(ami_getwave_call(rx[0], wave.data(), kBlock, state->clock_times, 1), 1);
    for (double x : wave) ASSERT_TRUE(std::isfinite(x));
    // The transmitter answers with its tap statuses; the receiver leaves the text it was handed
    // in place, which counts as its own.
    ASSERT_NE(tx[0]->last_params_out, nullptr);
    // Searching backwards from position 0 can match just at the start, so this tests for a prefix.
    EXPECT_EQ(std::string(tx[0]->last_params_out).rfind("(korvex (tapincdec", 0), 0u);
    ASSERT_NE(rx[0]->last_params_out, nullptr);
    if (block < 3) {
      EXPECT_STREQ(rx[0]->last_params_out, tx[0]->last_params_out);
    }
    // Stands in for a receiver that reports the end of training. It comes after the comparison for
    // block 2, and block 3 then runs with training done, where the texts are no longer expected to
    // match.
    if (block == 2) train_take_params_out(rx[0], "(drelan2 (train_done 1))");
  }
  EXPECT_EQ(state->train_done, 1);
  // With training done, the transmitter is offered no partner text any more.
  EXPECT_EQ(train_params_out_preset(tx[0]), nullptr);
  EXPECT_EQ(messages(top.get(), "ABORT"), "");
  top.reset();  // AMI_Close of both
}

}  // namespace

namespace {

// The example link as a command file names its models: relative to the command file, found
// there whatever the current directory, loaded and initialised by the channel compilation.
TEST(AmiRealModels, ModelsNamedBesideTheCommandFileLoadFromThereAtCompilation) {
  RunDir dir;
  std::filesystem::create_directories(dir.at("models"));
  std::filesystem::create_directories(dir.at("elsewhere"));
  // The command file below names this one without an extension and the other with .so, so both
  // ways of finding a file are exercised.
  std::filesystem::copy_file(KORVEX_LIBRARY, dir.at("models/libkorvex.so"));
  std::filesystem::copy_file(DRELAN2_LIBRARY, dir.at("models/libdrelan2.so"));
  // A triangle with its peak of 1e11 at 1e-11 and a base of 2e-11, so its area is 0.5 x 2e-11 x
  // 1e11 = 1.
  dir.write("tx.txt", "0 0\n1e-11 1e11\n2e-11 0\n");
  dir.write("rx.txt", "0 0\n2e-11 0.2\n4e-11 0.6\n6e-11 0.3\n8e-11 0.1\n1e-10 0\n");
  Tree top = engine_test::parse(
      "(link (datarate 10e9) (__CmdFileDir \"" + dir.root() + "\")"
      " (options (controls (bitres 32)))"
      " (sources (tx1 (primary) (impfile \"" + dir.at("tx.txt") + "\" \"" + dir.at("rx.txt") +
      "\") (ami (models/libkorvex (korvex (Reserved_Parameters (GetWave_Exists True))"
      " (Model_Specific (UseGetWave 1) (fwd 3) (lffe 0.25 1 0.5) (csum 1)))))))"
      " (ami (models/libdrelan2.so (drelan2 (Reserved_Parameters (GetWave_Exists True))"
      " (Model_Specific (ndfe 5) (mu 0.01))))))");
  // make_channel is not used here, so the log has to be set up by hand, and before the compilation
  // whose messages are checked.
  files_setup(top.get(), "link.log", nullptr, 1);
  // The object needs a name so that it lasts to the end of the test. The models folder is not
  // below this directory, so a lookup relative to the current directory would find neither
  // library.
  korvex_test::CurrentDir away(dir.at("elsewhere"));
  ASSERT_EQ(chan_compile(top.get()), 1) << messages(top.get(), "ABORT");
  EXPECT_TRUE(has_message(top.get(), "INFO",
                          " ami library loaded from '" + dir.at("models/libkorvex.so") + "'"))
      << messages(top.get(), "INFO");
  EXPECT_TRUE(has_message(top.get(), "INFO",
                          " ami library loaded from '" + dir.at("models/libdrelan2.so") + "'"));
  // The state is made by the compilation and belongs to the tree.
  chan_state *state = chan_state_of(top.get());
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(records(state->head.models).size(), 1u);
  EXPECT_EQ(records(state->tx[0]->head.models).size(), 1u);
  EXPECT_TRUE(has_message(top.get(), "INFO", " init output is false for ami model 'models/"));
}

}  // namespace
