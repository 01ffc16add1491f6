#include "dfecdr/dfe_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "dfecdr/arr.h"
#include "dfecdr/dfe_step.h"
#include "test_support.h"

namespace {

using dfecdr_test::Dfe;
using dfecdr_test::read_text;
using dfecdr_test::set_measured;
using dfecdr_test::TempDir;

// Fixed taps of 0.25, 0.5, 0.75 and 1 V on a swing of 2 V, the levels learned at a first tick.
Dfe with_taps(const std::string &params, dfecdr_form form = DFECDR_LIBRARY) {
  Dfe d(dfe_new(8, 1, 8, 10, 0, form));
  dfe_parse_params(d.get(), ("(rx (ndfe 4)(dfein 0.25 0.5 0.75 1) " + params + ")").c_str());
  set_measured(d->cdr, -1, 1);
  return d;
}

void first_tick(dfe_state *d) { dfe_step_phase(d, 8, 0.0, 8); }

TEST(DfeFiles, TapTraceLinesAndSelection) {
  TempDir dir;
  struct Case {
    const char *select;
    const char *line;
  };
  const Case cases[] = {
      {"", "16\t0.25\t0.5\t0.75\t1\n"},
      {"(coeffoutid 1 3)", "16\t0.25\t0.75\n"},
      {"(CoeffOutIds 2)", "16\t0.25\t0.5\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.select);
    const std::string path = dir.file("trace.txt");
    {
      Dfe d = with_taps(std::string("(coeffout \"") + path + "\")" + c.select);
      EXPECT_EQ(dfe_trace_taps(d.get(), 16), 0);  // before the levels: nothing, not even the file
      EXPECT_EQ(d->coeffout_file, nullptr);
      first_tick(d.get());
      EXPECT_EQ(dfe_trace_taps(d.get(), 16), 1);
      EXPECT_EQ(read_text(path), c.line);  // flushed at once
    }
  }
  Dfe d = with_taps("(coeffoutid 1 3)");
  std::vector<int> selected;
  for (int32_t i = 0; i < 4; ++i) selected.push_back(dfe_trace_selected(d.get(), i));
  EXPECT_EQ(selected, (std::vector<int>{1, 0, 1, 0}));
  // The drelan2 form prints every tap, scaled by the range of the first tick.
  const std::string path = dir.file("d2.txt");
  {
    Dfe d2 = with_taps("(coeffout \"" + path + "\")", DFECDR_DRELAN2);
    first_tick(d2.get());
    d2->half = 0.5;  // an automatic level change does not rescale the printed taps
    EXPECT_EQ(dfe_trace_taps(d2.get(), 2.5), 1);
  }
  EXPECT_EQ(read_text(path), "2.5\t0.25\t0.5\t0.75\t1\n");
}

TEST(DfeFiles, ErrorTraceWithoutTapTrace) {
  TempDir dir;
  const std::string path = dir.file("err.txt");
  {
    Dfe d = with_taps("(dfe_errorout \"" + path + "\")");
    first_tick(d.get());
    d->centre_error = -0.125;
    EXPECT_EQ(dfe_trace_taps(d.get(), 1e-9), 0);  // no tap trace
    d->centre_error = 0.5;
    EXPECT_EQ(dfe_error_trace(d.get(), 2e-9), 1);
  }
  EXPECT_EQ(read_text(path), "1e-09 -0.125 \n2e-09 0.5 \n");
}

TEST(DfeFiles, OneTraceLinePerSampleAtItsFirstTick) {
  // Bit time 4 s, res 4, samples 8 s apart: every sample spans two UIs.
  TempDir dir;
  const std::string path = dir.file("trace.txt");
  struct Sample {
    int32_t ticks;
    double last;  // s, the clock output: the sample's last tick
  };
  std::vector<Sample> with_ticks;
  {
    Dfe d(dfe_new(4, 8, 4, 1, 0));
    dfe_parse_params(d.get(), ("(rx (vmeas_det_bits 2)(ndfe 1)(coeffout \"" + path + "\"))").c_str());
    ASSERT_EQ(dfe_start(d.get()), 1);
    for (int i = 0; i < 40; ++i) {
      const int64_t before = d->ui_count;
      double clock = 0;
      dfe_step_sample(d.get(), i % 2 ? 1.0 : -1.0, &clock, nullptr, nullptr, nullptr, nullptr);
      if (d->ui_count > before) with_ticks.push_back({static_cast<int32_t>(d->ui_count - before), clock});
    }
  }
  std::vector<double> times;
  std::istringstream lines(read_text(path));
  for (std::string line; std::getline(lines, line);) times.push_back(std::stod(line));
  ASSERT_EQ(times.size(), with_ticks.size());
  int32_t several = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    // The line holds the first tick of its sample: the last one when there is a single tick,
    // an earlier one of the same sample otherwise.
    if (with_ticks[i].ticks == 1) EXPECT_EQ(times[i], with_ticks[i].last);
    else EXPECT_TRUE(times[i] < with_ticks[i].last && times[i] > with_ticks[i].last - 8) << i;
    several += with_ticks[i].ticks > 1;
  }
  EXPECT_GT(several, 10);
}

TEST(DfeFiles, FinalFilesAtRelease) {
  TempDir dir;
  const std::string last = dir.file("last.txt"), target = dir.file("target.txt"), hist = dir.file("hist.txt");
  {
    Dfe d = with_taps("(coeffout_last \"" + last + "\")(dfe_dvtarget_file \"" + target + "\")(dfe_b0_dist_file \"" +
                      hist + "\")");
    EXPECT_EQ(dfe_write_last_taps(d.get()), 0);  // before the levels
    first_tick(d.get());
    for (double v : {0.5, 0.5, -0.5, 0.005}) dfe_b0_add(d.get(), v);
  }
  EXPECT_EQ(read_text(last), "0.25\n0.5\n0.75\n1\n");
  EXPECT_EQ(read_text(target), "\n0\n");  // no target and no b0 learned
  std::string expected;
  for (int row = -100; row <= 100; ++row) {
    const int count = row == 100 ? 2 : (row == -100 || row == 1) ? 1 : 0;
    char line[64];
    std::snprintf(line, sizeof line, "%g %d\n", row * 0.005, count);
    expected += line;
  }
  EXPECT_EQ(read_text(hist), expected);

  {
    Dfe d = with_taps("(dfe_dvtarget 0.3)(dfe_dvtarget_file \"" + target + "\")");
  }
  EXPECT_EQ(read_text(target), "\n0.3\n");
  {
    Dfe d = with_taps("(dfe_dvtarget_file \"" + target + "\")");
    first_tick(d.get());
    d->b0 = 0.45;
    d->b0_learned = 1;
  }
  EXPECT_EQ(read_text(target), "\n0.45\n");
  // The drelan2 form writes its final taps scaled by the range of the first tick.
  {
    Dfe d = with_taps("(coeffout_last \"" + last + "\")", DFECDR_DRELAN2);
    first_tick(d.get());
    d->half = 4;
  }
  EXPECT_EQ(read_text(last), "0.25\n0.5\n0.75\n1\n");
}

TEST(DfeFiles, HistogramFileAndFilesThatCannotBeOpened) {
  TempDir dir;
  arr *h = arr_new(1, 1);
  arr_set(h, -1, 0, 3);
  arr_set(h, 1, 0, 2.9);
  EXPECT_EQ(dfe_write_hist(h, 0.01, dir.file("h.txt").c_str(), nullptr), 1);
  EXPECT_EQ(read_text(dir.file("h.txt")), "-0.01 3\n0 0\n0.01 2\n");
  EXPECT_EQ(dfe_write_hist(h, 0.01, dir.file("no/such/dir/h.txt").c_str(), "w"), 0);
  EXPECT_EQ(dfe_write_hist(nullptr, 0.01, dir.file("h.txt").c_str(), "w"), 0);
  arr_free(h);

  // A trace that cannot be opened is skipped, and tried again at the next line.
  Dfe d = with_taps("(coeffout \"" + dir.file("no/such/dir/t.txt") + "\")(coeffout_last \"" +
                    dir.file("no/such/dir/l.txt") + "\")");
  first_tick(d.get());
  EXPECT_EQ(dfe_trace_taps(d.get(), 1), 0);
  EXPECT_EQ(dfe_trace_taps(d.get(), 2), 0);
  EXPECT_EQ(dfe_write_last_taps(d.get()), 0);
  EXPECT_EQ(dfe_trace_taps(nullptr, 1), 0);
  EXPECT_EQ(dfe_trace_selected(nullptr, 0), 0);
  dfe_close_files(nullptr);
}

}  // namespace
