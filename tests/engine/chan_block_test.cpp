#include "engine/chan_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/file_text.h"
#include "engine/chan_state.h"
#include "engine/chan_steps.h"
#include "engine/chan_tree.h"
#include "engine/run_driver.h"
#include "engine_support.h"
#include "foundation/tree.h"
#include "numerics/ring.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"

using engine_test::has_message;
using engine_test::messages;
using engine_test::RunDir;
using engine_test::Tree;

namespace {

const char *const kArgs[] = {"tarvik", "top.txt"};

// Runs the command file top.txt of the current directory as one pass; the tree stays.
Tree run(int write_outputs, int *result) {
  Tree top = engine_test::read("top.txt");
  *result = run_channel(top.get(), 2, kArgs, 0, write_outputs, nullptr);
  return top;
}

void copy_into(const RunDir &dir, const std::string &from, const std::string &name) {
  std::filesystem::copy_file(from, dir.at(name), std::filesystem::copy_options::overwrite_existing);
}

// The example link's files: the line's impulse and both model libraries.
void place_link(const RunDir &dir) {
  copy_into(dir, std::string(KORVEX_LINK_DIR) + "/line_imp.txt", "line_imp.txt");
  copy_into(dir, KORVEX_LIBRARY, "libkorvex.so");
  copy_into(dir, DRELAN2_LIBRARY, "libdrelan2.so");
}

// An impulse file of one sample of area 1 at time 0 on the grid of step dt: the identity channel.
std::string delta_entry(const RunDir &dir, double dt) {
  std::string text;
  for (int i = 0; i < 200; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "%.17g\t%.17g\n", i * dt, i == 0 ? 1.0 / dt : 0.0);
    text += line;
  }
  dir.write("delta.txt", text);
  return "(impfile " + dir.at("delta.txt") + " (type imp))";
}

// Rows of a whitespace-separated table file after its header line.
std::vector<std::vector<double>> table_rows(const std::string &path) {
  std::vector<std::vector<double>> rows;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<double> row;
    double x;
    while (fields >> x) row.push_back(x);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// The example link of the README with fewer bits: the transmitter FFE, the line and the adaptive
// DFE receiver, whose clock times place the eye.
TEST(ChanRunBlocks, ExampleLinkEyeOpensAtTheRecoveredClock) {
  RunDir dir;
  place_link(dir);
  std::string text = korvex_test::read_text(std::string(KORVEX_LINK_DIR) + "/link.txt");
  const size_t at = text.find("(stopbit 4000)");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 14, "(stopbit 2000)");
  for (const char *library : {"libkorvex.so", "libdrelan2.so"}) {
    const size_t name = text.find(std::string("(") + library);
    ASSERT_NE(name, std::string::npos) << library;
    text.replace(name + 1, std::strlen(library), dir.at(library));
  }
  dir.write("top.txt", text);
  int result = 0;
  Tree top = run(1, &result);
  ASSERT_EQ(result, 1) << messages(top.get(), "ABORT");
  EXPECT_TRUE(has_message(top.get(), "INFO", "Rx is getting external clock data"));
  EXPECT_EQ(chan_ext_clock(top.get()), 1);
  chan_state *s = chan_state_of(top.get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->samples_done, s->total_samples);
  // Columns ui, rmin, rmax, fmin, fmax: the ones' lowest level above the zeros' highest.
  const auto rows = table_rows(dir.at("eyectr.txt"));
  ASSERT_GT(rows.size(), 10u);
  double opening = 0.0;
  for (const auto &row : rows) {
    ASSERT_EQ(row.size(), 5u);
    opening = std::max(opening, row[1] - row[4]);
  }
  const double swing = rows[0][2] - rows[0][3];
  EXPECT_GT(opening, 0.25 * swing) << opening << " of " << swing;
}

