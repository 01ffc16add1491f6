// Eye-parameter compilation: voltage points, the measure-delay check that lengthens or refuses a
// short run, the first ideal clock, the BER floors, the gathering of jitter and noise entries, the
// eyes and their settings, and the quiet recompilation that restarts the eye.
#include "engine/eye_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/chan_state.h"
#include "engine_support.h"
#include "foundation/files.h"
#include "foundation/root.h"
#include "stateye/eye_acc.h"
#include "stateye/eye_results.h"

using engine_test::has_message;
using engine_test::messages;
using engine_test::RunDir;
using engine_test::Tree;

namespace {

// The bit period in seconds of the 10e9 datarate used by Chan.
constexpr double kBitp = 1e-10;
// The sample step in seconds, 3.125e-12 at 32 samples per bit.
constexpr double kDt = kBitp / 32;
// Samples per block; a lengthened run must end on a multiple of this.
constexpr int64_t kBlock = 512;

// A compiled channel of 10 Gb/s at 32 steps per UI with one or two sources, in a run folder
// holding its response files; blocks of 512 samples and a run of total_bits bits.
class Chan {
 public:
  // Builds and compiles the channel but leaves eye_params_compile to the test, which can still
  // change the state or declare files first. The controls text goes inside (controls ...), while
  // root_extra is placed directly under the root.
  explicit Chan(const std::string &controls, const std::string &root_extra = "",
                int sources = 1, double total_bits = 100000) {
    // A triangle of unit area: half of 2e-11 s times 1e11.
    dir_.write("tx.txt", "0 0\n1e-11 1e11\n2e-11 0\n");
    dir_.write("rx.txt", "0 0\n2e-11 0.2\n4e-11 0.6\n6e-11 0.3\n8e-11 0.1\n1e-10 0\n");
    dir_.write("rx2.txt", "0 0\n2e-11 0.01\n4e-11 0.04\n6e-11 0.02\n1e-10 0\n");
    std::string text = "(chan (datarate 10e9) " + root_extra + " (options (controls " +
                       controls + ")) (sources (tx1 (primary) (impfile tx.txt rx.txt) " +
                       "(stimulus (rand))) ";
    // The second source is not marked primary, and its response peaks at 0.04 against 0.6 for the
    // first.
    if (sources > 1) text += "(tx2 (impfile tx.txt rx2.txt) (stimulus (rand)))";
    text += "))";
    tree_ = engine_test::parse(text);
    EXPECT_TRUE(tree_) << text;
    // Set up before compiling, so that what the compilation reports can be read back through
    // messages.
    files_setup_default(tree_.get(), "chan.log");
    EXPECT_EQ(chan_compile(tree_.get()), 1) << messages(tree_.get(), "ABORT");
    // After a failed compilation there may be no state; the failure above is then reported without
    // a null access here.
    if (state()) {
      state()->block_size = kBlock;
      // Bits become samples at 32 per bit, so 500 bits are 16000 samples.
      state()->total_samples = static_cast<int64_t>(total_bits * 32);
    }
  }
  tnode *root() const { return tree_.get(); }
  chan_state *state() const { return chan_state_of(tree_.get()); }
  // Looks the eye up afresh on each call. A pointer kept from before a recompilation may no longer
  // be the current eye.
  eye_acc *eye() const { return state() ? state()->head.eye : nullptr; }
  tnode *controls() const { return options_controls(tree_.get()); }
  std::string abort() const { return messages(tree_.get(), "ABORT"); }

