/*
 * Drives the CTLE model through its entry points and checks what it leaves in the caller's
 * buffers. A synthetic channel and a parameter string go through ctle_ami_init. In statistical
 * mode that call equalises the impulse in place and gives a null handle; in GetWave mode it leaves
 * the impulse alone and gives a handle for ctle_ami_getwave. That handle carries history from call
 * to call, so tests comparing two runs open a separate one for each. The adaptation tests reach
 * into the state behind the handle, load a definition file, and step the filter directly or
 * through a planted sampler.
 */
#include "models/ctle_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/file_text.h"
#include "common/korvex_tables.h"
#include "common/owned.h"
#include "common/scratch_dir.h"
#include "foundation/tree_find.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_checked.h"
#include "numerics/tlmx_text.h"

namespace {

using korvex_test::ScratchDir;
using korvex_test::take;

// With 16 samples of 10 ps each, one UI is 160 ps. The 1 ns meas_delay used further down is
// therefore 100 samples, or 6.25 UI.
constexpr int kSpb = 16;
constexpr double kDt = 1e-11;
constexpr double kBitTime = kSpb * kDt;
constexpr int kRows = 400;
constexpr double kInf = std::numeric_limits<double>::infinity();

// A decaying channel impulse with a little crosstalk beside it.
std::vector<double> channel(int columns = 1) {
  // Column-major layout: column c starts at c * kRows, and its impulse is scaled by 1 / (c + 1),
  // so the first crosstalk column is half the main one.
  std::vector<double> h(size_t(kRows) * columns);
  for (int c = 0; c < columns; ++c)
    for (int i = 0; i < kRows; ++i)
      h[size_t(c) * kRows + i] = i < 5 ? 0.0 : std::exp(-0.05 * (i - 5)) / (c + 1.0);
  return h;
}

// A waveform of alternating runs of one to four UIs.
std::vector<double> nrz(int64_t n) {
  std::vector<double> w(static_cast<size_t>(n));
  // Runs last 1, 2, 3, 4, 1, ... UI with the sign flipping between them. Four runs make 10 UI and
  // an even number of flips, so the pattern repeats exactly every 160 samples and always restarts
  // at +1.
  int level = 1, left = kSpb, run = 1;
  for (auto &x : w) {
    x = level;
    if (--left == 0) {
      level = -level;
      run = run % 4 + 1;
      left = run * kSpb;
    }
  }
  return w;
}

// The extra text lands beside the pcix3spec2 list, directly inside the ctle section. The f0 of 2e9
// matches the second entry of the f0 list in kDefinition, which the adaptation tests rely on.
std::string ctle_params(const std::string &extra, double dbl = 4) {
  return "(ctle (pcix3spec2 (dbl " + std::to_string(dbl) + ") (f0 2e9) (f2 8e9)) " + extra + ")";
}

// One initialisation: its result, the handle and the message.
struct Init {
  // Starts at a value that no test accepts, so a result that was not stored cannot pass for
  // success or refusal.
  int result = -1;
  void *handle = nullptr;
  std::string msg;
  // The impulse must hold kRows * columns values. The model is told the number of aggressors,
  // which is one less than the columns because the first column is the main channel.
  Init(std::vector<double> &impulse, const std::string &params, int columns = 1, double dt = kDt,
       double bit_time = kBitTime) {
    char *text = nullptr;
    result = ctle_ami_init(impulse.data(), kRows, columns - 1, dt, bit_time, params.c_str(),
                           nullptr, &handle, &text);
    msg = take(text);
  }
  // Runs in statistical mode as well, where the handle is still null, so closing a null handle has
  // to be harmless. Copying is deleted because two copies would close the same handle.
  ~Init() { ctle_ami_close(handle); }
  Init(const Init &) = delete;
  Init &operator=(const Init &) = delete;
  // The state belongs to the handle, so the pointer must not be used after this Init is destroyed.
  ctle_state *state() const { return ctle_state_from_handle(handle); }
};

// A failed ASSERT here returns from this helper only, and the calling test goes on. The size check
// comes first so that the loop cannot index past the shorter vector.
void expect_near_all(const std::vector<double> &a, const std::vector<double> &b, double tol) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], tol) << "sample " << i;
}