// The received waveform the ring keeps is the driver's samples convolved with the response, by
// the streaming FFT convolver and by the fixed-block FIR alike.
TEST(ChanRunBlocks, ReceivedWaveEqualsADirectConvolution) {
  for (const char *blocks : {"", "(useblkflt 64)"}) {
    SCOPED_TRACE(blocks);
    RunDir dir;
    place_link(dir);
    dir.write("top.txt", std::string("(top (datarate 10e9) (options (controls (bitres 32) ") +
                             "(stopbit 300) (force_donot_autoadj_measdel) (wavecnt 4000 (incsrc)) " +
                             blocks +
                             ")) (sources (tx1 (primary) (impfile line_imp.txt (type imp))"
                             " (stimulus (rand (poly 7) (seed 1))))))");
    int result = 0;
    Tree top = run(0, &result);
    ASSERT_EQ(result, 1) << messages(top.get(), "ABORT");
    chan_state *s = chan_state_of(top.get());
    ASSERT_TRUE(s && s->head.wave_ring && s->impulse);
    ring *r = s->head.wave_ring;
    ASSERT_EQ(ring_block_len(r), 3);
    const int64_t total = s->total_samples;
    ASSERT_GE(ring_blocks(r), total);
    const double *h = mx_col(s->impulse, 0);
    const int64_t taps = tlmx_rows(s->impulse);
    std::vector<double> x(total), y(total);
    for (int64_t i = 0; i < total; ++i) {
      const double *rec = ring_block_at(r, ring_blocks(r) - total + i);
      ASSERT_DOUBLE_EQ(rec[0], static_cast<double>(i) * s->view.dt);
      y[i] = rec[1];
      x[i] = rec[2];
    }
    double worst = 0.0;
    for (int64_t i = 0; i < total; ++i) {
      double sum = 0.0;
      for (int64_t k = 0; k < taps && k <= i; ++k) sum += h[k] * s->view.dt * x[i - k];
      worst = std::max(worst, std::fabs(sum - y[i]));
    }
    EXPECT_LT(worst, 1e-9);
  }
}

TEST(ChanSimBlock, ProgressEveryTenthOfTheRunButNotAtSampleZero) {
  RunDir dir;
  dir.write("top.txt", "(top (datarate 1e9) (options (controls (bitres 10) (stopbit 500)"
                       " (useblkflt 50) (log_perf) (force_donot_autoadj_measdel)))"
                       " (sources (tx1 (primary) " + engine_test::impulse_entry() +
                       " (stimulus (rand)))))");
  int result = 0;
  Tree top = run(0, &result);
  ASSERT_EQ(result, 1) << messages(top.get(), "ABORT");
  ASSERT_EQ(chan_state_of(top.get())->total_samples, 5000);
  const std::string info = messages(top.get(), "INFO");
  for (int percent = 10; percent <= 90; percent += 10)
    EXPECT_NE(info.find(" ****   '" + std::to_string(percent) + "' percent done  Elapsed time = '"),
              std::string::npos)
        << percent;
  EXPECT_EQ(info.find("'0' percent"), std::string::npos);
  EXPECT_EQ(info.find("'100' percent"), std::string::npos);
}