 private:
  // Declared before tree_ and so destroyed after it: the run folder is still there and current
  // while the tree is released.
  RunDir dir_;
  Tree tree_;
};

TEST(EyeParams, VoltagePointsFollowVresAndStat) {
  // Resolutions are rounded up to a power of two: 200 gives 256, 1025 gives 2048, and 1024 stays.
  // Without a usable vres the answer is 128, or 1024 once stat or statxtalk is present; a positive
  // vres wins over stat.
  struct Case {
    const char *controls;
    int64_t points;
  } cases[] = {
      {"", 128},
      {"(vres 200)", 256},
      {"(vres 5000)", 8192},
      {"(stat)", 1024},
      {"(statxtalk)", 1024},
      {"(vres 0) (stat)", 1024},
      {"(vres 100)", 128},   // below the lower bound
      {"(vres -5)", 128},    // not positive: the default
      {"(vres 1024)", 1024},
      {"(vres 1025) (stat)", 2048},
      {"(vres abc)", 128},
  };
  for (const Case &c : cases) {
    Chan ch(c.controls);
    // Asked directly before the compilation, then compared with the bins of the eye that the
    // compilation makes, so both must come to the same number.
    EXPECT_EQ(eye_vres_points(ch.root(), 64, 1024), c.points) << c.controls;
    ASSERT_EQ(eye_params_compile(ch.root()), 1) << c.controls << ch.abort();
    ASSERT_NE(ch.eye(), nullptr);
    EXPECT_EQ(ch.eye()->bins, c.points) << c.controls;
    EXPECT_TRUE(has_message(ch.root(), "INFO",
                            " Eye signal resolution set to '" + std::to_string(c.points) +
                                "' points"))
        << c.controls;
  }
}

TEST(EyeParams, RoundUpMultipleTable) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // A multiple that is zero or negative leaves n as it is. Rounding goes towards the larger value,
  // so -5 with 4 gives -4, and 21120 with 512 gives 42 x 512 = 21504. Near the top of the range
  // the result must stay a multiple without overflowing.
  struct Case {
    int64_t n, m, expected;
  } cases[] = {
      {0, 512, 0},          {1, 512, 512},   {512, 512, 512}, {513, 512, 1024},
      {21120, 512, 21504},  {100, 0, 100},   {100, -4, 100},  {-5, 4, -4},
      {kMax, 512, kMax / 512 * 512},  // saturates at the largest multiple
      {kMax - 3, 1, kMax - 3},
  };
  for (const Case &c : cases)
    EXPECT_EQ(round_up_multiple(c.n, c.m), c.expected) << c.n << " " << c.m;
}

// 1e-8 s measure delay, 100 edges of 5 bits and nothing simulated yet need 1.1 x (1e-8 + 5e-8)
// = 6.6e-8 s: a run of 5e-8 s (500 bits) is too short.
TEST(EyeParams, ShortRunIsLengthenedToTheRequiredTimeInWholeBlocks) {
  Chan ch("(measdelay 1e-8)", "", 1, 500);
  ASSERT_EQ(ch.state()->total_samples, 16000);
  ASSERT_EQ(eye_params_compile(ch.root()), 1) << ch.abort();
  const auto required = static_cast<int64_t>(6.6e-8 / kDt);
  // The division may land just below 21120 and be cut to 21119. Either value rounds up to the same
  // 21504 samples, so the test does not depend on that last digit.
  EXPECT_NEAR(static_cast<double>(required), 21120.0, 1.0);
  EXPECT_EQ(ch.state()->total_samples, round_up_multiple(required, kBlock));
  EXPECT_EQ(ch.state()->total_samples % kBlock, 0);
  // 21504 samples last 6.72e-8 s, a little more than required, because the run grows by whole
  // blocks.
  EXPECT_GE(static_cast<double>(ch.state()->total_samples) * kDt, 6.6e-8 * (1 - 1e-12));
  const std::string warnings = messages(ch.root(), "WARNING");
  EXPECT_NE(warnings.find(" measure delay '1e-08' + current time '0' was too large, "
                          "automatically increasing simulation time to '6.6"),
            std::string::npos)
      << warnings;
  // The bit count reported is that of the lengthened run: 21504 / 32 = 672.
  EXPECT_NE(warnings.find("(#bits = '672')"), std::string::npos) << warnings;
  EXPECT_TRUE(has_message(ch.root(), "INFO", " Eye meas delay set to '1e-08'"));
  ASSERT_NE(ch.eye(), nullptr);
}