// Filters the wave in calls of the given sizes (the last one repeated) through a state.
std::vector<double> filter_in_calls(void *handle, std::vector<double> wave,
                                    const std::vector<int64_t> &sizes) {
  int64_t start = 0;
  for (size_t k = 0; start < int64_t(wave.size()); ++k) {
    // Past the end of the list the last size is reused, and the final call is cut to what is left:
    // sizes {50, 400} over 1200 samples give calls of 50, 400, 400 and 350. The list must not be
    // empty, and its last size must be positive or the loop would not end.
    const int64_t n =
        std::min<int64_t>(sizes[std::min(k, sizes.size() - 1)], int64_t(wave.size()) - start);
    // Filtering happens in place. The wave was taken by value, so the caller's input survives for
    // later comparison.
    EXPECT_EQ(ctle_ami_getwave(wave.data() + start, n, nullptr, nullptr, handle), 1);
    start += n;
  }
  return wave;
}

TEST(CtleModel, InitRefusesBadInput) {
  // The sample interval must be a positive number strictly below a finite bit time; an interval
  // equal to the bit time is already refused. The row count of 2^40 goes with a buffer of only 400
  // values, so the refusal has to come before any sample is read.
  struct Case {
    double dt, bit_time;
    int64_t rows, aggressors;
    bool null_impulse;
  } cases[] = {
      {kDt, kBitTime, kRows, 0, true},           {0, kBitTime, kRows, 0, false},
      {-kDt, kBitTime, kRows, 0, false},         {kBitTime, kBitTime, kRows, 0, false},
      {2 * kBitTime, kBitTime, kRows, 0, false}, {kDt, kInf, kRows, 0, false},
      {std::nan(""), kBitTime, kRows, 0, false}, {kDt, kBitTime, 0, 0, false},
      {kDt, kBitTime, kRows, -1, false},         {kDt, kBitTime, int64_t{1} << 40, 0, false},
  };
  for (const Case &c : cases) {
    std::vector<double> h = channel();
    const std::vector<double> before = h;
    void *handle = nullptr;
    // The parameters ask for GetWave mode, which would otherwise yield a handle, so the null
    // handle below really shows the refusal. The last argument shows that a caller may decline the
    // message.
    EXPECT_EQ(ctle_ami_init(c.null_impulse ? nullptr : h.data(), c.rows, c.aggressors, c.dt,
                            c.bit_time, "(ctle (usegetwave 1))", nullptr, &handle, nullptr),
              0)
        << c.dt << " " << c.bit_time << " " << c.rows;
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(h, before);
  }
}

// Without filter keywords the CTLE is flat; "use_tdflt" 1 makes its impulse the unit sample.
TEST(CtleModel, FlatFilterWithUnitImpulseLeavesTheImpulse) {
  std::vector<double> h = channel(2);
  const std::vector<double> before = h;
  // Convolution with a unit sample gives back the input up to rounding, hence a tolerance instead
  // of exact equality. The handle stays null because nothing in the parameters asks for GetWave.
  Init init(h, "(ctle (use_tdflt 1))", 2);
  ASSERT_EQ(init.result, 1);
  EXPECT_EQ(init.handle, nullptr);
  expect_near_all(h, before, 1e-12);
}

TEST(CtleModel, StatisticalModeEqualisesEveryColumnAndWritesTheMatrices) {
  ScratchDir dir;
  const std::string in = dir.file("in.txt"), out = dir.file("out.txt"), td = dir.file("td.txt");
  std::vector<double> h = channel(2);
  const std::vector<double> before = h;
  Init init(h, ctle_params("(impin " + in + ") (impout " + out + ") (td_filter_out " + td + ")"),
            2);
  ASSERT_EQ(init.result, 1);
  EXPECT_EQ(init.handle, nullptr);
  for (int c = 0; c < 2; ++c) {
    // Summing absolute differences for each column separately keeps a change in the main channel
    // from hiding a crosstalk column that was skipped.
    double change = 0;
    for (int i = 0; i < kRows; ++i) change += std::fabs(h[c * kRows + i] - before[c * kRows + i]);
    EXPECT_GT(change, 1e-3) << "column " << c;
  }
  korvex_test::Released<tlmx> written(tlmx_read_file(out.c_str(), 0));
  ASSERT_NE(written.get(), nullptr);
  ASSERT_EQ(written.get()->rows, kRows);
  ASSERT_EQ(written.get()->cols, 2);
  // Compares the file with the equalised impulse, so impout must be written after filtering. The
  // relative term allows for digits lost in text, and the absolute term covers samples close to
  // zero, where a relative bound would vanish.
  for (int i = 0; i < kRows; ++i)
    EXPECT_NEAR(tlmx_at(written.get(), i, 1), h[kRows + i], 1e-5 * std::fabs(h[kRows + i]) + 1e-12);
  EXPECT_TRUE(std::filesystem::exists(in));
  EXPECT_TRUE(std::filesystem::exists(td));
}

