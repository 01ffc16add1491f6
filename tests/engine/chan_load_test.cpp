// Loading the sub-channels of a run: directories, logs and output files of every channel, copied
// controls, default stimuli, the system bit period and time step, and the loading failures.
#include "engine/chan_load.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/chan_tree.h"
#include "engine/run_driver.h"
#include "engine_support.h"
#include "foundation/files.h"
#include "foundation/root.h"

using engine_test::has_message;
using engine_test::messages;
using engine_test::RunDir;
using engine_test::Tree;
using engine_test::value_of;

namespace {

// The command line that the tests hand to load_channels with a count of 2. Its first word gives
// the log its name, tarvik.log, and opens the banner. In a sub-channel's log the second word is
// replaced by that channel's own file, as in "tarvik p1.txt".
const char *const kArgs[] = {"tarvik", "top.txt"};

// A top channel with a probe and a repeater that has a probe of its own.
void write_chain(const RunDir &dir) {
  // The top sets bitres 16 and leaves out timestep and useblkflt, so a value taken from it can be
  // told from one a sub-channel brought along. tx1 names a pattern and tx2 has no stimulus at all.
  dir.write("top.txt",
            "(top (datarate 10e9)\n"
            " (options (controls (bitres 16) (wavecnt 200) (probealleyes)))\n"
            " (sources (tx1 (primary) (stimulus (bits 0 1))) (tx2))\n"
            " (probes (p1 p1.txt))\n"
            " (rptr r.txt))\n");
  // p1 disagrees with the top on purpose: another data rate, a timestep the top lacks and a block
  // size of 7. Its source has no stimulus, so the default one must appear there.
  dir.write("p1.txt",
            "(p1 (datarate 5e9) (options (controls (timestep 1e-12) (useblkflt 7)))"
            " (sources (s1)))\n");
  // The bitres of 8 must give way to the top's 16, while seed 3 marks the stimulus as r's own: a
  // default written over it would lose the seed.
  dir.write("r.txt",
            "(r (options (controls (bitres 8))) (sources (s1 (stimulus (rand (seed 3)))))"
            " (probes (rp rp.txt)))\n");
  // A fixed bit pattern two levels down, to show that a stimulus of another kind than "rand" also
  // keeps the default away.
  dir.write("rp.txt", "(rp (sources (s1 (stimulus (bits 1 0)))))\n");
}

// Looks a probe up by the name of its entry in the parent's "probes" list, which may differ from
// the name of the channel inside the probe's file. The channel must be loaded first, since the
// result is the tree that loading attached to the entry.
tnode *probe_tree(tnode *channel, const char *name) {
  return chan_sub_tree(tree_find_child(tree_find_child(channel, "probes"), name));
}

// Every file of the output-file table that a channel directory holds after the set-up.
const std::vector<std::string> kTableFiles = {"__otherfiles.txt",
                                              "_hss_tarvik.txt",
                                              "_hss_tarvik_merged.txt",
                                              "_rx_clks.txt",
                                              "bathtub.cur",
                                              "bathtub_3d.txt",
                                              "bathtub_l.txt",
                                              "bathtub_r.txt",
                                              "berui.txt",
                                              "chan2.txt",
                                              "chan2_in.txt",
                                              "chan2_tx.txt",
                                              "chan2_tx_in.txt",
                                              "chrpt.txt",
                                              "clkpdf_wrt_abs_ref.txt",
                                              "clkpdf_wrt_ref.txt",
                                              "eyectr.cur",
                                              "eyectr.txt",
                                              "eyectr_in.txt",
                                              "eyectr_tx.txt",
                                              "eyectr_tx_in.txt",
                                              "eyectrjn.cur",
                                              "eyectrjn.txt",
                                              "eyeden.txt",
                                              "eyeden_nojn.txt",
                                              "eyeden_rx_in_nojn.txt",
                                              "eyeden_tx_in_nojn.txt",
                                              "eyeden_tx_nojn.txt",
                                              "eyedist_tj.txt",
                                              "eyedist_tj_jn.txt",
                                              "eyedist_vj.txt",
                                              "eyedist_vj_jn.txt",
                                              "imp_in.cur",
                                              "imp_in.txt",
                                              "imp_out.cur",
                                              "imp_out.txt",
                                              "nbathtub.cur",
                                              "nbathtub_l.txt",
                                              "nbathtub_r.txt",
                                              "nberampl.txt",
                                              "snrstat.txt",
                                              "time_tj_record.cur",
                                              "time_tj_record.txt",
                                              "time_vj_record.cur",
                                              "time_vj_record.txt"};

// Loads the four-channel chain once and checks each channel's folder in the same way, then reads
// the load order from the top's messages.
TEST(ChanLoadAll, EveryChannelGetsItsImpliedDirectoryLogAndFiles) {
  RunDir dir;
  write_chain(dir);
  Tree top = engine_test::read("top.txt");
  ASSERT_TRUE(top);
  ASSERT_EQ(engine_test::load_channels(top.get(), 2, kArgs, 0), 1) << messages(top.get(), "ABORT");
  // Channels get folders of their own during the load, so the working directory must be back at
  // the run folder afterwards; relative paths used later depend on it.
  EXPECT_EQ(std::filesystem::current_path().string(), dir.root());

  tnode *p1 = probe_tree(top.get(), "p1");
  tnode *r = chan_rptr_tree(top.get());
  ASSERT_TRUE(p1 && r);
  tnode *rp = probe_tree(r, "rp");
  ASSERT_TRUE(rp);

  // One loaded channel with the folder it should own and the input file its log should name.
  struct Case {
    tnode *channel;
    std::string folder;
    std::string file;
  };
  // A folder is named after the channel and nested in its parent's: rp belongs to r, so it goes to
  // r/rp, while the top uses the run folder itself.
  const std::vector<Case> cases = {{top.get(), dir.root(), "top.txt"},
                                   {p1, dir.at("p1"), "p1.txt"},
                                   {r, dir.at("r"), "r.txt"},
                                   {rp, dir.at("r/rp"), "rp.txt"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(value_of(options_controls(c.channel), "FilePath"), c.folder);
    // Comparing vectors also compares order, so the list is sorted again once the log is added:
    // "tarvik.log" belongs between "snrstat.txt" and "time_tj_record.cur", not at the end.
    std::vector<std::string> expected = kTableFiles;
    expected.push_back("tarvik.log");
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> present = engine_test::files_in(c.folder);
    // The input files lie in the run folder, which is also the top's output folder. Dropping their
    // names changes nothing for the other three folders, so one expected list serves all four.
    for (const char *input : {"top.txt", "p1.txt", "r.txt", "rp.txt"})
      present.erase(std::remove(present.begin(), present.end(), input), present.end());
    EXPECT_EQ(present, expected);
    for (const std::string &name : kTableFiles)
      EXPECT_EQ(std::filesystem::file_size(c.folder + "/" + name), 0u) << name;
    // The banner carries the time of the run; the masked text has <time> in its place and can be
    // compared literally.
    const std::string log = engine_test::log_masked(c.folder + "/tarvik.log");
    // rfind with position 0 can match at the start of the text alone, so this is a prefix test:
    // the log must open with the banner, and whatever follows it is left open.
    EXPECT_EQ(
        log.rfind("\n**** tarvik *****\n\nINFO: Command = 'tarvik " + c.file +
                      "'\n\n\n**** <time>\n ****\n\nINFO: **** version = 13.0.0.05021 *****\n",
                  0),
        0u)
        << log;
  }
  // Sub-channels read relative to where the run started: their files' directory.
  for (tnode *sub : {p1, r, rp}) EXPECT_EQ(value_of(sub, "__CmdFileDir"), dir.root());

  // The repeater chain is loaded before the probes.
  const std::string info = messages(top.get(), "INFO");
  // Messages about sub-channels at any depth are looked for on the top's tree, so their positions
  // in one text give the order of loading.
  const size_t rptr_at = info.find("Initialized 'rptr'  'r'");
  const size_t rp_at = info.find("Initialized 'probe'  'rp'");
  const size_t p1_at = info.find("Initialized 'probe'  'p1'");
  // npos is the largest size_t, so a missing message would pass as "later" in the comparisons
  // below. Presence is therefore asserted first.
  ASSERT_NE(rptr_at, std::string::npos) << info;
  ASSERT_NE(rp_at, std::string::npos) << info;
  ASSERT_NE(p1_at, std::string::npos) << info;
  // The walk goes depth first: r is followed by its own probe rp, and the top's probe p1 comes
  // after that whole branch.
  EXPECT_LT(rptr_at, rp_at);
  EXPECT_LT(rp_at, p1_at);
  EXPECT_TRUE(
      has_message(top.get(), "INFO", "File path for channel 'p1' is '" + dir.at("p1") + "'"));
}

TEST(ChanLoadAll, SubChannelsTakeTheTopsSharedControlsAndRate) {
  RunDir dir;
  write_chain(dir);
  Tree top = engine_test::read("top.txt");
  ASSERT_EQ(engine_test::load_channels(top.get(), 2, kArgs, 0), 1);
  tnode *p1 = probe_tree(top.get(), "p1");
  tnode *r = chan_rptr_tree(top.get());
  ASSERT_TRUE(p1 && r);

  // A run with sub-channels runs in fixed blocks of 512 UI unless training says otherwise.
  EXPECT_EQ(value_of(options_controls(top.get()), "useblkflt"), "512");
  // p1 and r each start with controls that clash with the top's, so both replacing a value and
  // removing one get exercised.
  for (tnode *sub : {p1, r}) {
    tnode *controls = options_controls(sub);
    EXPECT_EQ(value_of(controls, "useblkflt"), "512");
    EXPECT_EQ(value_of(controls, "bitres"), "16");
    // p1 brought a timestep that the top does not have. It must go, or p1 would ask for a step of
    // its own beside the system's.
    EXPECT_EQ(tree_find_child(controls, "timestep"), nullptr);
    EXPECT_EQ(value_of(controls, "wavecnt"), "200");
    EXPECT_NE(tree_find_child(controls, "probealleyes"), nullptr);
    EXPECT_EQ(value_of(sub, "datarate"), "10e9");
    // A lookup by name yields a single node and would hide a second entry. p1 already had a
    // useblkflt, so the entries are counted to show that the copy replaced it.
    int useblkflt = 0;
    tnode *cursor = nullptr;
    for (tnode *c = tree_first_sublist(controls, &cursor); c; c = tree_next_sublist(&cursor))
      useblkflt += std::string(tree_name(c)) == "useblkflt";
    EXPECT_EQ(useblkflt, 1);
  }
  // Sources of sub-channels get a random stimulus unless they name a pattern; the top's stay.
  auto stimulus = [](tnode *channel, const char *source) {
    return tree_find_child(tree_find_child(tree_find_child(channel, "sources"), source),
                           "stimulus");
  };
  EXPECT_NE(tree_find_child(stimulus(p1, "s1"), "rand"), nullptr);
  // r's source had a random stimulus already; the seed shows that it was left as written.
  EXPECT_EQ(value_of(tree_find_child(stimulus(r, "s1"), "rand"), "seed"), "3");
  EXPECT_EQ(tree_find_child(stimulus(probe_tree(r, "rp"), "s1"), "rand"), nullptr);
  EXPECT_EQ(stimulus(top.get(), "tx2"), nullptr);

  // The values are asked for through p1 but describe the whole system: the top's 10e9 gives a bit
  // period of 1e-10, and its bitres of 16 a step of 6.25e-12. p1's own file would have given 2e-10
  // and 1e-12.
  double dtmin = 0, bitpmin = 0;
  ASSERT_EQ(sys_dt_bitp(p1, &dtmin, &bitpmin), 1);
  EXPECT_DOUBLE_EQ(bitpmin, 1e-10);
  EXPECT_DOUBLE_EQ(dtmin, 1e-10 / 16);
}

// Each case puts one set of controls on a lone channel with a bit period of 1e-10 and checks the
// step that comes out.
TEST(ChanLoadAll, SystemTimeStepFollowsTheTopsControls) {
  struct Case {
    const char *controls;
    double dtmin;
  };
  // Without a usable bitres the bit is cut into 32 steps, and 0 counts as unusable. A timestep
  // counts if it is positive and finite. With both given bitres wins: 1e-10 / 10 = 1e-11, not
  // 2e-12.
  const Case cases[] = {
      {"", 1e-10 / 32},
      {"(bitres 20)", 1e-10 / 20},
      {"(bitres 0)", 1e-10 / 32},
      {"(timestep 2e-12)", 2e-12},
      {"(timestep -1)", 1e-10 / 32},
      {"(timestep inf)", 1e-10 / 32},
      {"(bitres 10) (timestep 2e-12)", 1e-11},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.controls);
    RunDir dir;
    Tree top = engine_test::parse(std::string("(top (bitp 1e-10) (options (controls ") +
                                  c.controls + ")) (sources (tx1)))");
    ASSERT_EQ(engine_test::load_channels(top.get(), 2, kArgs, 0), 1);
    double dtmin = 0, bitpmin = 0;
    ASSERT_EQ(sys_dt_bitp(top.get(), &dtmin, &bitpmin), 1);
    EXPECT_DOUBLE_EQ(bitpmin, 1e-10);
    // The tolerance is far below the steps of about 1e-12 to 1e-11, so it absorbs rounding and
    // nothing more.
    EXPECT_NEAR(dtmin, c.dtmin, 1e-24);
    // A lone channel gets no fixed block size.
    EXPECT_EQ(tree_find_child(options_controls(top.get()), "useblkflt"), nullptr);
  }
}

// A rate on a source does not stand in for one on the top channel. The load fails, and asking for
// the system values afterwards reports failure too, with null accepted for both results.
TEST(ChanLoadAll, ATopWithoutItsOwnRateStops) {
  RunDir dir;
  Tree top = engine_test::parse("(top (sources (tx1 (datarate 10e9))))");
  EXPECT_EQ(engine_test::load_channels(top.get(), 2, kArgs, 0), 0);
  EXPECT_TRUE(has_message(top.get(), "ABORT", " Unable to find min timestep"));
  EXPECT_EQ(sys_dt_bitp(top.get(), nullptr, nullptr), 0);
}

// The entries are called a and b, but both files hold a channel named p. As the implied folder
// follows the channel's name, both resolve to the same one, which is reported but does not stop
// the load.
TEST(ChanLoadAll, SameNamedProbesShareOneDirectoryWithAWarning) {
  RunDir dir;
  dir.write("top.txt", "(top (datarate 10e9) (sources (tx1)) (probes (a a.txt) (b b.txt)))");
  dir.write("a.txt", "(p (sources (s1)))");
  dir.write("b.txt", "(p (sources (s1)))");
  Tree top = engine_test::read("top.txt");
  ASSERT_EQ(engine_test::load_channels(top.get(), 2, kArgs, 0), 1) << messages(top.get(), "ABORT");
  tnode *a = probe_tree(top.get(), "a");
  tnode *b = probe_tree(top.get(), "b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(value_of(options_controls(a), "FilePath"), dir.at("p"));
  EXPECT_EQ(value_of(options_controls(b), "FilePath"), dir.at("p"));
  EXPECT_TRUE(has_message(top.get(), "WARNING",
                          " channel 'p' : duplicate paths present '" + dir.at("p") + "'"));
  EXPECT_TRUE(std::filesystem::exists(dir.at("p/tarvik.log")));
}

// Models can sit on the channel and on a source, and both places are cleared for a probe. The run
// folder holds no rx.so or tx.so, yet the load succeeds.
TEST(ChanLoadAll, AProbeLoadsWithoutItsAmiModels) {
  RunDir dir;
  dir.write("top.txt", "(top (datarate 10e9) (sources (tx1)) (probes (p p.txt)))");
  dir.write("p.txt", "(p (ami (rx.so)) (sources (s1 (ami (tx.so))) (s2)))");
  Tree top = engine_test::read("top.txt");
  ASSERT_EQ(engine_test::load_channels(top.get(), 2, kArgs, 0), 1) << messages(top.get(), "ABORT");
  tnode *p = probe_tree(top.get(), "p");
  ASSERT_TRUE(p);
  EXPECT_TRUE(has_message(top.get(), "WARNING",
                          " probe 'p' cannot contain ami models; its ami models will be ignored"));
  EXPECT_EQ(tree_find_child(p, "ami"), nullptr);
  EXPECT_EQ(tree_find_child(tree_find_child(tree_find_child(p, "sources"), "s1"), "ami"), nullptr);
}

// The counterpart for a repeater: the same kind of entry stays in its tree and no warning is
// given.
TEST(ChanLoadAll, ARepeatersModelsStay) {
  RunDir dir;
  dir.write("top.txt", "(top (datarate 10e9) (sources (tx1)) (rptr r.txt))");
  dir.write("r.txt", "(r (ami (rx.so)) (sources (s1)))");
  Tree top = engine_test::read("top.txt");
  ASSERT_EQ(engine_test::load_channels(top.get(), 2, kArgs, 0), 1);
  EXPECT_NE(tree_find_child(chan_rptr_tree(top.get()), "ami"), nullptr);
  EXPECT_FALSE(has_message(top.get(), "WARNING", "cannot contain ami models"));
}

TEST(ChanLoadAll, TrainingSetsTheBlockSizeOfEveryChannel) {
  struct Case {
    const char *control_size;
    const char *useblkflt;
  };
  // A controlsize of 100 is used as it is, while 2000 ends up as the fixed 512. Either way the
  // user's 64 gives way.
  for (const Case &c : {Case{"100", "100"}, Case{"2000", "512"}}) {
    SCOPED_TRACE(c.control_size);
    RunDir dir;
    dir.write("train.txt", std::string("(train (controlsize ") + c.control_size + "))");
    // The training file is named deep inside the model's parameters, so the size has to be found
    // through the top's "ami" entry and that file.
    dir.write("top.txt",
              "(top (datarate 10e9) (options (controls (useblkflt 64 (maxsize 2))))"
              " (sources (tx1))"
              " (ami (rx.so (Reserved_Parameters (TrainOn True) (Train train.txt))))"
              " (probes (p p.txt)))");
    dir.write("p.txt", "(p (sources (s1)))");
    Tree top = engine_test::read("top.txt");
    ASSERT_EQ(engine_test::load_channels(top.get(), 2, kArgs, 0), 1);
    tnode *useblkflt = tree_find_child(options_controls(top.get()), "useblkflt");
    EXPECT_EQ(value_of(options_controls(top.get()), "useblkflt"), c.useblkflt);
    // The user's entry had a child, maxsize. Its absence shows that the whole entry was replaced,
    // not just its number.
    EXPECT_EQ(tree_find_child(useblkflt, "maxsize"), nullptr);
    EXPECT_EQ(value_of(options_controls(probe_tree(top.get(), "p")), "useblkflt"), c.useblkflt);
  }
}

// With neither training nor a size from the user the block size would be 512; a user's 64 holds
// and is passed down to the probe.
TEST(ChanLoadAll, AUsersBlockSizeStaysWithoutTraining) {
  RunDir dir;
  dir.write("top.txt",
            "(top (datarate 10e9) (options (controls (useblkflt 64))) (sources (tx1))"
            " (probes (p p.txt)))");
  dir.write("p.txt", "(p (sources (s1)))");
  Tree top = engine_test::read("top.txt");
  ASSERT_EQ(engine_test::load_channels(top.get(), 2, kArgs, 0), 1);
  EXPECT_EQ(value_of(options_controls(probe_tree(top.get(), "p")), "useblkflt"), "64");
}

TEST(ChanLoadAll, ASubChannelThatCannotBeHadStopsTheLoad) {
  struct Case {
    const char *top;
    const char *message;
  };
  // Three ways to fail: the file does not exist, the entry names no file, or the channel's folder
  // cannot be entered. The first case also has a good probe, which must stay unloaded because the
  // repeater comes first.
  const Case cases[] = {
      {"(top (datarate 1e9) (sources (tx1)) (rptr missing.txt) (probes (p p.txt)))",
       "unable to load '(rptr missing.txt )' for channel 'top'"},
      {"(top (datarate 1e9) (sources (tx1)) (probes (p)))",
       "unable to load '(p )' for channel 'top'"},
      {"(top (datarate 1e9) (sources (tx1)) (probes (q blocked.txt)))",
       " channel 'b': unable to change directory '"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.top);
    RunDir dir;
    dir.write("p.txt", "(p (sources (s1)))");
    dir.write("blocked.txt", "(b (sources (s1)))");
    // A plain file already holds the name b, so no folder of that name can be made for channel b.
    dir.write("b", "a file where the probe's directory would go");
    Tree top = engine_test::parse(c.top);
    EXPECT_EQ(engine_test::load_channels(top.get(), 2, kArgs, 0), 0);
    EXPECT_TRUE(has_message(top.get(), "ABORT", c.message)) << messages(top.get(), "ABORT");
    // Nothing past the failure is loaded.
    EXPECT_FALSE(std::filesystem::exists(dir.at("p")));
    // The failure path must restore the working directory just as success does.
    EXPECT_EQ(std::filesystem::current_path().string(), dir.root());
  }
}

// Each loaded copy of loop.txt asks for the same file again, so the load would not end by itself.
// A depth limit turns this into an ordinary failure with a message.
TEST(ChanLoadAll, ARepeaterThatNamesItselfStopsAtABoundedDepth) {
  RunDir dir;
  dir.write("top.txt", "(top (datarate 1e9) (sources (tx1)) (rptr loop.txt))");
  dir.write("loop.txt", "(l (sources (s1)) (rptr loop.txt))");
  Tree top = engine_test::read("top.txt");
  EXPECT_EQ(engine_test::load_channels(top.get(), 2, kArgs, 1), 0);
  EXPECT_TRUE(has_message(top.get(), "ABORT", " repeater chain of channel 'top' is deeper than"))
      << messages(top.get(), "ABORT");
  EXPECT_EQ(std::filesystem::current_path().string(), dir.root());
}

// Relative FilePath values count from the run folder for the probe as well: its folder is
// out/probe, not one below the top's out/top.
TEST(ChanLoadAll, AnExplicitRelativePathIsKeptAbsolute) {
  RunDir dir;
  dir.write("top.txt",
            "(top (datarate 1e9) (options (controls (FilePath out/top))) (sources (tx1))"
            " (probes (p p.txt)))");
  dir.write("p.txt", "(p (options (controls (FilePath out/probe))) (sources (s1)))");
  Tree top = engine_test::read("top.txt");
  ASSERT_EQ(engine_test::load_channels(top.get(), 2, kArgs, 0), 1) << messages(top.get(), "ABORT");
  tnode *p = probe_tree(top.get(), "p");
  EXPECT_EQ(value_of(options_controls(top.get()), "FilePath"), dir.at("out/top"));
  EXPECT_EQ(value_of(options_controls(p), "FilePath"), dir.at("out/probe"));
  EXPECT_TRUE(std::filesystem::exists(dir.at("out/top/tarvik.log")));
  EXPECT_TRUE(std::filesystem::exists(dir.at("out/probe/tarvik.log")));
  // This folder would appear if the relative path were applied a second time from inside the
  // channel's own folder; storing the absolute form prevents that.
  EXPECT_FALSE(std::filesystem::exists(dir.at("out/probe/out")));
  EXPECT_FALSE(std::filesystem::exists(dir.at("tarvik.log")));
}

// Loading has to start at the top. A channel that hangs under another one is refused, and so is
// null; both return 0.
TEST(ChanLoadAll, ASubChannelIsNotLoadedOnItsOwn) {
  RunDir dir;
  write_chain(dir);
  Tree top = engine_test::read("top.txt");
  ASSERT_EQ(engine_test::load_channels(top.get(), 2, kArgs, 0), 1);
  EXPECT_EQ(chan_load_all(probe_tree(top.get(), "p1"), 0), 0);
  EXPECT_EQ(chan_load_all(nullptr, 0), 0);
}

}  // namespace