TEST(EyeParams, MeasureDelayCheckTable) {
  // A refused run must keep its length, as must one that is long enough: 700 bits are 22400
  // samples against the 21120 required. In the row with measdelaybits, 100 bits of delay, 500 for
  // the clock edges and 200 for vmeas make 800; times 1.1 that is 880 bits, or 28160 samples,
  // exactly 55 blocks.
  struct Case {
    const char *controls;
    double bits;       // run length before the check
    int result;        // of eye_params_compile
    int64_t samples;   // total afterwards; -1: as before
    const char *abort;  // expected ABORT text, or ""
  } cases[] = {
      // Exact name: the run is refused, not lengthened.
      {"(measdelay 1e-8) (donot_autoadj_measdel)", 500, 0, -1,
       " Measure delay '1e-08' + current time '0' is too high and most likely eye measurements "
       "cannot be made; Either increase the total simulation time (higher than '5e-08') or "
       "decrease the measure delay"},
      // Another case of the name is not the directive.
      {"(measdelay 1e-8) (DONOT_AUTOADJ_MEASDEL)", 500, 1, 21504, ""},
      {"(measdelay 1e-8) (force_donot_autoadj_measdel)", 500, 1, -1, ""},
      // Long enough already.
      {"(measdelay 1e-8)", 700, 1, -1, ""},
      // The required time in bits: 100 bits of delay and 200 vmeas bits.
      {"(measdelaybits 100) (vmeas_determine_bits 200)", 100, 1,
       round_up_multiple(static_cast<int64_t>(1.1 * 800 * kBitp / kDt), kBlock), ""},
      // Beyond 2^53 samples sample times are no longer exact: refused.
      {"(measdelay 1e6)", 500, 0, -1, " The number of bits '"},
      {"(measdelay 1e300)", 500, 0, -1, " The number of bits '"},
  };
  for (const Case &c : cases) {
    Chan ch(c.controls, "", 1, c.bits);
    // Taken before the compilation, which may change the total; rows with -1 are compared with it.
    const int64_t before = ch.state()->total_samples;
    EXPECT_EQ(eye_params_compile(ch.root()), c.result) << c.controls << ch.abort();
    EXPECT_EQ(ch.state()->total_samples, c.samples < 0 ? before : c.samples) << c.controls;
    // Some rows give just the beginning of the message, so the text is searched for rather than
    // compared as a whole.
    if (*c.abort) {
      EXPECT_NE(ch.abort().find(c.abort), std::string::npos) << c.controls << ch.abort();
    } else {
      EXPECT_EQ(ch.abort(), "") << c.controls;
    }
  }
}

TEST(EyeParams, MeasureDelayCheckCountsTheTimeSimulatedSoFar) {
  Chan ch("", "", 1, 1000);
  chan_state *s = ch.state();
  // Stands for 30000 x 3.125e-12 = 9.375e-8 s already simulated out of a run of 32000 samples.
  s->samples_done = 30000;  // well into the run
  const double delay = 0.0;
  ASSERT_EQ(eye_measdelay_check(ch.root(), &delay, 0, 500), 1);
  // The factor 1.1 applies to the 500 bits still needed and not to the time already simulated.
  // That is 17600 + 30000 = 47600 samples, which rounds up to 93 blocks, or 47616.
  const double required = 1.1 * 500 * kBitp + 30000 * kDt;
  EXPECT_EQ(s->total_samples, round_up_multiple(static_cast<int64_t>(required / kDt), kBlock));
  // Without a channel there is nothing to check, and the answer is 1, the same as for a run that
  // passes.
  EXPECT_EQ(eye_measdelay_check(nullptr, &delay, 0, 500), 1);
}