TEST(CtleModel, FilterDumpsAreWritten) {
  ScratchDir dir;
  const std::string magph = dir.file("magph.txt"), freq = dir.file("freq.txt"),
                    dta = dir.file("tdflt.txt");
  std::vector<double> h = channel();
  Init init(
      h, ctle_params("(magphout " + magph + ") (fout " + freq + ") (debug_tdflt_dta " + dta + ")"));
  ASSERT_EQ(init.result, 1);
  korvex_test::Released<tlmx> polar(tlmx_read_file(magph.c_str(), 0));
  korvex_test::Released<tlmx> table(tlmx_read_file(freq.c_str(), 0));
  ASSERT_NE(polar.get(), nullptr);
  ASSERT_NE(table.get(), nullptr);
  ASSERT_EQ(polar.get()->cols, 3);
  // Cross-checks the two dumps: column 1 of magphout must be the magnitude of the complex value
  // whose parts are in columns 1 and 2 of fout.
  for (int i = 0; i < table.get()->rows; ++i)
    EXPECT_NEAR(tlmx_at(polar.get(), i, 1),
                std::hypot(tlmx_at(table.get(), i, 1), tlmx_at(table.get(), i, 2)), 1e-5)
        << i;
  const std::string text = korvex_test::read_text(dta);
  for (const char *part : {"tdflt_dta", "num", "den", "ref_dt"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
}

TEST(CtleModel, FilterBuildAbortGivesTheLogAsMessage) {
  std::vector<double> h = channel();
  const std::vector<double> before = h;
  // This failure arises while the filter is being built, later than the argument checks, yet it
  // must still leave the impulse as it was and give no handle.
  Init init(h, "(ctle (usegetwave 1) (csvfilt (file /nonexistent/ctle.csv)))");
  EXPECT_EQ(init.result, 0);
  EXPECT_EQ(init.handle, nullptr);
  EXPECT_NE(init.msg.find("Unable to process csv file '/nonexistent/ctle.csv'"), std::string::npos)
      << init.msg;
  EXPECT_EQ(h, before);
}

TEST(CtleModel, CdrOffInAnyCaseKeepsStatisticalMode) {
  std::vector<double> reference = channel();
  // Equalises reference in place. The runs with the CDR off do the same arithmetic, so they are
  // compared exactly.
  Init plain(reference, ctle_params(""));
  for (const char *mode : {"off", "OFF", "Off"}) {
    std::vector<double> h = channel();
    Init init(h, ctle_params(std::string("(cdr ") + mode + ")"));
    EXPECT_EQ(init.result, 1) << mode;
    EXPECT_EQ(init.handle, nullptr) << mode;
    EXPECT_EQ(h, reference) << mode;
  }
  // Either keyword alone is enough to switch to GetWave mode. The impulse must then stay
  // untouched, since the filtering is left to the waveform calls.
  for (const char *extra : {"(usegetwave 1)", "(cdr on)"}) {
    std::vector<double> h = channel();
    const std::vector<double> before = h;
    Init init(h, ctle_params(extra));
    EXPECT_EQ(init.result, 1) << extra;
    EXPECT_NE(init.state(), nullptr) << extra;
    EXPECT_EQ(h, before) << extra;
  }
}

TEST(CtleModel, GetWaveInBlocksOfAnySizeFiltersLikeOneBlock) {
  std::vector<double> h = channel();
  Init whole(h, ctle_params("(usegetwave 1)"));
  Init parts(h, ctle_params("(usegetwave 1)"));
  const std::vector<double> wave = nrz(3000);
  const std::vector<double> one = filter_in_calls(whole.handle, wave, {3000});
  // The calls take 7, 50, 1, 1200, 1200 and finally 542 samples. They cover blocks shorter than
  // one UI and a long block after very short ones, so the history kept in the state has to bridge
  // every cut.
  const std::vector<double> many = filter_in_calls(parts.handle, wave, {7, 50, 1, 1200});
  expect_near_all(many, one, 1e-9);
  // Guards against a filter that passes the wave through, for which both runs would agree
  // trivially.
  double change = 0;
  for (size_t i = 0; i < wave.size(); ++i) change += std::fabs(one[i] - wave[i]);
  EXPECT_GT(change, 1.0);
}

TEST(CtleModel, GetWaveWithoutStateOrWaveOrWithCtleOff) {
  std::vector<double> wave = nrz(100);
  const std::vector<double> before = wave;
  // Each of these calls reports success and changes nothing: no handle, no wave, or a filter that
  // is switched off.
  EXPECT_EQ(ctle_ami_getwave(wave.data(), 100, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(wave, before);
  std::vector<double> h = channel();
  Init init(h, ctle_params("(usegetwave 1) (ctle_off 1)"));
  EXPECT_EQ(ctle_ami_getwave(nullptr, 100, nullptr, nullptr, init.handle), 1);
  EXPECT_EQ(ctle_ami_getwave(wave.data(), 100, nullptr, nullptr, init.handle), 1);
  EXPECT_EQ(wave, before);
  // A handle holding another record is no state.
  korvex_test::Released<tlmx> other(tlmx_new(1, 1, 0, nullptr));
  EXPECT_EQ(ctle_ami_getwave(wave.data(), 100, nullptr, nullptr, other.get()), 1);
  EXPECT_EQ(ctle_ami_close(other.get()), 1);
}

TEST(CtleModel, CdrClockTimesEndWithMinusOne) {
  std::vector<double> h = channel();
  // The CDR measures its input range over 10 UI after 1 ns before it places ticks.
  Init init(h, ctle_params("(cdr on) (ctle_off 1) (meas_delay 1e-9) (vmeas_det_bits 10)"));
  ASSERT_NE(init.state(), nullptr);
  // The warm-up of 100 UI comfortably covers the 6.25 UI delay and the 10 UI of measurement, so
  // the blocks that follow can expect ticks from the start.
  std::vector<double> wave = nrz(100 * kSpb);
  // The fill value -7 is neither a clock time nor the -1 terminator, so any entry the model did
  // not write can be recognised.
  std::vector<double> clocks(wave.size(), -7.0);
  ASSERT_EQ(
      ctle_ami_getwave(wave.data(), int64_t(wave.size()), clocks.data(), nullptr, init.handle), 1);
  // Blocks of 2.5 UI: two or three ticks each, one UI apart, then -1.
  double previous = 0;
  for (int block = 0; block < 8; ++block) {
    std::vector<double> samples = nrz(5 * kSpb / 2);
    std::vector<double> times(samples.size(), -7.0);
    ASSERT_EQ(ctle_ami_getwave(samples.data(), int64_t(samples.size()), times.data(), nullptr,
                               init.handle),
              1);
    size_t ticks = 0;
    // Clock times are positive, so the scan stops at the -1 terminator.
    while (times[ticks] > 0) {
      // The previous tick is kept across blocks, so the spacing is also checked over call
      // boundaries; clock times must therefore count from the start of the stream, not of the
      // call. Zero means that no tick has been seen yet. The tolerance of an eighth of a UI is two
      // samples.
      if (previous > 0) {
        EXPECT_NEAR(times[ticks] - previous, kBitTime, kBitTime / 8);
      }
      previous = times[ticks++];
    }
    EXPECT_GE(ticks, 2u) << block;
    EXPECT_LE(ticks, 3u) << block;
    EXPECT_EQ(times[ticks], -1.0) << block;
    // Only the ticks and one terminator may be written; the rest of the caller's array must stay
    // as it was.
    for (size_t k = ticks + 1; k < times.size(); ++k) EXPECT_EQ(times[k], -7.0);
  }
  // One-sample blocks: one without a tick leaves its clock time alone.
  bool untouched = false;
  // With about one tick per 16 samples, a call without a tick must turn up within one UI. If a
  // tick does fall in a one-sample call, its time takes the only entry and there is no room for a
  // terminator.
  for (int k = 0; k < kSpb && !untouched; ++k) {
    double sample = 1.0, clock = -7.0;
    ASSERT_EQ(ctle_ami_getwave(&sample, 1, &clock, nullptr, init.handle), 1);
    untouched = clock == -7.0;
    if (!untouched) {
      EXPECT_GT(clock, 0);
    }
  }
  EXPECT_TRUE(untouched);
}

// The DFE section as clock recovery; its CDR measures its input range over 10 UI after 1 ns.
constexpr char kDfe[] = "(cdr dfe) (ctle_off 1) (meas_delay 1e-9) (vmeas_det_bits 10) ";

TEST(CtleModel, DfeSectionGivesClockTimesDecisionStatesAndItsReply) {
  std::vector<double> h = channel();
  Init init(h, ctle_params(std::string(kDfe) + "(dfe_return_state 1)"));
  ASSERT_NE(init.state(), nullptr);
  ASSERT_NE(init.state()->dfe, nullptr);
  std::vector<double> wave = nrz(100 * kSpb);
  std::vector<double> clocks(wave.size(), -7.0);
  std::string request = "(tx (tapincdec (-1 0) (0 0) (1 1)))";
  // The pointer works in both directions: it enters pointing at the request text and comes back
  // pointing at the model's reply.
  char *io = request.data();
  ASSERT_EQ(ctle_ami_getwave(wave.data(), int64_t(wave.size()), clocks.data(), &io, init.handle),
            1);
  size_t ticks = 0;
  while (clocks[ticks] > 0) ++ticks;
  // The delay and measurement use up 16.25 of the 100 UI, which leaves about 83 possible ticks.
  // The bound of 70 leaves some room for settling.
  EXPECT_GT(ticks, 70u);
  EXPECT_EQ(clocks[ticks], -1.0);
  // In the second half of the wave the samples have been replaced by decisions, which are exactly
  // plus or minus 0.5, so no tolerance is needed.
  for (size_t j = wave.size() / 2; j < wave.size(); ++j) ASSERT_EQ(std::fabs(wave[j]), 0.5) << j;
  // No train file: the first reply already says training is done.
  ASSERT_NE(io, nullptr);
  const std::string reply = io;
  // Finding the text at position 0 makes this a prefix check. The value reported for tap -1 is
  // left open, while the next check requires taps 0 and 1 to be 0.
  EXPECT_EQ(reply.rfind("(ctle (tapincdec (-1 ", 0), 0u) << reply;
  EXPECT_NE(reply.find("(0 0 ) (1 0 ) ) (train_done 1 ) )"), std::string::npos) << reply;
}

TEST(CtleModel, DfeOffAndClockTimesOffKeepTheirOutputs) {
  std::vector<double> h = channel();
  Init init(
      h, ctle_params(std::string(kDfe) + "(dfe_return_state 1) (dfe_off 1) (clock_times_off 1)"));
  ASSERT_NE(init.state(), nullptr);
  std::vector<double> wave = nrz(100 * kSpb);
  const std::vector<double> before = wave;
  std::vector<double> clocks(wave.size(), -7.0);
  ASSERT_EQ(
      ctle_ami_getwave(wave.data(), int64_t(wave.size()), clocks.data(), nullptr, init.handle), 1);
  EXPECT_EQ(wave, before);
  // With clock times off not even the -1 terminator is written.
  EXPECT_EQ(clocks, std::vector<double>(wave.size(), -7.0));
}

// --- adaptation over the definition file ---

constexpr char kDefinition[] =
    "(ctle | an IBIS-AMI definition\n"
    "  (Model_Specific\n"
    "    (f0 (Usage In) (Type Float) (Format List 1e9 2e9 3e9))\n"
    "    (dbl (Usage In) (Type Float) (Format Range 0 0 15))))\n";

// A state in GetWave mode with the definition file loaded.
struct Adaptive {
  // Declared first so that it is destroyed last: the state is closed before the directory holding
  // its definition file goes away.
  ScratchDir dir;
  std::vector<double> h = channel();
  // Built in the constructor body because the definition file must be written first; Init cannot
  // be copied or assigned, hence the pointer.
  std::unique_ptr<Init> init;
  Adaptive(double dbl, const std::string &extra = "") {
    const std::string path = dir.write("ctle.ami", kDefinition);
    init = std::make_unique<Init>(
        h, ctle_params("(usegetwave 1) (amidef " + path + ") " + extra, dbl));
  }
  ctle_state *state() const { return init->state(); }
};

// Column 1 of the filter table holds the impulse values, which makes it a compact fingerprint of
// the current filter.
std::vector<double> filter_values(ctle_state *s) {
  std::vector<double> v;
  for (int64_t i = 0; i < tlmx_row_count(s->filter_table); ++i)
    v.push_back(tlmx_at(s->filter_table, i, 1));
  return v;
}

TEST(CtleModel, DefinitionTablesAndIndices) {
  Adaptive a(4);
  ctle_state *s = a.state();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(ctle_amidef_load(s), 1);
  EXPECT_EQ(tlmx_row_count(s->f0_table), 3);
  EXPECT_EQ(tlmx_row_count(s->dbl_table), kCtleTablePoints);
  // Indices count from 0: 2e9 is the second entry of the f0 list, and the dbl range from 0 to 15
  // is tabulated in steps of 1, so dbl 4 sits at index 4.
  EXPECT_EQ(s->f0_index, 1);
  EXPECT_EQ(s->dbl_index, 4);
  EXPECT_EQ(s->f0_held, 1);
  // The node points into the state's own parameter tree, so a new value stored there is what the
  // next filter build reads.
  EXPECT_EQ(s->f0_node, tree_find(s->params, "f0"));
}

TEST(CtleModel, DecisionMovesDblAndRebuildsTheFilter) {
  Adaptive a(4);
  ctle_state *s = a.state();
  ASSERT_EQ(ctle_amidef_load(s), 1);
  const std::vector<double> before = filter_values(s);
  // Only the sign of the decision counts: 3 moves dbl up a single entry, from 4 to 5. Below, -1
  // moves it back to 4, and 0 moves nothing and returns 0.
  EXPECT_EQ(ctle_adapt_step(s, 3), 1);
  EXPECT_EQ(s->dbl_index, 5);
  EXPECT_EQ(s->f0_index, 1);
  EXPECT_EQ(s->at_limit, 0);
  EXPECT_STREQ(tree_value_text(s->dbl_node), "5");
  // The parameters spelled this value 2e9, so the node text has been rewritten from the number
  // although f0 itself did not move.
  EXPECT_STREQ(tree_value_text(s->f0_node), "2e+09");
  // The rebuilt impulse is the one an initialisation at dbl 5 makes.
  Adaptive at5(5);
  const std::vector<double> after = filter_values(s);
  expect_near_all(after, filter_values(at5.state()), 1e-12);
  EXPECT_NE(after, before);
  EXPECT_EQ(ctle_adapt_step(s, -1), 1);
  EXPECT_EQ(s->dbl_index, 4);
  EXPECT_EQ(ctle_adapt_step(s, 0), 0);
}

TEST(CtleModel, DecisionAtTheLastEntryWithF0HeldMovesNothing) {
  Adaptive a(15);
  ctle_state *s = a.state();
  ASSERT_EQ(ctle_amidef_load(s), 1);
  ASSERT_EQ(s->dbl_index, 15);
  const std::vector<double> before = filter_values(s);
  // With dbl at its last entry and f0 held there is nowhere to go: the step returns 0, raises
  // at_limit and leaves the filter as it was.
  EXPECT_EQ(ctle_adapt_step(s, 1), 0);
  EXPECT_EQ(s->at_limit, 1);
  EXPECT_EQ(s->dbl_index, 15);
  EXPECT_EQ(filter_values(s), before);
  // With f0 free, f0 still moves up a row.
  s->f0_held = 0;
  // The upward step now takes f0 from index 1 to 2, and the successful move clears at_limit.
  EXPECT_EQ(ctle_adapt_step(s, 1), 1);
  EXPECT_EQ(s->f0_index, 2);
  EXPECT_EQ(s->at_limit, 0);
}

TEST(CtleModel, MissingDefinitionMovesNothing) {
  // One impulse can serve several initialisations here because GetWave mode does not modify it.
  std::vector<double> h = channel();
  for (const char *extra : {"", "(amidef /nonexistent/ctle.ami)"}) {
    Init init(h, ctle_params(std::string("(usegetwave 1) ") + extra));
    ctle_state *s = init.state();
    EXPECT_EQ(ctle_amidef_load(s), 0);
    EXPECT_EQ(ctle_adapt_step(s, 1), 0);
    EXPECT_EQ(s->at_limit, 1);
  }
  ScratchDir dir;
  const std::string path = dir.write("f0only.ami", "(ctle (f0 (Format List 1e9 2e9)))");
  Init init(h, ctle_params("(usegetwave 1) (amidef " + path + ")"));
  EXPECT_EQ(ctle_amidef_load(init.state()), 0);
  // Loading is all or nothing: without a dbl entry the f0 table is not kept either.
  EXPECT_EQ(init.state()->f0_table, nullptr);
}

// A sampler that decides +1 at one given output sample and 0 at all others.
struct OneDecision {
  int64_t seen = 0;
  // The counter is raised before it is compared, so samples count from 1 and the default of 0
  // never matches. A default-constructed object therefore never decides.
  int64_t at = 0;
  // Static with an untyped self so that it fits the state's sampler_step pointer; the sample value
  // is ignored.
  static int32_t step(void *self, double) {
    auto *s = static_cast<OneDecision *>(self);
    return ++s->seen == s->at ? 1 : 0;
  }
};

// A decision in a call whose chunk is longer than any before it: every output after the decision
// is the new filter's and every one before it the old filter's, each filtered once.
TEST(CtleModel, DecisionInALongerLaterChunkFiltersEverySampleOnce) {
  struct Case {
    std::vector<int64_t> sizes;
    int64_t decision;  // output sample (from 1) at which the sampler decides
    double factor;     // adapt_freq_factor
  } cases[] = {
      {{50, 400}, 110, 0},   // second call longer than the first: the window grows
      {{400}, 30, 0},        // one chunk
      {{50, 400}, 300, 5},   // chunks of 5 UI
      {{1, 3, 1000}, 2, 0},  // decision in a call of one sample
  };
  for (const Case &c : cases) {
    Adaptive a(4);
    ctle_state *s = a.state();
    ASSERT_EQ(ctle_amidef_load(s), 1);
    // The factor is a chunk length in UI: 5 gives 5 * 16 = 80 samples, while 0 takes each call as
    // one chunk.
    s->adapt_freq_factor = c.factor;
    OneDecision sampler;
    sampler.at = c.decision;
    s->sampler = &sampler;
    s->sampler_step = OneDecision::step;
    const std::vector<double> wave = nrz(1200);
    const std::vector<double> got = filter_in_calls(a.init->handle, wave, c.sizes);
    EXPECT_EQ(s->dbl_index, 5);
    EXPECT_NEAR(s->elapsed, 1200 * kDt, 1e-15);
    // Both references run one fixed filter over the whole wave. Matching the second one right
    // after the decision requires the rebuilt filter to be applied to input from before the
    // decision too, not to start from silence.
    Adaptive old_filter(4), new_filter(5);
    const std::vector<double> before = filter_in_calls(old_filter.init->handle, wave, {1200});
    const std::vector<double> after = filter_in_calls(new_filter.init->handle, wave, {1200});
    // The decision is counted from 1 and j from 0, so the deciding sample itself still comes from
    // the old filter. For decision 110, j = 109 is the last old output and j = 110 the first new
    // one.
    for (size_t j = 0; j < wave.size(); ++j)
      ASSERT_NEAR(got[j], int64_t(j) < c.decision ? before[j] : after[j], 1e-9)
          << "sample " << j << " decision " << c.decision;
    // The sampler is a local of this test and is destroyed before the state is closed, so the
    // state must let go of it first.
    s->sampler = nullptr;
    s->sampler_step = nullptr;
  }
}

// Elapsed time grows by one sample interval per sample, however the stream is cut into calls
// and chunks.
TEST(CtleModel, ElapsedCountsEverySampleWhateverTheCuts) {
  // Built by repeated addition instead of 1200 * kDt because the comparison below is exact, and
  // the two can differ in their last bits.
  double expected = 0;
  for (int i = 0; i < 1200; ++i) expected += kDt;
  const std::vector<int64_t> cuts[] = {{1200}, {7, 13, 1000}, {50, 400}};
  for (const std::vector<int64_t> &sizes : cuts) {
    Adaptive a(4);
    ctle_state *s = a.state();
    OneDecision never;
    s->sampler = &never;
    s->sampler_step = OneDecision::step;
    // Chunks of 3 * 16 = 48 samples, so the longer calls are also cut internally at places
    // unrelated to the call sizes.
    s->adapt_freq_factor = 3;
    filter_in_calls(a.init->handle, nrz(1200), sizes);
    EXPECT_EQ(s->elapsed, expected) << sizes.size();
    s->sampler = nullptr;
    s->sampler_step = nullptr;
  }
}

// The whole road: "adapt_on" with an "adapt" list makes the CDR-driven sampler, whose decisions
// move dbl along the definition's list while f0 stays held.
TEST(CtleModel, AdaptOnMovesDblOnTheSamplersDecisions) {
  ScratchDir dir;
  const std::string path = dir.write("ctle.ami", kDefinition);
  std::vector<double> h = channel();
  // The notice is printed during initialisation, so the capture has to begin before Init is built.
  testing::internal::CaptureStdout();
  Init init(h, ctle_params("(adapt_on 1) (amidef " + path +
                           ") (adapt (adapt_cyc_latency_transitions 4) (meas_delay 1e-9) "
                           "(vmeas_det_bits 10))"));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("\n\n didurectwf: adaptation of ctle turned on\n\n"), std::string::npos);
  ctle_state *s = init.state();
  ASSERT_NE(s, nullptr);
  // Here initialisation itself has made the sampler and loaded the definition tables; no separate
  // ctle_amidef_load call is needed.
  ASSERT_NE(s->sampler, nullptr);
  ASSERT_NE(s->dbl_table, nullptr);
  // A block of 400 UI is exactly 40 periods of the pattern, so repeated blocks join into one
  // unbroken stream of 20000 UI.
  std::vector<double> wave = nrz(400 * kSpb);
  int moves = 0;
  int32_t last = s->dbl_index;
  for (int block = 0; block < 50; ++block) {
    std::vector<double> samples = wave;
    ASSERT_EQ(
        ctle_ami_getwave(samples.data(), int64_t(samples.size()), nullptr, nullptr, init.handle),
        1);
    // Counts blocks that end on a different entry from the one before; a move up and back within
    // one block does not show.
    moves += s->dbl_index != last;
    last = s->dbl_index;
  }
  EXPECT_GT(moves, 0);
  EXPECT_EQ(s->f0_index, 1);
  // The parameter text and the table index must name the same value after all the moves.
  EXPECT_DOUBLE_EQ(tree_value_number(s->dbl_node), tlmx_at(s->dbl_table, s->dbl_index));
}

TEST(CtleModel, AdaptBlockLength) {
  std::vector<double> h = channel();
  Init init(h, ctle_params("(usegetwave 1)"));
  ctle_state *s = init.state();
  struct Case {
    double factor;
    int64_t n, expected;
  } cases[] = {{0, 100, 100}, {2, 100, 2 * kSpb}, {10, 100, 100}, {-3, 100, 100}, {1e30, 100, 100}};
  for (const Case &c : cases) {
    s->adapt_freq_factor = c.factor;
    EXPECT_EQ(ctle_adapt_block_len(s, c.n), c.expected) << c.factor;
  }
  EXPECT_EQ(ctle_adapt_block_len(nullptr, 100), 0);
}

}  // namespace
