/*
 * Checks how a source's impulse response files become the response used for simulation, from
 * reading the files to the finished table. The tests build a small channel from a text
 * description, add controls or extra items, then call a loader and compare the tables, list items
 * and messages it leaves behind. imp_source_load is the whole path. The later tests call its
 * stages directly: loading a tx/rx pair, loading an rx alone, forming the reference steps, and
 * correcting the area. Controls have to be in place before the load, because the tests read the
 * results straight after it. Most expected tables are short enough to work out by hand.
 */
#include "channel/imp_src.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "channel/imp_channel_helpers.h"
#include "common/scratch_dir.h"
#include "foundation/tree_find.h"
#include "numerics/freq_resp.h"
#include "numerics/tlmx_text.h"

namespace {

using korvex_test::Channel;
using korvex_test::expect_near_rows;
using korvex_test::fixture;
using korvex_test::Mx;
using korvex_test::real_matrix;
using korvex_test::real_rows;
using korvex_test::Rows;
using korvex_test::take;
using korvex_test::time_rows;

// The step pair: a tx step at 0.5 s and its rx step response (baseline 0.1), at dt = 0.25 s: the
// rx impulse per unit tx area.
const Rows kStepResponse = time_rows({0, 0, 0.8, 1.6, 0.8, 0.8, 0, 0}, 0.25);
// The pulse pair: a tx pulse of area 1 and its rx pulse; the running sums differentiated at the
// file step give the rx back per unit tx area.
const Rows kPulseResponse = time_rows({0, 0.5, 1.5, 1, 0, 0}, 0.25);
// An @ before a name stands for the path of that fixture file; the expected abort texts further
// down show the expanded form.
const char kStepPair[] = "(impfile @imp_tx_step.txt @imp_rx_step.txt)";

// Wraps the given items as source s1, the only one in the list. Tests that need a second source
// write the sources list out themselves.
std::string one_source(const std::string &inner) { return "(sources (s1 " + inner + "))"; }

// Takes its rows by value, so the shared constants stay unchanged. Only column 1 is multiplied;
// the times in column 0 stay as they are.
Rows scaled(Rows rows, double factor) {
  for (auto &row : rows) row[1] *= factor;
  return rows;
}

// Σ v_i dt of a response sampled at dt.
double sample_area(tlmx *t, double dt) {
  // A rectangle sum in which the last row also counts for a full dt. For the step pair this is
  // (0.8 + 1.6 + 0.8 + 0.8) * 0.25 = 1.
  double sum = 0.0;
  for (int32_t row = 0; row < tlmx_rows(t); ++row) sum += tlmx_get(t, row, 1);
  return sum * dt;
}

// Counts from 0 and gives null when the list holds fewer than n + 1 entries. The table still
// belongs to the list, so callers must not release it.
tlmx *nth_userdata(tnode *list, int n) {
  tnode *cursor = nullptr;
  void *data = tree_first_userdata(list, &cursor);
  for (; data && n > 0; --n) data = tree_next_userdata(&cursor);
  return static_cast<tlmx *>(data);
}

// The expected response is the slope of the rx step: between 0.3 and 0.7 it is 0.4 / 0.25 = 1.6.
// The tx step has height 1, so no further division shows in the numbers.
TEST(ImpSourceLoad, StepPairGivesTheRxImpulsePerUnitTxArea) {
  Channel ch(one_source(kStepPair));
  tnode *list = ch.list("s1");
  ASSERT_EQ(imp_source_load(list), 1) << ch.messages("ABORT");
  expect_near_rows(real_rows(ch.response("s1")), kStepResponse);
  // The response is owned by the source's list, so the test does not release it.
  EXPECT_EQ(obj_owner(ch.response("s1")), list);

  // The baseline and the levels: lo = baseline / rx area.
  EXPECT_EQ(Channel::value(list, "ref"), "0.1");
  // The rx area is 1 here, so lo is 0.1 / 1 and hi lies one unit above it.
  EXPECT_EQ(Channel::value(list, "ref", "lo"), "0.1");
  EXPECT_EQ(Channel::value(list, "ref", "hi"), "1.1");
  // The offsetadd item appears only when the baseline gives no level; the last case of the Levels
  // test has it.
  EXPECT_EQ(tree_find_child(list, "offsetadd"), nullptr);
  // A tx step: the reference steps are the tables as read, less the rx baseline.
  tnode *refstep = tree_find_child(list, "refstep");
  // The order of the entries matters: the tx reference step comes first, the rx reference step
  // second.
  expect_near_rows(real_rows(nth_userdata(refstep, 0)), time_rows({0, 0, 1, 1, 1, 1}, 0.25));
  expect_near_rows(real_rows(nth_userdata(refstep, 1)),
                   time_rows({0, 0, 0.2, 0.6, 0.8, 1, 1}, 0.25));
  // This is the final value of the rx reference step: 1.1 - 0.1 = 1.
  EXPECT_EQ(Channel::value(ch.root(), "snrstat", "stepresponse"), "1");
  EXPECT_NE(ch.messages("INFO").find("Processing impulse response for source 's1'\n"),
            std::string::npos);
}

// Both signals may come from one file, with rxfirst when the rx precedes the tx, or from two
// files. The result must not depend on the form.
TEST(ImpSourceLoad, FileFormsOfAPulsePairAgree) {
  const char *forms[] = {
      "(impfile @imp_pair3.txt)",
      "(impfile @imp_pair3_rxfirst.txt (rxfirst))",
      "(impfile @imp_tx_pulse.txt @imp_rx_pulse.txt)",
  };
  for (const char *form : forms) {
    Channel ch(one_source(form));
    tnode *list = ch.list("s1");
    ASSERT_EQ(imp_source_load(list), 1) << form << ch.messages("ABORT");
    expect_near_rows(real_rows(ch.response("s1")), kPulseResponse);
    // No tx step: the reference steps are the running integrals per unit tx area.
    tnode *refstep = tree_find_child(list, "refstep");
    // With a tx area of 1 the division changes nothing. The rx integral grows by v * 0.25 a row:
    // 0.5 gives 0.125, 1.5 brings it to 0.5 and 1 to 0.75, which is also the final value reported
    // as stepresponse.
    expect_near_rows(real_rows(nth_userdata(refstep, 0)), time_rows({0, 0.5, 1, 1, 1}, 0.25));
    expect_near_rows(real_rows(nth_userdata(refstep, 1)),
                     time_rows({0, 0.125, 0.5, 0.75, 0.75}, 0.25));
    EXPECT_EQ(Channel::value(ch.root(), "snrstat", "stepresponse"), "0.75") << form;
  }
}

// The window cuts whole samples and the times then restart at 0. A start of 0.1 drops the sample
// at 0; a stop of 1.1 drops the rx samples from 1.25 on, so the rise ends at 0.9 and the area is
// 0.9 - 0.1 = 0.8. The options scale, swing and forcestep change the height but not the number of
// rows.
TEST(ImpSourceLoad, OptionsOfTheList) {
  struct Case {
    const char *options;   // appended to the step pair's list
    const char *controls;  // NULL: none
    // Left empty for the pwr cases, whose correction is not one common factor; their shape is
    // worked out in the ImpCorrections test.
    Rows expected;         // empty: only the area is checked
    double area;           // Σ v dt of the response
  };
  const Case cases[] = {
      {"", nullptr, kStepResponse, 1.0},
      {"(start 0.1)", nullptr, time_rows({0, 0.8, 1.6, 0.8, 0.8, 0, 0}, 0.25), 1.0},
      {"(start 0.1) (stop 1.1)", nullptr, time_rows({0, 0.8, 1.6, 0.8, 0}, 0.25), 0.8},
      {"(stop 1.1)", nullptr, time_rows({0, 0, 0.8, 1.6, 0.8, 0}, 0.25), 0.8},
      // A stop not above start is no window end.
      {"(start 0.1) (stop 0.05)", nullptr, time_rows({0, 0.8, 1.6, 0.8, 0.8, 0, 0}, 0.25), 1.0},
      {"(scale 2)", nullptr, scaled(kStepResponse, 2), 2.0},
      {"(swing 3)", nullptr, scaled(kStepResponse, 3), 3.0},
      {"(forcestep 2)", nullptr, scaled(kStepResponse, 2), 2.0},
      // "fiximp" gives the response the area of the reference step again.
      {"(swing 3)", "(fiximp)", kStepResponse, 1.0},
      {"(swing 3)", "(fiximp (pwr))", {}, 1.0},
      {"(forcestep 0.5 (pwr))", nullptr, {}, 0.5},
      // No rx area to give a swing to.
      {"(scale 0) (swing 3)", nullptr, time_rows({0, 0, 0, 0, 0, 0, 0, 0}, 0.25), 0.0},
  };
  for (const Case &c : cases) {
    Channel ch(
        one_source(std::string("(impfile @imp_tx_step.txt @imp_rx_step.txt ") + c.options + ")"));
    // The control goes in before the load, since the area correction happens during it.
    if (c.controls) ch.control(c.controls);
    SCOPED_TRACE(std::string(c.options) + " " + (c.controls ? c.controls : ""));
    ASSERT_EQ(imp_source_load(ch.list("s1")), 1) << ch.messages("ABORT");
    if (!c.expected.empty()) expect_near_rows(real_rows(ch.response("s1")), c.expected);
    // Checked for each case, so the pwr cases without an expected table are still held to the area
    // they must reach.
    EXPECT_NEAR(sample_area(ch.response("s1"), 0.25), c.area, 1e-12);
  }
}

// Without other settings lo comes from the rx baseline and hi is lo + 1. A centre forced to zero
// gives -0.5 and 0.5, and a stimulus offset takes the place of the baseline. A ref already given
// in the list is kept as it stands, so lo stays 7 and hi reads as empty. With scale 0.0005 the
// area is 0.0005, below the limit, and the levels fall back to 0 and 1.
TEST(ImpSourceLoad, Levels) {
  struct Case {
    const char *source;    // the source's items
    const char *controls;  // NULL: none
    const char *lo;
    const char *hi;
    // Whether the load must leave an offsetadd item in the list.
    bool offsetadd;
  };
  const Case cases[] = {
      {kStepPair, nullptr, "0.1", "1.1", false},
      {kStepPair, "(force_zero_center)", "-0.5", "0.5", false},
      {"(impfile @imp_tx_step.txt @imp_rx_step.txt) (stimulus (pwl (offset 0.25)))", nullptr,
       "0.25", "1.25", false},
      {"(impfile @imp_tx_step.txt @imp_rx_step.txt (ref (lo 7)))", nullptr, "7", "", false},
      // An rx area of 0.001 or less gives no level from the baseline.
      {"(impfile @imp_tx_step.txt @imp_rx_step.txt (scale 0.0005))", nullptr, "0", "1", true},
  };
  for (const Case &c : cases) {
    Channel ch(one_source(c.source));
    if (c.controls) ch.control(c.controls);
    tnode *list = ch.list("s1");
    ASSERT_EQ(imp_source_load(list), 1) << c.source << ch.messages("ABORT");
    EXPECT_EQ(Channel::value(list, "ref", "lo"), c.lo) << c.source;
    EXPECT_EQ(Channel::value(list, "ref", "hi"), c.hi) << c.source;
    EXPECT_EQ(tree_find_child(list, "offsetadd") != nullptr, c.offsetadd) << c.source;
  }
}

// The relative error is taken of the peak: 0.1 * 1.6 = 0.16. Trimming applies only when the
// channel has a single source and the value is above zero.
TEST(ImpSourceLoad, RelerrTrimsALoneSourceOnly) {
  {
    Channel ch(one_source(kStepPair));
    ch.control("(relerr 0.1)");
    ASSERT_EQ(imp_source_load(ch.list("s1")), 1);
    // Level 0.16: rows 2 .. 5 reach it, so the settled span is 1 .. 6.
    expect_near_rows(real_rows(ch.response("s1")), time_rows({0, 0, 0.8, 1.6, 0.8, 0.8, 0}, 0.25));
    // The start of the span is only recorded. Row 0 stays in the response, and of the eight rows
    // just the last one is cut.
    EXPECT_EQ(Channel::value(ch.list("s1"), "relerr_start"), "1");
  }
  for (const char *relerr : {"(relerr 0.1)", "(relerr 0)", "(relerr)"}) {
    // Only the first round uses two sources. The other two keep one source, so there it is the
    // zero or absent value that must prevent trimming.
    const bool two_sources = std::string(relerr) == "(relerr 0.1)";
    Channel ch(two_sources ? std::string("(sources (s1 ") + kStepPair + ") (s2 " + kStepPair + "))"
                           : one_source(kStepPair));
    ch.control(relerr);
    ASSERT_EQ(imp_source_load(ch.list("s1")), 1);
    expect_near_rows(real_rows(ch.response("s1")), kStepResponse);
    EXPECT_EQ(tree_find_child(ch.list("s1"), "relerr_start"), nullptr) << relerr;
  }
}

// The notice goes both to standard output and to the INFO messages, with different text around it.
// The capture has to begin before the load or the output is missed.
TEST(ImpSourceLoad, StoredCharacterizationIsAnnouncedOnStdout) {
  Channel ch(one_source("(impfile @imp_tx_step.txt @imp_rx_step.txt (IsStoredChar))"));
  testing::internal::CaptureStdout();
  ASSERT_EQ(imp_source_load(ch.list("s1")), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n\ntarvik: s1->chan Using previously stored characterization\n\n");
  EXPECT_NE(ch.messages("INFO").find("s1->chan Using previously stored characterization\n"),
            std::string::npos);
}

TEST(ImpSourceLoad, SplineInterpolationIsAnnounced) {
  Channel ch(one_source(kStepPair));
  ch.control("(splineintpol)");
  ASSERT_EQ(imp_source_load(ch.list("s1")), 1);
  EXPECT_NE(ch.messages("INFO").find(" using spline interpolation for 's1:impfile'\n"),
            std::string::npos);
  // Spline interpolation must keep the row count of the plain case, 8; the values are not compared
  // here.
  EXPECT_EQ(tlmx_rows(ch.response("s1")), 8);
}

// The same factor on the tx and the rx values leaves the response as it is.
TEST(ImpSourceLoad, OneFactorOnTxAndRxLeavesTheResponse) {
  // Declared ahead of the channels so that the scaled files are there when the loads read them.
  korvex_test::ScratchDir dir;
  auto write_scaled = [&dir](const char *name, double factor) {
    Mx table(tlmx_read_file(fixture(name).c_str(), 0));
    std::ostringstream text;
    // 17 significant digits bring a double back unchanged from text, so rounding in the file
    // cannot use up the 1e-12 tolerance below.
    text.precision(17);
    for (const auto &row : real_rows(table.get())) {
      // Column 0 is the time and is written as it is; only the signal columns take the factor.
      for (size_t c = 0; c < row.size(); ++c) text << (c ? row[c] * factor : row[c]) << ' ';
      text << '\n';
    }
    return dir.write(name, text.str());
  };
  const std::pair<const char *, const char *> pairs[] = {{"imp_tx_step.txt", "imp_rx_step.txt"},
                                                         {"imp_tx_pulse.txt", "imp_rx_pulse.txt"}};
  for (auto [tx, rx] : pairs) {
    Channel plain(one_source(std::string("(impfile @") + tx + " @" + rx + ")"));
    Channel factored(
        one_source("(impfile " + write_scaled(tx, 3.7) + " " + write_scaled(rx, 3.7) + ")"));
    ASSERT_EQ(imp_source_load(plain.list("s1")), 1);
    ASSERT_EQ(imp_source_load(factored.list("s1")), 1) << factored.messages("ABORT");
    expect_near_rows(real_rows(factored.response("s1")), real_rows(plain.response("s1")), 1e-12);
  }
}

// Each failure must return 0, leave the source without a response and report its own ABORT text.
// The step of 1e-12 s would need about 1.5e12 samples for the 1.5 s rx, more than an int32_t row
// index can count. For a typed rx a start without a stop is refused, whereas the tx/rx pair
// accepts a start alone.
TEST(ImpSourceLoad, FailuresAbortAndAttachNothing) {
  struct Case {
    std::string list;
    double dt;  // <= 0: a channel state without time step; NaN: no channel state
    std::string abort;
  };
  // NaN marks the case without a channel state, since zero and negative steps already have a
  // meaning. It equals nothing, itself included, so it is tested with isnan.
  const double kNoState = std::nan("");
  const Case cases[] = {
      {kStepPair, kNoState, " No simulation time step for the impulse response of source 's1'"},
      {kStepPair, 0.0, " No simulation time step for the impulse response of source 's1'"},
      {kStepPair, 1e-12,
       " Unable to resample the impulse response of source 's1' at the simulation step"},
      {"(impfile /nonexistent/tx @imp_rx_step.txt)", 0.25,
       "Unable to open tx imp file for source 's1'"},
      {"(impfile @imp_tx_step.txt /nonexistent/rx)", 0.25,
       "Unable to open  imp file for source 's1'"},
      {"(impfile @imp_tx_step.txt)", 0.25, "Unable to open  imp file for source 's1'"},
      {"(impfile @imp_tx_zero_area.txt @imp_rx_pulse.txt)", 0.25,
       " The tx response of source 's1' has no area"},
      {"(impfile @imp_tx_step.txt @imp_rx_step.txt (start 5))", 0.25,
       " The 'start'/'stop' window leaves no samples for source 's1'"},
      {"(impfile @imp_tx_step.txt @imp_rx_step.txt (padrx 1e30))", 0.25,
       " 'padrx' of source 's1' reaches beyond 33554432 samples"},
      {"(impfile /nonexistent/rx (rxonly))", 0.25,
       " Unable to compile rx  only pulse '(impfile /nonexistent/rx (rxonly ) )' for tx 's1'"},
      {"(impfile /nonexistent/rx (type step))", 0.25,
       " Unable to compile rx only characterization in '/nonexistent/rx' for 's1'"},
      {"(impfile @imp_rx_column.txt (type imp))", 0.25,
       " 'imp' characterization sampling rate unspecified ... quitting"},
      {"(impfile @imp_rx_pulse.txt (type ri))", 0.25,
       " Unable to compile rx only characterization in '" + fixture("imp_rx_pulse.txt") +
           "' for 's1': the frequency domain table must have 3 columns"},
      {"(impfile @imp_rx_step.txt (type step) (start 0.3))", 0.25,
       "'s1'==> '(impfile " + fixture("imp_rx_step.txt") +
           " (type step ) (start 0.3 ) )' 'stop' is lower than 'start'"},
  };
  for (const Case &c : cases) {
    // The NaN marker must not reach the channel as a time step, so it becomes 0.0 and the last
    // argument turns the state off.
    Channel ch(one_source(c.list), std::isnan(c.dt) ? 0.0 : c.dt, !std::isnan(c.dt));
    SCOPED_TRACE(c.list);
    EXPECT_EQ(imp_source_load(ch.list("s1")), 0);
    EXPECT_EQ(ch.response("s1"), nullptr);
    // The added newline ties the expected text to the end of its message, while the search leaves
    // its beginning free.
    EXPECT_NE(ch.messages("ABORT").find(c.abort + "\n"), std::string::npos) << ch.messages("ABORT");
  }
  // A null list is a failure too, not a crash.
  EXPECT_EQ(imp_source_load(nullptr), 0);
}

// The rx ends at 1.5 s, so padrx 2.1 adds rows at 1.75 and 2.0 that repeat the last value 1.1; a
// row at 2.25 would pass the end time. An end time of 1 lies inside the data and adds nothing. The
// stretch factor multiplies the times, 0.25 becoming 0.5, and leaves the values alone.
TEST(ImpLoadPair, PadsRxToAnEndTimeAndStretchesTime) {
  struct Case {
    const char *options;
    Rows tx, rx;
  };
  const Rows tx = time_rows({0, 0, 1, 1, 1, 1}, 0.25);
  const Rows rx = time_rows({0.1, 0.1, 0.3, 0.7, 0.9, 1.1, 1.1}, 0.25);
  const Case cases[] = {
      {"", tx, rx},
      {"(padrx 2.1)", tx, time_rows({0.1, 0.1, 0.3, 0.7, 0.9, 1.1, 1.1, 1.1, 1.1}, 0.25)},
      {"(padrx 1)", tx, rx},
      {"(timestretchf 2)", time_rows({0, 0, 1, 1, 1, 1}, 0.5),
       time_rows({0.1, 0.1, 0.3, 0.7, 0.9, 1.1, 1.1}, 0.5)},
  };
  for (const Case &c : cases) {
    Channel ch(
        one_source(std::string("(impfile @imp_tx_step.txt @imp_rx_step.txt ") + c.options + ")"));
    tlmx *tx_out = nullptr, *rx_out = nullptr;
    ASSERT_EQ(imp_load_pair(ch.list("s1"), &tx_out, &rx_out), 1);
    Mx tx_table(tx_out), rx_table(rx_out);
    SCOPED_TRACE(c.options);
    expect_near_rows(real_rows(tx_out), c.tx);
    expect_near_rows(real_rows(rx_out), c.rx);
  }

  Channel ch(one_source("(impfile (rxfirst)) (other @imp_pair3.txt)"));
  // A non-null address used only for comparison and never dereferenced as a table. It shows that a
  // failed load leaves the output pointer untouched.
  tlmx *sentinel = reinterpret_cast<tlmx *>(&ch);
  tlmx *tx_out = sentinel, *rx_out = sentinel;
  EXPECT_EQ(imp_load_pair(ch.list("s1"), &tx_out, &rx_out), 0);  // no file name
  EXPECT_EQ(tx_out, sentinel);
  // This list does name a file, so the null tx output is the reason for the failure.
  EXPECT_EQ(imp_load_pair(ch.list("s1", "other"), nullptr, &rx_out), 0);
  EXPECT_EQ(imp_load_pair(nullptr, &tx_out, &rx_out), 0);
}

// Values are divided by the sampling step: 1.5 at 0.25 s becomes 6. A second number after dt
// divides the step, 0.5 / 2 = 0.25, and without dt the step is 1. The triangular tx has area 5 *
// 0.4 / 2 = 1; the step form rises within 1/200 of its length, 5 / 200 = 0.025. The interpolated
// table keeps its five rows, so at half the step it ends at 0.5 s.
TEST(ImpLoadRxonlyPulse, SampledAtTheGivenStepWithAUnitAreaTx) {
  struct Case {
    const char *list;
    // False builds the channel without a state, where five periods of 0.1 ns need a peak of 2 /
    // 5e-10 = 4e9 for unit area.
    bool with_state;
    Rows tx, rx;
  };
  const Rows triangle = {{0, 0}, {2.5, 0.4}, {5, 0}};  // 5 bit periods of 1 s
  const Case cases[] = {
      {"(impfile @imp_rx_column.txt (rxonly (dt 0.5 2)))", true, triangle,
       time_rows({0, 2, 6, 4}, 0.25)},
      {"(impfile @imp_rx_column.txt (rxonly (dt 0.25)))", true, triangle,
       time_rows({0, 2, 6, 4}, 0.25)},
      {"(impfile @imp_rx_column.txt (rxonly))", true, triangle, time_rows({0, 0.5, 1.5, 1}, 1)},
      {"(impfile @imp_rx_column.txt (rxonly (step)))",
       true,
       {{0, 0}, {0.025, 1}, {5, 1}},
       time_rows({0, 0.5, 1.5, 1}, 1)},
      // Column 1 of a table is interpolated at the step.
      {"(impfile @imp_rx_pulse.txt (rxonly (dt 0.125)))", true, triangle,
       time_rows({0, 2, 4, 8, 12}, 0.125)},
      // No channel state: the bit period is taken as 0.1 ns.
      {"(impfile @imp_rx_column.txt (rxonly))",
       false,
       {{0, 0}, {2.5e-10, 4e9}, {5e-10, 0}},
       time_rows({0, 0.5, 1.5, 1}, 1)},
  };
  for (const Case &c : cases) {
    Channel ch(one_source(c.list), 0.25, c.with_state);
    tlmx *tx_out = nullptr, *rx_out = nullptr;
    ASSERT_EQ(imp_load_rxonly_pulse(ch.list("s1"), &tx_out, &rx_out), 1) << c.list;
    Mx tx_table(tx_out), rx_table(rx_out);
    SCOPED_TRACE(c.list);
    expect_near_rows(real_rows(tx_out), c.tx, 1e-3);
    expect_near_rows(real_rows(rx_out), c.rx);
  }
  Channel ch(one_source("(impfile @imp_tx_step.txt @imp_rx_step.txt)"));
  tlmx *tx_out = nullptr, *rx_out = nullptr;
  // The list has no rxonly item, so the form does not apply and both outputs stay null.
  EXPECT_EQ(imp_load_rxonly_pulse(ch.list("s1"), &tx_out, &rx_out), 0);
  EXPECT_EQ(tx_out, nullptr);
}

TEST(ImpLoadRxonlyPulse, CompilesIntoTheResponse) {
  // The third row shows the arithmetic: (8 - 2) / 0.25 / 0.4 = 60.
  Channel ch(one_source("(impfile @imp_rx_column.txt (rxonly (dt 0.25)))"));
  ASSERT_EQ(imp_source_load(ch.list("s1")), 1) << ch.messages("ABORT");
  // The running sums 0 2 8 12 differentiated over the tx ramp of area 0.4.
  expect_near_rows(real_rows(ch.response("s1")), time_rows({0, 20, 60, 40, 0}, 0.25), 1e-10);
  EXPECT_NE(ch.messages("INFO").find(" Compiling rx only pulse '"), std::string::npos);
}

// rx of a spectrum fixture: the inverse transform per unit time.
Rows spectrum_rx(const char *name) {
  // The expected rx goes through the same transform, so these cases check the reading of the
  // spectrum and the scaling, not the transform itself. At least two rows are needed to find the
  // step.
  Mx spectrum(tlmx_read_file(fixture(name).c_str(), 0));
  Mx time(wave_fft(spectrum.get(), -1));
  Rows rows = real_rows(time.get());
  const double step = rows[1][0] - rows[0][0];
  for (auto &row : rows) row = {row[0], row[1] / step};
  return rows;
}

TEST(ImpLoadRxonlyTyped, EachTypeGivesItsRxAndATxOfUnitArea) {
  struct Case {
    const char *list;
    Rows tx, rx;
  };
  const Rows step_rx = time_rows({0.1, 0.1, 0.3, 0.7, 0.9, 1.1, 1.1}, 0.25);
  const Rows pulse_rx = time_rows({0, 0.5, 1.5, 1, 0}, 0.25);
  const Rows triangle = {{0, 0}, {0.25, 4}, {0.5, 0}};
  const Rows ri = spectrum_rx("imp_spec_ri.txt");
  const double ri_step = ri[1][0];
  const Case cases[] = {
      {"(impfile @imp_rx_step.txt (type step))", {{0, 0}, {0.005, 1}, {1, 1}}, step_rx},
      {"(impfile @imp_rx_pulse.txt (type IMP))", triangle, pulse_rx},
      {"(impfile @imp_rx_pulse.txt (type narpul))", triangle, scaled(pulse_rx, 4)},
      {"(impfile @imp_rx_column.txt (type imp) (dt 0.5))",
       {{0, 0}, {0.5, 2}, {1, 0}},
       time_rows({0, 0.5, 1.5, 1}, 0.5)},
      {"(impfile @imp_spec_ri.txt (type ri))",
       {{0, 0}, {ri_step, 1 / ri_step}, {2 * ri_step, 0}},
       ri},
      {"(impfile @imp_spec_mph.txt (type Mph))",
       {{0, 0}, {ri_step, 1 / ri_step}, {2 * ri_step, 0}},
       ri},
      {"(impfile @imp_rx_step.txt (type step) (start 0.3) (stop 1.2))",
       {{0, 0}, {0.005, 1}, {1, 1}},
       time_rows({0.3, 0.7, 0.9}, 0.25)},
      {"(impfile @imp_rx_step.txt (type step) (stop 0.6))",
       {{0, 0}, {0.005, 1}, {1, 1}},
       time_rows({0.1, 0.1, 0.3}, 0.25)},
  };
  for (const Case &c : cases) {
    Channel ch(one_source(c.list));
    // With this item the tx of the step type reaches 1 at 0.005 and ends at 1.
    ch.add("(bitp 1)");
    tnode *list = ch.list("s1");
    tlmx *tx_out = nullptr, *rx_out = nullptr;
    ASSERT_EQ(imp_load_rxonly_typed(list, &tx_out, &rx_out), 1) << c.list << ch.messages("ABORT");
    Mx tx_table(tx_out), rx_table(rx_out);
    SCOPED_TRACE(c.list);
    expect_near_rows(real_rows(tx_out), c.tx, 1e-9);
    expect_near_rows(real_rows(rx_out), c.rx, 1e-9);
    // The loader applies the window itself and takes both items out of the list, so a later stage
    // does not find them and cut again.
    EXPECT_EQ(tree_find_child(list, "start"), nullptr);
    EXPECT_EQ(tree_find_child(list, "stop"), nullptr);
  }
  // Two files, or no known type: the form does not apply.
  for (const char *list : {"(impfile @imp_rx_step.txt @imp_rx_step.txt (type step))",
                           "(impfile @imp_rx_step.txt (type pulse))"}) {
    Channel ch(one_source(list));
    tlmx *tx_out = nullptr, *rx_out = nullptr;
    EXPECT_EQ(imp_load_rxonly_typed(ch.list("s1"), &tx_out, &rx_out), 0) << list;
    // A form that does not apply is turned down before anything is announced.
    EXPECT_EQ(ch.messages("INFO"), "");
  }
}

TEST(ImpLoadRxonlyTyped, OneColumnReportsItsSamplingInterval) {
  Channel ch(one_source("(impfile @imp_rx_column.txt (type imp) (dt 0.5))"));
  ASSERT_EQ(imp_source_load(ch.list("s1")), 1) << ch.messages("ABORT");
  const std::string info = ch.messages("INFO");
  for (const char *text : {"compling rxonly characterization of a given type for tx 's1'\n",
                           " one column characterization found for 's1'\n",
                           " sampling interval for 'imp' characterization is '0.5' \n"})
    EXPECT_NE(info.find(text), std::string::npos) << text << info;
}

// The pulse has area (2 + 2) * 0.5 = 2, which divides both integrals: the rx sums 0, 0.5, 2 and
// 2.5 become 0, 0.25, 1 and 1.25. The fourth table sums to zero, so there is nothing to divide by
// and the call fails.
TEST(ImpRefSteps, CopiesOfAStepElseRunningIntegralsPerTxArea) {
  Mx step(real_matrix(time_rows({0, 1, 1}, 0.5)));
  Mx pulse(real_matrix(time_rows({0, 2, 2, 0}, 0.5)));  // area 2
  Mx rx(real_matrix(time_rows({0, 1, 3, 1}, 0.5)));
  Mx zero(real_matrix(time_rows({0, 1, -1, 0}, 0.5)));
  tlmx *tx_step = nullptr, *rx_step = nullptr;

  ASSERT_EQ(imp_ref_steps(step.get(), rx.get(), &tx_step, &rx_step), 1);
  expect_near_rows(real_rows(tx_step), real_rows(step.get()));
  expect_near_rows(real_rows(rx_step), real_rows(rx.get()));
  // The caller owns both outputs and has to release them before the pointers are reused.
  obj_release(tx_step);
  obj_release(rx_step);

  ASSERT_EQ(imp_ref_steps(pulse.get(), rx.get(), &tx_step, &rx_step), 1);
  expect_near_rows(real_rows(tx_step), time_rows({0, 0.5, 1, 1}, 0.5));
  expect_near_rows(real_rows(rx_step), time_rows({0, 0.25, 1, 1.25}, 0.5));
  obj_release(tx_step);
  obj_release(rx_step);

  // Cleared because the tables were just released; the null check after the failing call then
  // shows that nothing was written.
  tx_step = rx_step = nullptr;
  EXPECT_EQ(imp_ref_steps(zero.get(), rx.get(), &tx_step, &rx_step), 0);
  EXPECT_EQ(tx_step, nullptr);
  EXPECT_EQ(imp_ref_steps(nullptr, rx.get(), &tx_step, &rx_step), 0);
  EXPECT_EQ(imp_ref_steps(step.get(), rx.get(), nullptr, &rx_step), 0);
}

// The result is 0 for no change, 1 for a correction to the reference step and 2 for a forced step;
// with both available the reference step wins. The plain form multiplies by 3 / 2 = 1.5. The pwr
// form adds v * v / 3, where 1/3 is the missing area 1 over the sum of v * v * dt, 3, so 2 becomes
// 10/3 and large samples take most of the change. A forcestep without a value does nothing.
TEST(ImpCorrections, AreaOfTheReferenceStepOrTheForcedStep) {
  struct Case {
    const char *options;   // of the list
    const char *controls;  // NULL: none
    bool with_refstep;
    int result;
    std::vector<double> expected;
  };
  // rx 1 1 2 at 0.5 s (Σ v dt = 2), reference step final value 3.
  const Case cases[] = {
      {"", nullptr, true, 0, {1, 1, 2}},
      {"", "(fiximp)", true, 1, {1.5, 1.5, 3}},
      {"", "(fiximp (pwr))", true, 1, {4.0 / 3, 4.0 / 3, 10.0 / 3}},
      {"(forcestep 3)", "(fiximp)", false, 2, {1.5, 1.5, 3}},
      {"(forcestep 3)", "(fiximp)", true, 1, {1.5, 1.5, 3}},
      {"(forcestep 3 (pwr))", nullptr, false, 2, {4.0 / 3, 4.0 / 3, 10.0 / 3}},
      {"(forcestep)", nullptr, false, 0, {1, 1, 2}},
  };
  for (const Case &c : cases) {
    Channel ch(one_source(std::string("(impfile ") + c.options + ")"));
    if (c.controls) ch.control(c.controls);
    tnode *list = ch.list("s1");
    if (c.with_refstep) {
      tnode *refstep = tree_get_or_add(list, "refstep");
      tree_append_userdata(refstep, real_matrix(time_rows({0, 1}, 0.5)), obj_release);
      // The target is the last value of this second entry, 3, not that of the first. The list
      // releases both tables through obj_release.
      tree_append_userdata(refstep, real_matrix(time_rows({0, 2, 3}, 0.5)), obj_release);
    }
    Mx rx(real_matrix(time_rows({1, 1, 2}, 0.5)));
    SCOPED_TRACE(std::string(c.options) + (c.controls ? c.controls : ""));
    EXPECT_EQ(imp_corrections(list, rx.get()), c.result);
    // The rx table is corrected in place, so the argument itself is compared.
    expect_near_rows(real_rows(rx.get()), time_rows(c.expected, 0.5));
  }
  Channel ch(one_source("(impfile)"));
  ch.control("(fiximp)");
  tree_append_userdata(tree_get_or_add(ch.list("s1"), "refstep"),
                       real_matrix(time_rows({0, 1}, 0.5)), obj_release);
  tree_append_userdata(tree_find_child(ch.list("s1"), "refstep"),
                       real_matrix(time_rows({0, 3}, 0.5)), obj_release);
  Mx rx(real_matrix(time_rows({1, 1, 2}, 0.5)));
  imp_corrections(ch.list("s1"), rx.get());
  EXPECT_NE(
      ch.messages("INFO").find(" Applying impulse correction for 's1:impfile' -- directive '"),
      std::string::npos);
  // The 1.5 equals the reference end value 3 over the rx area 2.
  EXPECT_NE(ch.messages("INFO").find("    impulse correction: 'step=1.5 refstep=3'\n"),
            std::string::npos);
  EXPECT_EQ(imp_corrections(nullptr, rx.get()), 0);
  EXPECT_EQ(imp_corrections(ch.list("s1"), nullptr), 0);
}

}  // namespace