TEST(EyeParams, FirstIdealClockEdges) {
  {
    // With no directive given, the compilation writes fstclk_edges into the controls itself, with
    // 100 edges and moment 1.
    Chan ch("");
    ASSERT_EQ(eye_params_compile(ch.root()), 1) << ch.abort();
    EXPECT_NE(tree_find_child(ch.controls(), "fstclk_edges"), nullptr);
    EXPECT_EQ(ch.eye()->fstclk, 100);
    EXPECT_DOUBLE_EQ(ch.eye()->fstclk_moment, 1.0);
    EXPECT_TRUE(has_message(ch.root(), "INFO", " directive 'fstclk_edges' automatically added"));
    EXPECT_TRUE(has_message(ch.root(), "INFO", "first ideal clock will be based on '100' edges"));
  }
  {
    // Values given by the user replace both defaults, the edge count and its moment.
    Chan ch("(fstclk_edges 40 (moment 2))");
    ASSERT_EQ(eye_params_compile(ch.root()), 1) << ch.abort();
    EXPECT_EQ(ch.eye()->fstclk, 40);
    EXPECT_DOUBLE_EQ(ch.eye()->fstclk_moment, 2.0);
  }
  {
    // The off switch wins over both other directives, wherever they stand. Their entries are taken
    // out of the controls, so later readers of the tree do not find them either.
    Chan ch("(fstclk_edges_off) (fstclk_edges 40) (lock_offset 0.25)");
    ASSERT_EQ(eye_params_compile(ch.root()), 1) << ch.abort();
    EXPECT_EQ(tree_find_child(ch.controls(), "fstclk_edges"), nullptr);
    EXPECT_EQ(tree_find_child(ch.controls(), "lock_offset"), nullptr);
    EXPECT_EQ(ch.eye()->fstclk, 0);
    EXPECT_EQ(ch.eye()->lock_offset, 0);
    EXPECT_TRUE(has_message(ch.root(), "INFO",
                            " directive 'fstclk_edges_off' : no attempt to precenter eye"));
  }
  {
    Chan ch("(lock_offset 0.25)");
    ASSERT_EQ(eye_params_compile(ch.root()), 1) << ch.abort();
    // The sign is turned round on the way to the eye.
    EXPECT_EQ(ch.eye()->lock_offset, -8);  // -0.25 UI of 32 samples
    EXPECT_TRUE(has_message(ch.root(), "INFO", "setting eye 'lock_offset' to '0.25' UI"));
  }
}

TEST(EyeParams, BathtubBerMinTable) {
  // The floor starts at 1e-16 or at a positive, finite bathtub_ber_min. If the smallest target BER
  // is not above that start, the floor becomes a tenth of that target: targets 1e-12 and 1e-17
  // give 1e-18, while 1e-12 alone leaves 1e-16. Values such as -1, nan and inf are passed over.
  struct Case {
    const char *controls;
    double expected;
  } cases[] = {
      {"", 1e-16},
      {"(eye_ber 1e-12 1e-17)", 1e-18},
      {"(eyectr_ber 1e-16)", 1e-17},  // not above the start: adjusted
      {"(eye_nber 1e-12)", 1e-16},
      {"(bathtub_ber_min 1e-20) (eye_jnber 1e-12)", 1e-20},
      {"(bathtub_ber_min -1) (eyectr_jnber 1e-18)", 1e-19},
      {"(eyectr_nber nan 1e-17)", 1e-18},  // not a number: left out
      {"(bathtub_ber_min inf)", 1e-16},
  };
  for (const Case &c : cases) {
    Chan ch(c.controls);
    // Asked for on its own first, then checked again in the eye, so the function and the
    // compilation must agree.
    EXPECT_DOUBLE_EQ(eye_bathtub_ber_min(ch.root(), 0), c.expected) << c.controls;
    ASSERT_EQ(eye_params_compile(ch.root()), 1) << c.controls << ch.abort();
    EXPECT_DOUBLE_EQ(ch.eye()->bathtub_ber_min, c.expected) << c.controls;
  }
}

