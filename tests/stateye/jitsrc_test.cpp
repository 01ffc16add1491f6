/*
 * Exercises a list of jitter sources whose summed time offset is turned into whole sample steps.
 * Items are appended together with a function that gives their jitter at a time, a period is set,
 * and rate_accum then asks the items at index times period, divides by the period and returns the
 * whole part while the list carries the fraction to the next call. A scripted item stands in for a
 * real source, logging the times it is asked at and flagging its release.
 */
#include "stateye/jitsrc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "common/owned.h"
#include "foundation/obj.h"

namespace {

using korvex_test::Released;

// A jitter item that answers a script of values and records the times it was asked at.
struct script_item {
  obj_header hdr;
  // The vectors are held by pointer because the record is raw memory from mem_calloc, where no
  // constructor or destructor runs. They belong to the test and must outlive the item.
  std::vector<double> *values;  // answered in order, the last one repeated
  std::vector<double> *times;   // the times asked at
  size_t next;
  int *released;  // set to 1 by the release
};

void script_free(void *rec) {
  // The flag is reached through the record, so it has to be set before the memory is freed.
  auto *item = static_cast<script_item *>(rec);
  *item->released = 1;
  mem_free(item);
}

double script_jitter(void *rec, double t) {
  auto *item = static_cast<script_item *>(rec);
  item->times->push_back(t);
  // The counter keeps growing past the end, and the clamp repeats the last value. The script must
  // hold at least one value, since size() - 1 wraps around on an empty vector.
  const size_t i = std::min(item->next++, item->values->size() - 1);
  return (*item->values)[i];
}

// The caller owns the returned item until a list takes it over. The zeroed allocation starts the
// script at its first value.
script_item *new_script(std::vector<double> *values, std::vector<double> *times, int *released) {
  auto *item = static_cast<script_item *>(mem_calloc(1, sizeof(script_item)));
  obj_set_hooks(item, script_free);
  item->values = values;
  item->times = times;
  item->released = released;
  return item;
}

TEST(Jitsrc, EmptyListSumsToZeroAndCarriesNothing) {
  Released<jitsrc_list> jl(jitsrc_new());
  ASSERT_NE(jl.get(), nullptr);
  EXPECT_EQ(jitsrc_sum(jl.get(), 5.0), 0.0);
  ASSERT_EQ(jitsrc_set_period(jl.get(), 1e-12), 1);
  EXPECT_EQ(rate_accum(jl.get(), 123), 0);
  EXPECT_EQ(jl.get()->remainder, 0.0);
}

TEST(Jitsrc, WithoutListOrPeriodNothingAccumulates) {
  EXPECT_EQ(rate_accum(nullptr, 7), 0);
  EXPECT_EQ(jitsrc_sum(nullptr, 1.0), 0.0);
  EXPECT_EQ(jitsrc_set_period(nullptr, 1.0), 0);
  // These locals are declared before the list so that they are destroyed after it: the release
  // hook still writes to the flag.
  std::vector<double> values{2.7}, times;
  int released = 0;
  Released<jitsrc_list> jl(
      jitsrc_append(nullptr, new_script(&values, &times, &released), script_jitter));
  for (double period : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    jitsrc_set_period(jl.get(), period);
    EXPECT_EQ(rate_accum(jl.get(), 3), 0);
  }
  // Without a usable period the items are not even asked, so a script does not advance and no
  // fraction builds up.
  EXPECT_TRUE(times.empty());
  EXPECT_EQ(jl.get()->remainder, 0.0);
}

TEST(Jitsrc, RateAccumCarriesTheFraction) {
  std::vector<double> values{2.7, 0.4, -1.7}, times;
  int released = 0;
  Released<jitsrc_list> jl(
      jitsrc_append(nullptr, new_script(&values, &times, &released), script_jitter));
  ASSERT_NE(jl.get(), nullptr);
  jitsrc_set_period(jl.get(), 1.0);
  // 2.7 gives 2 and carries 0.7; 0.7 + 0.4 = 1.1 then gives 1 and carries 0.1. Steps plus
  // remainder always match the jitter so far: after the third call 2 + 1 - 1 - 0.6 = 1.4 = 2.7 +
  // 0.4 - 1.7.
  EXPECT_EQ(rate_accum(jl.get(), 10), 2);
  EXPECT_NEAR(jl.get()->remainder, 0.7, 1e-12);
  EXPECT_EQ(rate_accum(jl.get(), 11), 1);
  EXPECT_NEAR(jl.get()->remainder, 0.1, 1e-12);
  // 0.1 - 1.7 = -1.6: truncated toward zero, the negative fraction carried.
  EXPECT_EQ(rate_accum(jl.get(), 12), -1);
  EXPECT_NEAR(jl.get()->remainder, -0.6, 1e-12);
  EXPECT_EQ(times, (std::vector<double>{10.0, 11.0, 12.0}));
}

TEST(Jitsrc, SumsEveryItemAtThePeriodTimesTheIndex) {
  std::vector<double> a{1.5e-12}, b{2.0e-12}, times;
  int released_a = 0, released_b = 0;
  jitsrc_list *jl = jitsrc_new();
  ASSERT_EQ(jitsrc_append(jl, new_script(&a, &times, &released_a), script_jitter), jl);
  ASSERT_EQ(jitsrc_append(jl, new_script(&b, &times, &released_b), script_jitter), jl);
  jitsrc_set_period(jl, 1e-12);
  EXPECT_DOUBLE_EQ(jitsrc_sum(jl, 3.0), 3.5e-12);
  // The items are added before the division: 3.5e-12 / 1e-12 = 3.5 gives 3 steps. Truncating each
  // item separately would also give 3 here, but would lose the half step that is carried.
  EXPECT_EQ(rate_accum(jl, 4), 3);
  EXPECT_DOUBLE_EQ(times.back(), 4e-12);
  obj_release(jl);
  EXPECT_EQ(released_a, 1);
  EXPECT_EQ(released_b, 1);
}

TEST(Jitsrc, TheListReleasesWhatItTookOver) {
  std::vector<double> values{0.0}, times;
  int released = 0;
  script_item *item = new_script(&values, &times, &released);
  jitsrc_list *jl = jitsrc_append(nullptr, item, script_jitter);
  obj_release(item);  // the list holds the release now
  EXPECT_EQ(released, 0);
  obj_release(jl);
  EXPECT_EQ(released, 1);
}

TEST(Jitsrc, AppendWithoutItemOrFunctionLeavesTheList) {
  std::vector<double> values{0.0}, times;
  int released = 0;
  // With no item there is nothing to hold, so no list is created either.
  EXPECT_EQ(jitsrc_append(nullptr, nullptr, script_jitter), nullptr);
  script_item *item = new_script(&values, &times, &released);
  Released<jitsrc_list> jl(jitsrc_new());
  EXPECT_EQ(jitsrc_append(jl.get(), item, nullptr), jl.get());
  EXPECT_EQ(jitsrc_sum(jl.get(), 0.0), 0.0);
  obj_release(item);  // still the caller's
  EXPECT_EQ(released, 1);
}

TEST(Jitsrc, HugeJitterSaturates) {
  std::vector<double> values{1e300}, times;
  int released = 0;
  Released<jitsrc_list> jl(
      jitsrc_append(nullptr, new_script(&values, &times, &released), script_jitter));
  // 1e300 / 1e-12 exceeds the range of a double, and converting such a value to an integer is
  // undefined in C++, so the result has to be clamped first.
  jitsrc_set_period(jl.get(), 1e-12);
  EXPECT_EQ(rate_accum(jl.get(), 1), std::numeric_limits<int64_t>::max());
}

}  // namespace
