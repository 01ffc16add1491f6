// The input-scaling front of korvex's AMI_Init: "scalef" taken out of the parameter text, the
// impulse scaled before the model and the gain handed to the GetWave state.
#include "extensions/ffe_scalef.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/owned.h"
#include "foundation/obj.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "models/ffe_ami.h"
#include "models/ffe_state.h"
#include "numerics/tlmx_access.h"

namespace {

using korvex_test::Released;
using korvex_test::take;

constexpr int64_t kSpb = 8;
constexpr int64_t kRows = 256;
const double kDt = std::ldexp(1.0, -37);  // s
const double kBitTime = kSpb * kDt;       // s

// A channel impulse (1/s) at kSpb samples per UI, and its copy as a crosstalk column.
std::vector<double> channel_impulse(int columns = 2) {
  std::vector<double> h;
  for (int k = 0; k < columns; ++k)
    for (int64_t i = 0; i < kRows; ++i) {
      const double t = static_cast<double>(i - 4);
      h.push_back(i < 4 ? 0.0 : 1e10 * (std::exp(-t / 12.0) - std::exp(-t / 3.0)) / (k + 1));
    }
  return h;
}

TEST(FfeTakeScalef, TheFirstScalefBelowTheRootIsReadAndRemoved) {
  struct Case {
    const char *text;
    double gain;
    const char *left;  // the tree printed on one line afterwards
  } cases[] = {
      {"(korvex (fwd 3))", 1, "(korvex (fwd 3 ) )"},
      {"(korvex (x (scalef 500m)) (fwd 3))", 0.5, "(korvex (x ) (fwd 3 ) )"},
      {"(korvex (SCALEF 2) (a (scalef 3)))", 2, "(korvex (a (scalef 3 ) ) )"},
      // Depth first: the nested one comes before a later sibling.
      {"(korvex (a (b (scalef 4))) (scalef 3))", 4, "(korvex (a (b ) ) (scalef 3 ) )"},
      {"(korvex (scalef -1.5k))", -1500, "(korvex )"},
      // The root is no candidate; a child of a root so named is.
      {"(scalef (fwd 3))", 1, "(scalef (fwd 3 ) )"},
      {"(scalef (scalef 2))", 2, "(scalef )"},
      // Without a usable value the gain is 1, and the list goes all the same.
      {"(korvex (scalef))", 1, "(korvex )"},
      {"(korvex (scalef nan))", 1, "(korvex )"},
      {"(korvex (scalef -1e999))", 1, "(korvex )"},
      {"(korvex (scalef 0))", 1, "(korvex )"},
  };
  for (const Case &c : cases) {
    Released<tnode> tree(tree_parse(c.text));
    ASSERT_NE(tree.get(), nullptr) << c.text;
    EXPECT_EQ(ffe_take_scalef(tree.get()), c.gain) << c.text;
    EXPECT_EQ(take(tree_to_line(tree.get())), c.left) << c.text;
  }
  EXPECT_EQ(ffe_take_scalef(nullptr), 1.0);
}

// One ffe_apply_scalef over the channel impulse.
struct Front {
  int result = -1;
  std::string msg;
  std::vector<double> impulse;  // after the call
  ffe_state *state = nullptr;   // GetWave mode: owned by the caller
};

Front front(const char *params, int64_t rows = kRows, int64_t aggressors = 1) {
  Front r;
  r.impulse = channel_impulse();
  void *handle = nullptr;
  char *msg = nullptr;
  testing::internal::CaptureStdout();
  r.result = ffe_apply_scalef(r.impulse.data(), rows, aggressors, kDt, kBitTime, params, nullptr,
                              &handle, &msg);
  testing::internal::GetCapturedStdout();
  r.msg = take(msg);
  r.state = ffe_state_from_handle(handle);
  if (!r.state) obj_release(handle);
  return r;
}

TEST(FfeApplyScalef, TheModelRunsOnTheScaledImpulseAndLeavesItScaled) {
  // Statistical mode: the model's result on the doubled impulse, with the model's banner.
  std::vector<double> doubled = channel_impulse();
  for (double &x : doubled) x *= 2;
  char *msg = nullptr;
  testing::internal::CaptureStdout();
  ASSERT_EQ(ffe_ami_init(doubled.data(), kRows, 1, kDt, kBitTime, "(korvex (fwd 3))", nullptr,
                         nullptr, &msg, 0),
            1);
  testing::internal::GetCapturedStdout();
  const std::string banner = take(msg);
  const Front r = front("(korvex (fwd 3) (scalef 2))");
  EXPECT_EQ(r.result, 1) << r.msg;
  EXPECT_EQ(r.impulse, doubled);
  EXPECT_EQ(r.msg, banner);
  // Without "scalef" the front changes nothing.
  std::vector<double> plain = channel_impulse();
  testing::internal::CaptureStdout();
  ASSERT_EQ(ffe_ami_init(plain.data(), kRows, 1, kDt, kBitTime, "(korvex (fwd 3))", nullptr,
                         nullptr, nullptr, 0),
            1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(front("(korvex (fwd 3))").impulse, plain);
}

TEST(FfeApplyScalef, TheGetWaveStateTakesTheGainAndTheTextWithoutScalef) {
  Front r = front("(korvex (UseGetWave 1) (a (scalef 250m)) (taps (0 1) (1 -0.25)))");
  ASSERT_EQ(r.result, 1) << r.msg;
  Released<ffe_state> state(r.state);
  ASSERT_NE(state.get(), nullptr);
  EXPECT_EQ(state.get()->input_scale, 0.25);
  EXPECT_EQ(tree_find(state.get()->params, "scalef"), nullptr);
  EXPECT_NE(tree_find(state.get()->params, "a"), nullptr);
  // The impulse comes back scaled, also in GetWave mode; the state saw the scaled one.
  std::vector<double> quarter = channel_impulse();
  for (double &x : quarter) x *= 0.25;
  EXPECT_EQ(r.impulse, quarter);
  EXPECT_EQ(std::vector<double>(mx_data(state.get()->impulse),
                                mx_data(state.get()->impulse) + 2 * kRows),
            quarter);
  // Every input sample is scaled before the filter.
  std::vector<double> wave = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(ffe_filter_block(wave.data(), 10, nullptr, state.get()), 1);
  EXPECT_EQ(wave, (std::vector<double>{0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.25 - 0.0625,
                                       2.5 - 0.125}));
  // Without "scalef" the input scale is 1.
  Front plain = front("(korvex (UseGetWave 1) (taps (0 1)))");
  Released<ffe_state> plain_state(plain.state);
  ASSERT_NE(plain_state.get(), nullptr);
  EXPECT_EQ(plain_state.get()->input_scale, 1.0);
}

TEST(FfeApplyScalef, FailuresStillLeaveTheScaledImpulseAndTheModelsText) {
  std::vector<double> doubled = channel_impulse();
  for (double &x : doubled) x *= 2;
  struct Case {
    const char *params;
    int64_t rows;
    int64_t aggressors;
    const char *msg;
    bool scaled;
  } cases[] = {
      {"(korvex (scalef 2) (fwd 0))", kRows, 1, "korvex: fwd 0 is below 1", true},
      // Text that does not parse goes on as it is: the model reports it.
      {"korvex (scalef 2)", kRows, 1, "korvex: AMI_parameters_in does not parse as a parameter tree",
       false},
      {"", kRows, 1, "korvex: AMI_parameters_in does not parse as a parameter tree", false},
      {nullptr, kRows, 1, "korvex: AMI_parameters_in is NULL", false},
      // Shapes the model refuses reach its own checks, unscaled.
      {"(korvex (scalef 2))", 0, 1, "korvex: row_size 0 is below 1", false},
      {"(korvex (scalef 2))", kRows, -1, "korvex: aggressors -1 is below 0", false},
  };
  for (const Case &c : cases) {
    const Front r = front(c.params, c.rows, c.aggressors);
    const std::string name = c.params ? c.params : "NULL";
    EXPECT_EQ(r.result, 0) << name;
    EXPECT_EQ(r.msg, c.msg) << name;
    EXPECT_EQ(r.impulse, c.scaled ? doubled : channel_impulse()) << name;
    EXPECT_EQ(r.state, nullptr) << name;
  }
  // A NULL impulse is the model's to refuse.
  char *msg = nullptr;
  EXPECT_EQ(ffe_apply_scalef(nullptr, kRows, 0, kDt, kBitTime, "(korvex (scalef 2))", nullptr,
                             nullptr, &msg),
            0);
  EXPECT_EQ(take(msg), "korvex: impulse_matrix is NULL");
}

}  // namespace