TEST(EyeParams, RootJitterIsGatheredAndNoLongerCountsUnlessConsolidationIsOff) {
  {
    // Four entries directly under the root: rj and dj belong to jitter, rn and anvga to noise.
    Chan ch("", "(rj 0.01) (dj 0.02) (rn 0.003) (anvga 1 2)");
    ASSERT_EQ(eye_params_compile(ch.root()), 1) << ch.abort();
    tnode *gathered = tree_find_child(ch.root(), "jitternoise");
    ASSERT_NE(gathered, nullptr);
    // Entries are moved, not copied; one left behind at the root would be found there as well as
    // in the gathered list.
    EXPECT_EQ(tree_find_child(ch.root(), "rj"), nullptr);
    EXPECT_EQ(tree_find_child(ch.root(), "rn"), nullptr);
    EXPECT_EQ(engine_test::value_of(tree_find_child(gathered, "jitter"), "rj"), "0.01");
    EXPECT_EQ(engine_test::value_of(tree_find_child(gathered, "jitter"), "dj"), "0.02");
    EXPECT_EQ(engine_test::value_of(tree_find_child(gathered, "noise"), "rn"), "0.003");
    EXPECT_NE(tree_find_child(tree_find_child(gathered, "noise"), "anvga"), nullptr);
    // The compilation looks for these values at the root. After the move it finds none there and
    // sets them to 0, which is also why the warning about missing random noise appears.
    EXPECT_DOUBLE_EQ(ch.eye()->rj, 0.0);
    EXPECT_DOUBLE_EQ(ch.eye()->dj, 0.0);
    EXPECT_DOUBLE_EQ(ch.eye()->v_rj, 0.0);
    EXPECT_TRUE(has_message(ch.root(), "INFO", "'chan' jitter and noise consolidated '"));
    EXPECT_TRUE(has_message(ch.root(), "WARNING",
                            " random noise was not specified; setting to default value '0'"));
    // Once gathered, nothing moves again.
    EXPECT_EQ(chan_jitternoise_consolidate(ch.root()), 1);
    // Still rj and dj alone: a second call answers 1 but must not gather twice.
    EXPECT_EQ(tree_value_count(tree_find_child(gathered, "jitter")), 2);
  }
  {
    // With gathering switched off, the entries stay at the root and reach the eye. The negative dn
    // is the exception and counts as 0.
    Chan ch("(rptr_jitternoise_off)", "(rj 0.01) (dj 0.02) (rn 0.003) (dn -1)");
    ASSERT_EQ(eye_params_compile(ch.root()), 1) << ch.abort();
    EXPECT_EQ(tree_find_child(ch.root(), "jitternoise"), nullptr);
    EXPECT_DOUBLE_EQ(ch.eye()->rj, 0.01);
    EXPECT_DOUBLE_EQ(ch.eye()->dj, 0.02);
    EXPECT_DOUBLE_EQ(ch.eye()->v_rj, 0.003);
    EXPECT_DOUBLE_EQ(ch.eye()->v_dj, 0.0);
    // Here 0 says that gathering is off; it is not a failure, since the compilation above returned
    // 1.
    EXPECT_EQ(chan_jitternoise_consolidate(ch.root()), 0);
    EXPECT_TRUE(has_message(ch.root(), "INFO", " non zero effective random jitter '0.01' set "));
    EXPECT_TRUE(has_message(ch.root(), "INFO", "  random noise set to '0.003'"));
  }
}

TEST(EyeParams, DistributionEntriesBecomeWeightTables) {
  // Gathering has to be off, or the entries would leave the root before the eye could read them.
  Chan ch("(rptr_jitternoise_off)",
          "(rj (Format Gaussian 0 1e-12)) (rn (Format Gaussian 0 1e-3))");
  ASSERT_EQ(eye_params_compile(ch.root()), 1) << ch.abort();
  EXPECT_NE(eye_rj_weights(ch.eye()), nullptr);
  EXPECT_NE(eye_rn_weights(ch.eye()), nullptr);
  // The table takes the place of the scalar, so the same jitter is not counted a second time.
  EXPECT_DOUBLE_EQ(ch.eye()->rj, 0.0);
  EXPECT_TRUE(has_message(ch.root(), "INFO", " rx jitter distrbution weight found in '"));

  // A plain positive number is a scalar, not a table.
  Chan scalar("(rptr_jitternoise_off)", "(rj 1e-12)");
  ASSERT_EQ(eye_params_compile(scalar.root()), 1) << scalar.abort();
  EXPECT_EQ(eye_rj_weights(scalar.eye()), nullptr);
}