TEST(ChanBlockRecord, SnapshotsAtEveryIntervalButNeverAtZero) {
  RunDir dir;
  dir.write("top.txt", "(top (datarate 1e9) (options (controls (bitres 10) (stopbit 2000)"
                       " (useblkflt 512 (isabssize)) (eye_snap_interval (bits 100))"
                       " (force_donot_autoadj_measdel)))"
                       " (sources (tx1 (primary) " + engine_test::impulse_entry() +
                       " (stimulus (rand)))))");
  int result = 0;
  Tree top = run(0, &result);
  ASSERT_EQ(result, 1) << messages(top.get(), "ABORT");
  chan_state *s = chan_state_of(top.get());
  EXPECT_EQ(s->block_size, 512);
  EXPECT_EQ(s->total_samples, 20480);
  EXPECT_EQ(s->snap_count, 20);  // at 1000, 2000, .. 20000
  EXPECT_TRUE(std::filesystem::exists(dir.at("eyectr_19.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir.at("eyectr_20.txt")));
  text_owned others(tree_to_line(tree_find_child(top.get(), "otherfiles")));
  const std::string listed = others ? others.get() : "";
  EXPECT_NE(listed.find("eyectr_0.txt"), std::string::npos) << listed;
  EXPECT_NE(listed.find("eyectr_19.txt"), std::string::npos) << listed;
}

// A run shorter than the measurement is lengthened; the loop follows the new block count, and
// "blockcnt" only sets the count of the first test.
TEST(ChanRunBlocks, TheLoopFollowsTheSystemBlockCount) {
  for (const char *extra : {"", "(blockcnt 3)"}) {
    SCOPED_TRACE(extra);
    RunDir dir;
    dir.write("top.txt", std::string("(top (datarate 1e9) (options (controls (bitres 10) ") +
                             "(stopbit 100) (useblkflt 50) " + extra + ")) (sources (tx1 (primary) " +
                             engine_test::impulse_entry() + " (stimulus (rand)))))");
    int result = 0;
    Tree top = run(0, &result);
    ASSERT_EQ(result, 1) << messages(top.get(), "ABORT");
    chan_state *s = chan_state_of(top.get());
    EXPECT_GT(s->total_samples, 1000);  // lengthened for the measure delay
    EXPECT_EQ(s->total_samples % s->block_size, 0);
    EXPECT_EQ(s->samples_done, s->total_samples);
    EXPECT_EQ(s->block_start, s->total_samples);
  }
}

// --- probes and repeaters ---

std::string stub_model(const std::string &specific) {
  return std::string("(ami (") + KORVEX_AMI_STUB +
         " (stub (Reserved_Parameters (GetWave_Exists True)) (Model_Specific " + specific + "))))";
}

// The samples a ring recorded, oldest first: the last count records, column col.
std::vector<double> ring_column(ring *r, int64_t count, int col) {
  std::vector<double> out;
  for (int64_t i = 0; r && i < count; ++i) out.push_back(ring_block_at(r, ring_blocks(r) - count + i)[col]);
  return out;
}

// Largest difference of y from x convolved with column 0 of the channel's impulse (times dt),
// the input before x standing at the channel's pre-fill (its slot-0 reference level), relative to
// the largest |y|.
double convolution_error(chan_state *s, const std::vector<double> &x, const std::vector<double> &y) {
  const double before = s->tx[0]->ref_lo;
  const double *h = mx_col(s->impulse, 0);
  const int64_t taps = tlmx_rows(s->impulse);
  double worst = 0.0, scale = 0.0;
  for (size_t i = 0; i < y.size(); ++i) {
    double sum = 0.0;
    for (int64_t k = 0; k < taps; ++k)
      sum += h[k] * s->view.dt * (k <= static_cast<int64_t>(i) ? x[i - k] : before);
    worst = std::max(worst, std::fabs(sum - y[i]));
    scale = std::max(scale, std::fabs(y[i]));
  }
  return scale > 0.0 ? worst / scale : worst;
}

// Top with a doubling transmitter model, a probe and a repeater, all in fixed blocks of 16 UI:
// block by block the probe's first source is the top's transmitted block (after the model) and
// the repeater's the top's received block.
TEST(ChanSimBlock, ProbeAndRepeaterRunInLockstepWithTheirUpstream) {
  RunDir dir;
  const std::string line = engine_test::impulse_entry();
  dir.write("top.txt", "(top (datarate 1e9) (options (controls (bitres 8) (stopbit 300)"
                       " (useblkflt 16) (wavecnt 1000 (tx) (incsrc))))"
                       " (sources (tx1 (primary) " + line +
                       " (stimulus (rand (poly 7))) " + stub_model("(getwave_gain 2)") + "))"
                       " (probes (p p.txt)) (rptr r.txt))");
  const std::string sub = " (options (controls (bitres 8) (useblkflt 16) (stopbit 300)"
                          " (wavecnt 1000))) (sources (s1 " + line + " (stimulus (bits 0 1)))))";
  dir.write("p.txt", "(p" + sub);
  dir.write("r.txt", "(r" + sub);
  int result = 0;
  Tree top = run(0, &result);
  ASSERT_EQ(result, 1) << messages(top.get(), "ABORT");
  chan_state *t = chan_state_of(top.get());
  tnode *p = chan_sub_tree(tree_find_child(tree_find_child(top.get(), "probes"), "p"));
  chan_state *ps = chan_state_of(p);
  chan_state *rs = chan_state_of(chan_rptr_tree(top.get()));
  ASSERT_TRUE(t && ps && rs);
  ASSERT_EQ(t->block_size, 128);
  ASSERT_EQ(ps->block_size, 128);
  ASSERT_EQ(rs->block_size, 128);
  const int64_t count = t->block_start;
  EXPECT_EQ(ps->block_start, count);
  EXPECT_EQ(rs->block_start, count);
  ASSERT_LE(count, 8000);
  const std::vector<double> sent = ring_column(t->tx[0]->head.wave_ring, count, 1);
  const std::vector<double> received = ring_column(t->head.wave_ring, count, 1);
  // The transmitted samples are the driver's, with the reference offset, after the doubling model.
  const std::vector<double> driver = ring_column(t->head.wave_ring, count, 2);
  ASSERT_EQ(sent.size(), driver.size());
  for (size_t i = 0; i < sent.size(); i += 97)
    EXPECT_DOUBLE_EQ(sent[i], 2 * (driver[i] + t->tx[0]->ref_lo)) << i;
  EXPECT_LT(convolution_error(ps, sent, ring_column(ps->head.wave_ring, count, 1)), 1e-9);
  EXPECT_LT(convolution_error(rs, received, ring_column(rs->head.wave_ring, count, 1)), 1e-9);
}

// In step-superposition mode the top keeps no transmitted block: a probe has nothing to take and
// the run stops before anything is read.
TEST(ChanSimBlock, AProbeOfAStepSuperpositionRunAborts) {
  RunDir dir;
  const std::string delta = delta_entry(dir, 1.25e-10);
  dir.write("top.txt", "(top (datarate 1e9) (options (controls (bitres 8) (stopbit 300)"
                       " (usebitsim)))"
                       " (sources (tx1 (primary) " + engine_test::impulse_entry() +
                       " (stimulus (rand (poly 7)))))"
                       " (probes (p p.txt)))");
  dir.write("p.txt", "(p (options (controls (bitres 8) (stopbit 300)))"
                     " (sources (s1 " + delta + " (stimulus (bits 0 1)))))");
  int result = 1;
  Tree top = run(0, &result);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(has_message(top.get(), "ABORT", "Unable to find tx/rx for rptr/probe channel 'p'"))
      << messages(top.get(), "ABORT");
  tnode *p = chan_sub_tree(tree_find_child(tree_find_child(top.get(), "probes"), "p"));
  EXPECT_EQ(chan_state_of(p)->samples_done, 0);
}

// A repeater whose blocks are not its upstream's cannot take the upstream block (the loader
// gives every channel of a system the same fixed blocks; here the repeater's is changed after the
// run): the block stops before anything of it is read.
TEST(ChanSimBlock, ARepeaterWithAnotherBlockSizeAborts) {
  RunDir dir;
  const std::string line = engine_test::impulse_entry();
  dir.write("top.txt", "(top (datarate 1e9) (options (controls (bitres 8) (stopbit 300)"
                       " (useblkflt 16)))"
                       " (sources (tx1 (primary) " + line + " (stimulus (rand (poly 7)))))"
                       " (rptr r.txt))");
  dir.write("r.txt", "(r (options (controls (bitres 8) (stopbit 300) (useblkflt 16)))"
                     " (sources (s1 " + line + " (stimulus (bits 0 1)))))");
  int result = 0;
  Tree top = run(0, &result);
  ASSERT_EQ(result, 1) << messages(top.get(), "ABORT");
  tnode *r = chan_rptr_tree(top.get());
  chan_state *rs = chan_state_of(r);
  rs->block_size = 64;
  const int64_t done = rs->samples_done;
  EXPECT_EQ(chan_sim_block(r, 99, 0, 0, nullptr), 0);
  EXPECT_TRUE(has_message(top.get(), "ABORT", "Unable to find tx/rx for rptr/probe channel 'r'"))
      << messages(top.get(), "ABORT");
  EXPECT_TRUE(has_message(r, "ABORT", "Unable to find tx/rx for rptr/probe channel 'r'"));
  EXPECT_EQ(rs->samples_done, done);
}

// Step superposition is for sources without a GetWave transmitter model: in the same channel a
// source with one filters blocks of the same size through its model and its own filter, and both
// reach the received block.
TEST(ChanSimBlock, StepSuperpositionBesideASourceWithAGetwaveModel) {
  RunDir dir;
  dir.write("tx.txt", "0 0\n1e-11 1e11\n2e-11 0\n");
  dir.write("rx.txt", "0 0\n2e-11 0.2\n4e-11 0.6\n6e-11 0.3\n8e-11 0.1\n1e-10 0\n");
  dir.write("rx2.txt", "0 0\n2e-11 0.01\n4e-11 0.04\n6e-11 0.02\n8e-11 0.01\n1e-10 0\n");
  dir.write("top.txt", "(top (datarate 10e9) (options (controls (bitres 16) (stopbit 300)"
                       " (usebitsim)))"
                       " (sources (tx1 (primary) (impfile tx.txt rx.txt) (stimulus (rand (poly 7)))"
                       " " + stub_model("(getwave_gain 1)") + ")"
                       " (tx2 (impfile tx.txt rx2.txt) (stimulus (rand (poly 9))))))");
  int result = 0;
  Tree top = run(0, &result);
  ASSERT_EQ(result, 1) << messages(top.get(), "ABORT");
  chan_state *s = chan_state_of(top.get());
  ASSERT_TRUE(s && s->tx[0] && s->tx[1]);
  EXPECT_EQ(s->bitsim, 1);
  EXPECT_EQ(s->samples_done, s->total_samples);
  EXPECT_EQ(s->block_size, 2048);
  ASSERT_NE(s->tx[0]->bitstream, nullptr);
  EXPECT_EQ(tlmx_rows(s->tx[0]->bitstream), 2048);
  ASSERT_NE(s->tx[1]->head.block, nullptr);
  int64_t count = 0;
  const double *primary = chan_block_output(s->tx[0], &count);
  ASSERT_NE(primary, nullptr);
  ASSERT_EQ(count, s->block_size);
  double worst = 0.0;
  for (int64_t i = 0; i < count; ++i)
    worst = std::max(worst, std::fabs(s->head.block[i] - primary[i] - s->tx[1]->head.block[i]));
  EXPECT_LT(worst, 1e-12);
}

// A receiver model that writes a clock time for every sample and ends the list one past the
// block: the buffer has room for it, and the times reach the eye.
TEST(ChanRxGetwave, AModelWritingAClockPerSampleAndTheEndMark) {
  RunDir dir;
  dir.write("top.txt", "(top (datarate 1e9) (options (controls (bitres 8) (stopbit 400)"
                       " (useblkflt 16)))"
                       " (sources (tx1 (primary) " + engine_test::impulse_entry() +
                       " (stimulus (rand (poly 7)))))" + stub_model("(getwave_clocks)") + ")");
  int result = 0;
  Tree top = run(0, &result);
  ASSERT_EQ(result, 1) << messages(top.get(), "ABORT");
  chan_state *s = chan_state_of(top.get());
  EXPECT_EQ(s->ext_clock, 1);
  EXPECT_EQ(s->clock_times[0], -1.0);
  EXPECT_EQ(s->samples_done, s->total_samples);
  EXPECT_TRUE(has_message(top.get(), "INFO", "Rx is getting external clock data"));
}

}  // namespace