TEST(EyeParams, SettingsReachTheEye) {
  // Many independent settings in one compilation, with a second source so that there is crosstalk
  // to evaluate. The negative trimber is there to be replaced by a default.
  Chan ch("(fixed_vm 0.05) (stat (hybrid)) (statxtalk) (trimber -1) (jbath_from_tj) "
          "(timejitrecord 300) (eye_resf 2)",
          "", 2);
  // Both histogram files must be declared before the compilation, because the "clk pdf" message is
  // given only when the two are present.
  file_declare(ch.root(), "clkpdf_wrt_abs_ref", "clkpdf_wrt_abs_ref.txt", "w", 0);
  file_declare(ch.root(), "clkpdf_wrt_ref", "clkpdf_wrt_ref.txt", "w", 0);
  ASSERT_EQ(eye_params_compile(ch.root()), 1) << ch.abort();
  eye_acc *eye = ch.eye();
  ASSERT_NE(eye, nullptr);
  EXPECT_EQ(eye->has_fixed_vm, 1);
  EXPECT_DOUBLE_EQ(eye->fixed_vm, 0.05);
  // Mode 0 marks a threshold given by fixed_vm, mode 1 one given by vm_offset; has_fixed_vm is 1
  // for either.
  EXPECT_EQ(eye->fixed_vm_mode, 0);
  EXPECT_EQ(eye->statxtalk, 1);
  EXPECT_EQ(eye_statxtalk_on(ch.root()), 1);
  EXPECT_NE(eye->stat_node.obj, nullptr);
  // A trimber of -1 cannot be used as an error rate, so 1e-8 takes its place.
  EXPECT_DOUBLE_EQ(eye->trimber, 1e-8);
  EXPECT_EQ(eye->jbath_from_tj, 1);
  EXPECT_NE(eye->timejit_rec, nullptr);
  // The window resolution factor 2 times 32 samples per bit.
  EXPECT_EQ(eye->bitp_resample_size, 64);
  EXPECT_EQ(eye->clkpdf_on, 1);
  // The statistical pulse tables: the impulse and the per-source rows.
  EXPECT_NE(eye->narpul.obj, nullptr);
  EXPECT_NE(eye->bitpmx.obj, nullptr);
  EXPECT_NE(eye->trtfmx.obj, nullptr);
  EXPECT_NE(eye->delmx.obj, nullptr);
  EXPECT_NE(eye->pammx.obj, nullptr);
  EXPECT_TRUE(has_message(ch.root(), "WARNING",
                          "channel 'chan' is set up with user defined vm '0.05'"));
  EXPECT_TRUE(has_message(ch.root(), "INFO", " xtalk will be evaluated statistically"));
  EXPECT_TRUE(has_message(ch.root(), "INFO", "clk pdf will be ouput"));
  EXPECT_TRUE(has_message(ch.root(), "INFO", " Eye window resolution factor set to '2' "));

  // The same fields the other way round: an offset instead of a fixed threshold, clock histograms
  // switched off, and no statistical crosstalk.
  Chan offset("(vm_offset 0.01) (donot_output_clkpdf)");
  ASSERT_EQ(eye_params_compile(offset.root()), 1) << offset.abort();
  EXPECT_EQ(offset.eye()->has_fixed_vm, 1);
  EXPECT_EQ(offset.eye()->fixed_vm_mode, 1);
  EXPECT_EQ(offset.eye()->clkpdf_on, 0);
  EXPECT_EQ(eye_statxtalk_on(offset.root()), 0);

  // A threshold that is not a finite number counts as missing.
  Chan bad("(fixed_vm nan) (vm_offset 0.02)");
  ASSERT_EQ(eye_params_compile(bad.root()), 1) << bad.abort();
  EXPECT_EQ(bad.eye()->fixed_vm_mode, 1);
  EXPECT_DOUBLE_EQ(bad.eye()->fixed_vm, 0.02);
  // Without both clock-histogram files the histograms still count, unannounced.
  EXPECT_EQ(bad.eye()->clkpdf_on, 1);
  EXPECT_FALSE(has_message(bad.root(), "INFO", "clk pdf will be ouput"));
}

TEST(EyeParams, ProbeAllEyesMakesTheOtherThreeEyes) {
  Chan ch("(probealleyes)");
  ASSERT_EQ(eye_params_compile(ch.root()), 1) << ch.abort();
  // There are four eyes in all: one at the output and one at the input of the channel's head, and
  // the same pair at the transmitter in slot 0.
  chan_state *s = ch.state();
  EXPECT_NE(s->head.eye, nullptr);
  EXPECT_NE(s->head.input_eye, nullptr);
  // Slot 0 must be filled before its head is read on the next lines.
  ASSERT_NE(s->tx[0], nullptr);
  EXPECT_NE(s->tx[0]->head.eye, nullptr);
  EXPECT_NE(s->tx[0]->head.input_eye, nullptr);
  EXPECT_EQ(s->head.eye->spb, 32);
  // Recompiling replaces all four.
  ASSERT_EQ(eye_params_compile(ch.root()), 1) << ch.abort();
  EXPECT_NE(s->tx[0]->head.eye, nullptr);

  // Without the directive the main eye is made alone, and the other eye pointers stay null.
  Chan plain("");
  ASSERT_EQ(eye_params_compile(plain.root()), 1);
  EXPECT_EQ(plain.state()->head.input_eye, nullptr);
  EXPECT_EQ(plain.state()->tx[0]->head.eye, nullptr);
}

TEST(EyeParams, SecondCompilationIsQuietAndRestartsTheEye) {
  Chan ch("(measdelay 1e-8) (fixed_vm 0.1)", "(dj 0.01)");
  ASSERT_EQ(eye_params_compile(ch.root()), 1) << ch.abort();
  eye_acc *eye = ch.eye();
  ASSERT_NE(eye, nullptr);
  // Alternating bits at -0.4 and 0.4, 32 samples each. The 20000 samples reach well past the
  // measure delay of 1e-8 s, which is 3200 samples, so some measurements are bound to be taken.
  for (int64_t i = 0; i < 20000; ++i) eye_add_next(eye, (i / 32) % 2 ? 0.4 : -0.4);
  EXPECT_GT(eye->meas_count, 0);
  // Both logs are copied before the second compilation; that they are equal afterwards shows that
  // nothing was reported twice.
  const std::string info = messages(ch.root(), "INFO");
  const std::string warning = messages(ch.root(), "WARNING");

  ASSERT_EQ(eye_params_compile(ch.root()), 1) << ch.abort();
  // The eye is fetched again here, since the pointer from the first compilation may be stale.
  ASSERT_NE(ch.eye(), nullptr);
  // The measurements are gone, but the settings are applied anew: the fixed threshold must be
  // present again.
  EXPECT_EQ(ch.eye()->meas_count, 0);
  EXPECT_EQ(ch.eye()->has_first, 0);
  EXPECT_EQ(ch.eye()->has_fixed_vm, 1);
  EXPECT_EQ(messages(ch.root(), "INFO"), info);
  EXPECT_EQ(messages(ch.root(), "WARNING"), warning);
}

TEST(EyeParams, WithoutChannelStateOrEyeTheCompilationAborts) {
  RunDir dir;
  // This tree never goes through chan_compile and so has no channel state. The log is still set
  // up, because the ABORT has to be recorded somewhere.
  Tree tree = engine_test::parse("(chan (options (controls)))");
  files_setup_default(tree.get(), "chan.log");
  EXPECT_EQ(eye_params_compile(tree.get()), 0);
  EXPECT_TRUE(has_message(tree.get(), "ABORT", "unable to allocate memory for eye"));
  EXPECT_EQ(eye_params_compile(nullptr), 0);

  // A resolution beyond what an eye can hold.
  Chan ch("(vres 1000000000000)");
  EXPECT_EQ(eye_params_compile(ch.root()), 0);
  EXPECT_TRUE(has_message(ch.root(), "ABORT", "unable to allocate memory for eye"));
}

}  // namespace
