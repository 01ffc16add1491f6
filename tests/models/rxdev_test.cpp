/*
 * Registers fake stages in a device tree, runs the rxdev functions on them and checks which calls
 * arrived, what the wave and clock buffers hold and what the ABORT log says. A test fills Fake
 * objects whose addresses become the stage components, so a callback casts the component pointer
 * back to its Fake and updates the counters there. The fakes double the wave in place, which makes
 * the number of stages that ran readable from the samples. The log, a failure result and the
 * stages' outputs stay in the tree between calls, so the order of calls within a test matters.
 */
#include "models/rxdev.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/owned.h"
#include "foundation/log.h"
#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"

namespace {

using korvex_test::take;

// A stage component that counts and records what the device asks of it.
struct Fake {
  std::string name;
  std::vector<std::string> *trace = nullptr;  // "name.op" per call, shared by a chain's fakes
  int64_t preferred = 0;                      // setsize result
  std::vector<int64_t> lengths{};               // sub-block length of every getwave
  std::vector<double *> starts{};               // wave pointer of every getwave
  int getwaves = 0, samplers = 0, adapts = 0, inits = 0;
  std::set<int> failing_getwaves{};  // getwave call numbers (1-based) that return 0
  bool fail_sampler = false;
  bool fail_init = false;
  std::vector<double> times{};  // written into the clock buffer by every getwave
  bool time_every_sample = false;  // writes count times and the terminator at clock[count]
  int64_t times_written = -1;      // with time_every_sample: this many times instead of count
  char *reply = nullptr;           // put into *io by every getwave when set
  int *destroyed = nullptr;        // incremented by destroy
  double *seen_impulse = nullptr;
  std::string seen_params{};
};

Fake *fake(void *component) { return static_cast<Fake *>(component); }

// A fake without a trace records no order, so tests that only count calls can leave the pointer
// null.
void note(Fake *f, const char *op) {
  if (f->trace) f->trace->push_back(f->name + "." + op);
}

// A call listed as failing still doubles its samples and writes its times and reply first; only
// the return value differs.
int fake_getwave(void *component, double *wave, int64_t n, double *clock, char **io, rx_stage *) {
  Fake *f = fake(component);
  note(f, "getwave");
  ++f->getwaves;
  f->lengths.push_back(n);
  f->starts.push_back(wave);
  // Doubling is exact in floating point, so tests can compare whole waves with == after several
  // stages.
  for (int64_t i = 0; i < n; ++i) wave[i] *= 2;
  if (f->time_every_sample) {
    // With times_written 40 in a 15-sample sub-block this fills clock[0] to clock[39] and puts the
    // end mark at clock[40], so the buffer handed in must hold 41 doubles even for the short last
    // sub-block.
    int64_t written = f->times_written >= 0 ? f->times_written : n;
    for (int64_t i = 0; i < written; ++i) clock[i] = 1e-10 * static_cast<double>(i + 1);
    clock[written] = -1;  // the slot after the sub-block's last sample
  } else if (!f->times.empty()) {
    // The list is copied whole whatever n is, and no end mark is added: a test that wants one must
    // put -1 in the list.
    for (size_t i = 0; i < f->times.size(); ++i) clock[i] = f->times[i];
  }
  // Just the pointer is stored, so the reply buffer must outlive any later look at io or at the
  // stage's output.
  if (f->reply && io) *io = f->reply;
  // getwaves was raised above, so the first call is number 1 here.
  return f->failing_getwaves.count(f->getwaves) ? 0 : 1;
}

int fake_sampler(void *component, double *, int64_t, double *, char **, rx_stage *) {
  note(fake(component), "sampler");
  ++fake(component)->samplers;
  return fake(component)->fail_sampler ? 0 : 1;
}

int fake_adapt(void *component, double *, int64_t, double *, char **, rx_stage *) {
  note(fake(component), "adapt");
  ++fake(component)->adapts;
  return 1;
}

// The impulse is kept as an address and never read, which lets a test announce far more rows than
// its array has. The parameter text is copied, with null recorded as empty.
int fake_init(void *component, double *impulse, int64_t, int64_t, double, double,
              const char *params, char **io, rx_stage *) {
  Fake *f = fake(component);
  note(f, "init");
  ++f->inits;
  f->seen_impulse = impulse;
  f->seen_params = params ? params : "";
  if (f->reply && io) *io = f->reply;
  return f->fail_init ? 0 : 1;
}

// Handed over unfiltered, including zero and negative values, so that the device has to decide
// which preferences count.
int64_t fake_setsize(void *component, int64_t) { return fake(component)->preferred; }

// Dereferences the counter unchecked: a fake registered with this callback must have destroyed
// set.
void fake_destroy(void *component) { ++*fake(component)->destroyed; }

// A device owning nothing but its stages' records; the fakes live in the test.
struct Device {
  // Null until the first add, because rxdev_add_filter creates the device when it is given none.
  tnode *root = nullptr;
  ~Device() { obj_release(root); }
  // The name must be set before the fake is added. No destroy callback is passed, so releasing the
  // root leaves the fakes alone. Without with_setsize the stage has no say in the sub-block
  // length.
  void add(Fake &f, bool with_setsize = false) {
    root = rxdev_add_filter(root, f.name.c_str(), &f, nullptr, fake_init, fake_getwave,
                            fake_adapt, fake_sampler);
    if (with_setsize) rxdev_set_blocksize_fn(root, f.name.c_str(), fake_setsize);
  }
  // A device without such messages gives the text "<null>" rather than an empty string.
  std::string aborts() { return take(log_messages(root, "ABORT")); }
};

// Values run 1, 2, 3 and so on: no two samples are equal and none is zero, so a sample that was
// skipped, moved or doubled too often shows up.
std::vector<double> ramp(int64_t n) {
  std::vector<double> wave(static_cast<size_t>(n));
  std::iota(wave.begin(), wave.end(), 1.0);
  return wave;
}

// --- sub-block length ---

TEST(RxdevBlockSize, SmallestStagePreferenceCappedByTheDeviceBlockSize) {
  // Since -1 is taken as this marker, the case for a negative preference uses -5.
  constexpr int64_t kNone = -1;  // the stage has no setsize operation
  struct Case {
    std::vector<int64_t> preferred;
    int64_t block_size;
    bool whole_input;
    int64_t n;
    int64_t expected;
  };
  // For preferences 0, 100 and 40 the zero is ignored and 40 is the smallest; a block size of 30
  // lowers it to 30, one of 50 leaves 40. With 0 and -5 there is no preference left, so the block
  // size of 30 is not applied and the call's 1000 stands. The last two cases lie above 32 bits:
  // 2^35 stays as it is, or is capped to 2^33.
  const Case cases[] = {
      {{0, 100, 40}, 0, false, 1000, 40},
      {{0, 100, 40}, 30, false, 1000, 30},
      {{0, 100, 40}, 50, false, 1000, 40},  // a larger block size changes nothing
      {{kNone, kNone}, 30, false, 1000, 1000},  // block_size alone never sets the length
      {{0, -5}, 30, false, 1000, 1000},
      {{2000}, 0, false, 1000, 1000},             // a preference is cut to the call
      {{0, 100, 40}, 30, true, 1000, 1000},       // whole_input
      {{int64_t{1} << 35}, 0, false, int64_t{1} << 40, int64_t{1} << 35},
      {{int64_t{1} << 35}, int64_t{1} << 33, false, int64_t{1} << 40, int64_t{1} << 33},
  };
  for (const Case &c : cases) {
    // Sized once before registration: the device holds the addresses of the elements, so the
    // vector must not grow afterwards.
    std::vector<Fake> fakes(c.preferred.size());
    Device device;
    for (size_t i = 0; i < fakes.size(); ++i) {
      fakes[i].name = "s" + std::to_string(i);
      fakes[i].preferred = c.preferred[i];
      device.add(fakes[i], c.preferred[i] != kNone);
    }
    ASSERT_EQ(rxdev_set_block_size(device.root, c.block_size), 1);
    // This setting overrides both the stage preference of 40 and the block size of 30, giving the
    // full 1000.
    if (c.whole_input) {
      ASSERT_EQ(rxdev_set_whole_input(device.root), 1);
    }
    EXPECT_EQ(rxdev_block_size(device.root, c.n), c.expected) << c.preferred.size() << " stages";
    // The stored setting stays as given even where it had no effect on the length.
    EXPECT_EQ(rxdev_get_state(device.root)->block_size, c.block_size);
  }
  EXPECT_EQ(rxdev_block_size(nullptr, 1000), 0);
}

TEST(RxdevGetwave, CutsTheCallIntoSubBlocks) {
  struct Case {
    std::vector<int64_t> preferred;
    int64_t block_size;
    int64_t n;
    std::vector<int64_t> lengths{};  // expected sub-block lengths, repeated entries written out
  };
  // Builds count equal lengths plus a shorter tail: 33 times 30 is 990, so the tail of 10
  // completes the 1000 samples.
  auto repeat = [](int64_t length, int count, std::vector<int64_t> tail = {}) {
    std::vector<int64_t> lengths(static_cast<size_t>(count), length);
    lengths.insert(lengths.end(), tail.begin(), tail.end());
    return lengths;
  };
  const Case cases[] = {
      {{0, 100, 40}, 0, 1000, repeat(40, 25)},
      {{0, 100, 40}, 30, 1000, repeat(30, 33, {10})},
      {{}, 30, 1000, {1000}},
      {{40}, 0, 95, {40, 40, 15}},
  };
  for (const Case &c : cases) {
    // One more fake than preferences, registered without a setsize operation. It must receive the
    // same cuts as the others, and it gives the case with an empty preference list a stage to run.
    std::vector<Fake> fakes(c.preferred.size() + 1);
    Device device;
    for (size_t i = 0; i < fakes.size(); ++i) {
      fakes[i].name = "s" + std::to_string(i);
      if (i < c.preferred.size()) fakes[i].preferred = c.preferred[i];
      device.add(fakes[i], i < c.preferred.size());
    }
    rxdev_set_block_size(device.root, c.block_size);
    std::vector<double> wave = ramp(c.n);
    ASSERT_EQ(rxdev_getwave(device.root, wave.data(), c.n, nullptr, nullptr), 1);
    for (const Fake &f : fakes) {
      EXPECT_EQ(f.lengths, c.lengths) << f.name;
      // The sampler and adapt passes run once per sub-block, not once per call.
      EXPECT_EQ(f.samplers, static_cast<int>(c.lengths.size()));
      EXPECT_EQ(f.adapts, static_cast<int>(c.lengths.size()));
    }
    // The sub-blocks tile the wave in order, and every stage filtered every sample in place.
    int64_t offset = 0;
    for (size_t k = 0; k < c.lengths.size(); ++k) {
      // Checking the first stage's pointers is enough for the tiling: each must start where the
      // previous sub-block ended, for example at offsets 0, 40 and 80 for 95 samples.
      EXPECT_EQ(fakes[0].starts[k], wave.data() + offset);
      offset += c.lengths[k];
    }
    // Each stage contributes a factor of 2. Three preferences make four stages and a gain of 16,
    // so the last of 1000 samples goes from 1000 to 16000.
    const double gain = static_cast<double>(1 << fakes.size());
    for (int64_t i = 0; i < c.n; ++i) ASSERT_EQ(wave[i], gain * static_cast<double>(i + 1));
  }
}

TEST(RxdevGetwave, RunsEveryGetwaveThenEverySamplerThenEveryAdaptPerSubBlock) {
  std::vector<std::string> trace;
  // A preference of 3 splits the 6 samples into two sub-blocks. The group of six calls must then
  // appear twice; passes spread over the whole call would give a.getwave twice before the first
  // sampler.
  Fake a{.name = "a", .trace = &trace, .preferred = 3};
  Fake b{.name = "b", .trace = &trace};
  Device device;
  device.add(a, true);
  device.add(b);
  std::vector<double> wave = ramp(6);
  ASSERT_EQ(rxdev_getwave(device.root, wave.data(), 6, nullptr, nullptr), 1);
  const std::vector<std::string> one_block = {"a.getwave", "b.getwave", "a.sampler",
                                              "b.sampler", "a.adapt",   "b.adapt"};
  std::vector<std::string> expected = one_block;
  expected.insert(expected.end(), one_block.begin(), one_block.end());
  EXPECT_EQ(trace, expected);
}

// --- clock times ---

TEST(RxdevGetwave, CollectsPositiveClockTimesOfEverySubBlockAndEndsThemWithMinusOne) {
  // Two sub-blocks of 50 write the same two times. The output joins them without the first
  // sub-block's -1, giving four times and one end mark at index 4. The values are passed on
  // unchanged, with no offset for the second sub-block.
  Fake f{.name = "cdr", .preferred = 50, .times = {3.5e-10, 6.8e-10, -1}};
  Device device;
  device.add(f, true);
  std::vector<double> wave = ramp(100);
  // 42 is a filler that neither the stage nor the end mark produces, so an untouched slot can be
  // recognised.
  std::vector<double> clock(100, 42.0);
  ASSERT_EQ(rxdev_getwave(device.root, wave.data(), 100, clock.data(), nullptr), 1);
  ASSERT_EQ(f.getwaves, 2);
  const std::vector<double> head(clock.begin(), clock.begin() + 5);
  EXPECT_EQ(head, (std::vector<double>{3.5e-10, 6.8e-10, 3.5e-10, 6.8e-10, -1.0}));
  // Nothing is written after the end mark.
  for (size_t i = 5; i < clock.size(); ++i) ASSERT_EQ(clock[i], 42.0) << i;
}

TEST(RxdevGetwave, ASubBlockYieldsAtMostItsLengthInClockTimes) {
  // 95 samples at 40. The stage writes its times and ends them in the slot after the last one,
  // which for a time at every sample lies just past its sub-block. The output holds exactly n
  // doubles, so nothing may follow n times.
  struct Case {
    int64_t times_written;  // per sub-block; -1: one per sample of the sub-block
  };
  // One time per sample gives 40 + 40 + 15 = 95, which fills the output and leaves no room for an
  // end mark. Writing 40 each time gives the same 95, because the last sub-block keeps only 15 of
  // them. Writing 15 gives 45 times and an end mark at index 45.
  for (Case c : {Case{-1}, Case{40}, Case{15}}) {
    Fake f{.name = "cdr", .preferred = 40, .time_every_sample = true,
           .times_written = c.times_written};
    Device device;
    device.add(f, true);
    std::vector<double> wave = ramp(95);
    std::vector<double> clock(96, 42.0);  // one canary after the n doubles
    ASSERT_EQ(rxdev_getwave(device.root, wave.data(), 95, clock.data(), nullptr), 1);
    ASSERT_EQ(f.lengths, (std::vector<int64_t>{40, 40, 15}));
    EXPECT_EQ(clock[95], 42.0);
    std::vector<double> expected;
    for (int64_t length : f.lengths) {
      // Times beyond the sub-block's length are dropped even though the stage wrote them before
      // its end mark.
      const int64_t kept = c.times_written < 0 ? length : std::min(c.times_written, length);
      for (int64_t i = 0; i < kept; ++i) expected.push_back(1e-10 * static_cast<double>(i + 1));
    }
    if (expected.size() < 95) expected.push_back(-1.0);
    EXPECT_EQ(std::vector<double>(clock.begin(), clock.begin() + expected.size()), expected)
        << c.times_written;
  }
}

TEST(RxdevGetwave, StagesSeeAClearedBufferStartingWithMinusOne) {
  // The first sub-block leaves times behind; the second stage of the next sub-block must not
  // see them.
  struct Probe {
    // The component here is the vector itself, not a Fake. It copies n + 1 doubles to include the
    // slot after the last sample, and each call replaces the previous snapshot, so the test sees
    // the last sub-block.
    static int getwave(void *component, double *, int64_t n, double *clock, char **, rx_stage *) {
      auto *seen = static_cast<std::vector<double> *>(component);
      seen->assign(clock, clock + n + 1);
      return 1;
    }
  };
  // Four times without an end mark fill the four samples' slots, so the fifth value the probe sees
  // comes from the device's clearing.
  Fake writer{.name = "writer", .preferred = 4, .times = {1e-9, 2e-9, 3e-9, 4e-9}};
  std::vector<double> seen;
  Device device;
  device.add(writer, true);
  device.root = rxdev_add_filter(device.root, "probe", &seen, nullptr, nullptr, Probe::getwave,
                                 nullptr, nullptr);
  std::vector<double> wave = ramp(8);
  // The caller passes no clock buffer, yet the stages still receive one to write into.
  ASSERT_EQ(rxdev_getwave(device.root, wave.data(), 8, nullptr, nullptr), 1);
  EXPECT_EQ(seen, (std::vector<double>{1e-9, 2e-9, 3e-9, 4e-9, 0}));  // written by writer
  // A writer without times leaves the clock untouched, so the probe now sees the buffer as the
  // device prepared it. Times left from the earlier call would show up here.
  writer.times.clear();
  ASSERT_EQ(rxdev_getwave(device.root, wave.data(), 8, nullptr, nullptr), 1);
  EXPECT_EQ(seen, (std::vector<double>{-1, 0, 0, 0, 0}));
}

// --- failures ---

TEST(RxdevGetwave, AFailingStageSkipsTheRestOfItsSubBlockAndTheAbortSticks) {
  // Thirty samples at 10 make three sub-blocks. Stage b fails in the first, so c misses that one
  // and the sampler and adapt passes are skipped for the stages before the failure as well,
  // leaving two of each.
  Fake a{.name = "a", .preferred = 10};
  Fake b{.name = "b", .failing_getwaves = {1}};
  Fake c{.name = "c"};
  Device device;
  device.add(a, true);
  device.add(b);
  device.add(c);
  std::vector<double> wave = ramp(30);
  EXPECT_EQ(rxdev_getwave(device.root, wave.data(), 30, nullptr, nullptr), 0);
  EXPECT_EQ(a.getwaves, 3);
  EXPECT_EQ(b.getwaves, 3);
  EXPECT_EQ(c.getwaves, 2);  // skipped in the first sub-block only
  for (const Fake *f : {&a, &b, &c}) {
    EXPECT_EQ(f->samplers, 2) << f->name;
    EXPECT_EQ(f->adapts, 2) << f->name;
  }
  EXPECT_EQ(device.aborts(), "filter 'b' failed during 'getwave'\n");
  // Every later call runs all stages and still answers 0.
  EXPECT_EQ(rxdev_getwave(device.root, wave.data(), 30, nullptr, nullptr), 0);
  EXPECT_EQ(c.getwaves, 5);
  EXPECT_EQ(c.adapts, 5);
  // Reading the log does not empty it: this is still the single line from the first call, and the
  // second call added none although it answered 0.
  EXPECT_EQ(device.aborts(), "filter 'b' failed during 'getwave'\n");
}

// Without a setsize operation the 8 samples form one sub-block. Both getwave calls have finished
// by the time a's sampler fails, and b's sampler is skipped along with the adapt pass.
TEST(RxdevGetwave, AFailingSamplerSkipsTheAdaptPass) {
  Fake a{.name = "a", .fail_sampler = true};
  Fake b{.name = "b"};
  Device device;
  device.add(a);
  device.add(b);
  std::vector<double> wave = ramp(8);
  EXPECT_EQ(rxdev_getwave(device.root, wave.data(), 8, nullptr, nullptr), 0);
  EXPECT_EQ(b.getwaves, 1);
  EXPECT_EQ(b.samplers, 0);
  EXPECT_EQ(a.adapts + b.adapts, 0);
  EXPECT_EQ(device.aborts(), "filter 'a' failed during 'sampler'\n");
}

TEST(RxdevGetwave, RefusesMissingArgumentsWithoutRunning) {
  Fake f{.name = "f"};
  Device device;
  device.add(f);
  std::vector<double> wave = ramp(4);
  std::vector<double> clock(4, 42.0);
  EXPECT_EQ(rxdev_getwave(nullptr, wave.data(), 4, clock.data(), nullptr), 0);
  EXPECT_EQ(rxdev_getwave(device.root, nullptr, 4, clock.data(), nullptr), 0);
  EXPECT_EQ(rxdev_getwave(device.root, wave.data(), 0, clock.data(), nullptr), 0);
  EXPECT_EQ(rxdev_getwave(device.root, wave.data(), -4, clock.data(), nullptr), 0);
  EXPECT_EQ(f.getwaves, 0);
  // A refused call does not even write the end mark into the clock buffer.
  EXPECT_EQ(clock, std::vector<double>(4, 42.0));
}

TEST(RxdevPass, EmptyDeviceRunsNothingAndReportsNothing) {
  tnode *root = tree_new_top("rxdev");
  std::vector<double> wave = ramp(4), clock(5);
  // The 0 for a device without stages is not a failure: the next call still answers 1 and no ABORT
  // message is logged. The clock buffer has n + 1 slots, as the stages' buffers do.
  EXPECT_EQ(rxdev_pass(root, wave.data(), 4, clock.data(), nullptr, rxop_call_getwave), 0);
  EXPECT_EQ(rxdev_getwave(root, wave.data(), 4, nullptr, nullptr), 1);
  EXPECT_EQ(take(log_messages(root, "ABORT")), "<null>");
  obj_release(root);
}

TEST(RxdevOpName, NamesThePassOfEachCall) {
  EXPECT_STREQ(rxdev_op_name(rxop_call_getwave), "getwave");
  EXPECT_STREQ(rxdev_op_name(rxop_call_sampler), "sampler");
  EXPECT_STREQ(rxdev_op_name(rxop_call_adapt), "adapt");
}

TEST(RxdevGetwave, DevicesInTwoThreadsReportTheirOwnPassNames) {
  // Each device formats its failure messages itself: two threads failing in different passes at
  // the same time never mix the names.
  constexpr int kCalls = 200;
  Fake sampler_fails{.name = "s", .fail_sampler = true};
  Fake adapt_fails{.name = "a"};
  // Fake has no switch for a failing adapt, so this stands in for fake_adapt in the second device.
  struct FailingAdapt {
    static int adapt(void *, double *, int64_t, double *, char **, rx_stage *) { return 0; }
  };
  // The threads share neither a device nor a fake, whose counters have no locking.
  Device one, two;
  one.add(sampler_fails);
  two.root = rxdev_add_filter(nullptr, "a", &adapt_fails, nullptr, nullptr, fake_getwave,
                              FailingAdapt::adapt, nullptr);
  // Each call fails by design, so its result is ignored; the joined logs are checked afterwards on
  // the main thread.
  auto run = [](tnode *root) {
    std::vector<double> wave = ramp(16);
    for (int i = 0; i < kCalls; ++i) rxdev_getwave(root, wave.data(), 16, nullptr, nullptr);
  };
  std::thread first(run, one.root), second(run, two.root);
  first.join();
  second.join();
  std::string expected_one, expected_two;
  // One sub-block per call and one failing stage give one line per call, so a lost or misnamed
  // message among the 200 changes the text.
  for (int i = 0; i < kCalls; ++i) {
    expected_one += "filter 's' failed during 'sampler'\n";
    expected_two += "filter 'a' failed during 'adapt'\n";
  }
  EXPECT_EQ(one.aborts(), expected_one);
  EXPECT_EQ(two.aborts(), expected_two);
}

// --- registration and queries ---

TEST(RxdevAddFilter, CreatesTheDeviceAndKeepsTheFirstStageOfAName) {
  // The first two names differ in case alone, which is enough for the second to count as a repeat.
  Fake first{.name = "cte1"}, second{.name = "CTE1"}, third{.name = "dfe"};
  tnode *root = rxdev_add_filter(nullptr, "cte1", &first, nullptr, nullptr, fake_getwave,
                                 nullptr, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(tree_name(root), "rxdev");
  // Ignoring a repeat is not an error: the unchanged root comes back and the caller cannot tell
  // from the result that the stage was dropped.
  EXPECT_EQ(rxdev_add_filter(root, "CTE1", &second, nullptr, nullptr, fake_getwave, nullptr,
                             nullptr),
            root);
  // Missing names and components change nothing; a node of the tree stands for the device.
  EXPECT_EQ(rxdev_add_filter(root, nullptr, &third, nullptr, nullptr, fake_getwave, nullptr,
                             nullptr),
            root);
  EXPECT_EQ(rxdev_add_filter(root, "", &third, nullptr, nullptr, fake_getwave, nullptr, nullptr),
            root);
  EXPECT_EQ(rxdev_add_filter(root, "dfe", nullptr, nullptr, nullptr, fake_getwave, nullptr,
                             nullptr),
            root);
  // A refused stage does not create an empty device when there was none.
  EXPECT_EQ(rxdev_add_filter(nullptr, "x", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  // Lookup ignores case as well, and still finds the first component under the second spelling.
  EXPECT_EQ(rxdev_stage_component(root, "CTE1"), &first);
  EXPECT_EQ(rxdev_stage_component(root, "dfe"), nullptr);
  EXPECT_EQ(rxdev_stage_component(root, nullptr), nullptr);
  EXPECT_EQ(take(tree_to_line(tree_find_path(root, "filters"))).find("CTE1"), std::string::npos);
  EXPECT_EQ(take(log_messages(root, "ABORT")), "<null>");

  // A registration after a run drops the cached list, so the next pass sees the new stage.
  std::vector<double> wave = ramp(4);
  ASSERT_EQ(rxdev_getwave(root, wave.data(), 4, nullptr, nullptr), 1);
  tnode *filters = tree_find_path(root, "filters");
  // The device is addressed through its "filters" node, yet the result is the root, so assigning
  // it back keeps the top of the tree.
  EXPECT_EQ(rxdev_add_filter(filters, "dfe", &third, nullptr, nullptr, fake_getwave, nullptr,
                             nullptr),
            root);
  ASSERT_EQ(rxdev_getwave(root, wave.data(), 4, nullptr, nullptr), 1);
  // The first stage took part in both runs, the new one in the second alone.
  EXPECT_EQ(first.getwaves, 2);
  EXPECT_EQ(third.getwaves, 1);
  // The list follows the order of registration and ends with a null pointer, which a loop over it
  // must use as its end.
  rx_stage **stages = rxdev_stage_list(root);
  ASSERT_NE(stages, nullptr);
  EXPECT_EQ(stages[0]->component, &first);
  EXPECT_EQ(stages[1]->component, &third);
  EXPECT_EQ(stages[2], nullptr);
  obj_release(root);
}

// Unlike adding and looking up a component, this call compares the case of the name, so "CTE1"
// does not reach "cte1".
TEST(RxdevSetBlocksizeFn, NeedsTheExactName) {
  Fake f{.name = "cte1"};
  Device device;
  device.add(f);
  EXPECT_EQ(rxdev_set_blocksize_fn(device.root, "CTE1", fake_setsize), 0);
  EXPECT_EQ(rxdev_set_blocksize_fn(device.root, "cte2", fake_setsize), 0);
  EXPECT_EQ(rxdev_set_blocksize_fn(device.root, nullptr, fake_setsize), 0);
  EXPECT_EQ(rxdev_set_blocksize_fn(nullptr, "cte1", fake_setsize), 0);
  EXPECT_EQ(rxdev_set_blocksize_fn(device.root, "cte1", fake_setsize), 1);
  EXPECT_EQ(rxdev_find_stage(device.root, "cte1")->setsize, fake_setsize);
}

TEST(RxdevStageOutput, KeepsTheTextAStageLeftInIo) {
  char reply[] = "(x (tapincdec (-1 1)))";
  char request[] = "(request)";
  Fake f{.name = "ffe", .reply = reply};
  Fake quiet{.name = "dfe"};
  Device device;
  device.add(f);
  device.add(quiet);
  // The first stage replaces the request by its reply. The second then finds that reply in io and
  // leaves it there, so it gets no output of its own recorded.
  char *io = request;
  std::vector<double> wave = ramp(4);
  ASSERT_EQ(rxdev_getwave(device.root, wave.data(), 4, nullptr, &io), 1);
  EXPECT_EQ(io, reply);
  // Stage and pass names both ignore case, and the result is the very pointer the stage stored,
  // not a copy.
  EXPECT_EQ(rxdev_stage_output(device.root, "FFE", "GETWAVE"), reply);
  EXPECT_EQ(rxdev_stage_output(device.root, "ffe", "sampler"), nullptr);
  EXPECT_EQ(rxdev_stage_output(device.root, "ffe", "bogus"), nullptr);
  EXPECT_EQ(rxdev_stage_output(device.root, "ffe", nullptr), nullptr);
  EXPECT_EQ(rxdev_stage_output(device.root, "dfe", "getwave"), nullptr);  // left io as it was
  EXPECT_EQ(rxdev_stage_output(device.root, "none", "getwave"), nullptr);
  // Without io nothing is remembered, and nothing breaks.
  Fake other{.name = "ffe2", .reply = reply};
  device.add(other);
  ASSERT_EQ(rxdev_getwave(device.root, wave.data(), 4, nullptr, nullptr), 1);
  EXPECT_EQ(rxdev_stage_output(device.root, "ffe2", "getwave"), nullptr);
}

// --- initialisation ---

TEST(RxdevInit, StoresImpulseAndParamsAndRunsEveryInitInOrder) {
  std::vector<std::string> trace;
  char reply[] = "(ready)";
  Fake a{.name = "a", .trace = &trace};
  Fake b{.name = "b", .trace = &trace, .reply = reply};
  Device device;
  device.add(a);
  device.add(b);
  // Three rows and one further column use all six values, stored column by column: row 2 of column
  // 1 is index 2 + 1 * 3 = 5, the value 6.
  double impulse[6] = {1, 2, 3, 4, 5, 6};
  char *io = nullptr;
  ASSERT_EQ(rxdev_init(device.root, impulse, 3, 1, 1e-12, 1e-10, "(p (k 1))", &io), 1);
  EXPECT_EQ(trace, (std::vector<std::string>{"a.init", "b.init"}));
  EXPECT_EQ(b.seen_impulse, impulse);
  EXPECT_EQ(b.seen_params, "(p (k 1))");
  EXPECT_EQ(rxdev_stage_output(device.root, "b", "Init"), reply);
  // The state pointer is read again after the second init below, which changes its contents and
  // not its address.
  const rxdev_state *state = rxdev_get_state(device.root);
  ASSERT_NE(state->impulse, nullptr);
  EXPECT_EQ(tlmx_rows(state->impulse), 3);
  EXPECT_EQ(tlmx_cols(state->impulse), 2);
  EXPECT_EQ(tlmx_get(state->impulse, 2, 1), 6.0);
  EXPECT_EQ(take(tree_to_line(state->params)), "(p (k 1 ) )");

  // A second init replaces both; an impulse too large for a matrix is not stored.
  ASSERT_EQ(rxdev_init(device.root, impulse, int64_t{1} << 40, 0, 1e-12, 1e-10, nullptr, &io), 1);
  EXPECT_EQ(state->impulse, nullptr);
  EXPECT_EQ(state->params, nullptr);
}

TEST(RxdevInit, AFailingInitStopsAndReports) {
  // Unlike a failing getwave, where later sub-blocks still run, a failing init ends the whole
  // call, so b is not initialised.
  Fake a{.name = "a", .fail_init = true}, b{.name = "b"};
  Device device;
  device.add(a);
  device.add(b);
  EXPECT_EQ(rxdev_init(device.root, nullptr, 0, 0, 1e-12, 1e-10, nullptr, nullptr), 0);
  EXPECT_EQ(b.inits, 0);
  EXPECT_EQ(device.aborts(), "filter 'a' failed during initialization\n");
}

TEST(RxdevInit, RefusesAMissingDeviceOrBitTimeAndAnswers0WithoutInits) {
  Fake a{.name = "a"};
  Device device;
  device.add(a);
  // NaN compares false with everything, so it needs its own case beside zero and a negative bit
  // time.
  for (double bit_time : {0.0, -1e-10, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(rxdev_init(device.root, nullptr, 0, 0, 1e-12, bit_time, nullptr, nullptr), 0);
  EXPECT_EQ(rxdev_init(nullptr, nullptr, 0, 0, 1e-12, 1e-10, nullptr, nullptr), 0);
  EXPECT_EQ(a.inits, 0);
  // A stage without an init operation leaves nothing to run, which gives 0 but logs no ABORT. A 0
  // from rxdev_init therefore does not imply a message.
  tnode *bare = rxdev_add_filter(nullptr, "g", &a, nullptr, nullptr, fake_getwave, nullptr,
                                 nullptr);
  EXPECT_EQ(rxdev_init(bare, nullptr, 0, 0, 1e-12, 1e-10, nullptr, nullptr), 0);
  EXPECT_EQ(take(log_messages(bare, "ABORT")), "<null>");
  obj_release(bare);
}

// --- settings and release ---

TEST(RxdevSettings, AreKeptInTheDeviceState) {
  Fake a{.name = "a"};
  Device device;
  device.add(a);
  EXPECT_EQ(rxdev_set_real1(device.root, 1.5), 1);
  EXPECT_EQ(rxdev_set_real2(device.root, -2.5), 1);
  // Values are taken column by column, so row 1 of column 0 is the second one, 2.
  const double values[4] = {1, 2, 3, 4};
  EXPECT_EQ(rxdev_set_impulse(device.root, values, 2, 2), 1);
  EXPECT_EQ(rxdev_set_params(device.root, "(q 7)"), 1);
  const rxdev_state *state = rxdev_get_state(device.root);
  EXPECT_EQ(rxdev_get_state(tree_find_path(device.root, "filters")), state);
  EXPECT_EQ(state->real1, 1.5);
  EXPECT_EQ(state->real2, -2.5);
  EXPECT_EQ(tlmx_get(state->impulse, 1, 0), 2.0);
  EXPECT_EQ(take(tree_to_line(state->params)), "(q 7 )");
  // A null array is a valid way to clear the stored impulse and answers 1.
  EXPECT_EQ(rxdev_set_impulse(device.root, nullptr, 2, 2), 1);
  EXPECT_EQ(state->impulse, nullptr);
  EXPECT_EQ(rxdev_set_real1(nullptr, 1), 0);
  EXPECT_EQ(rxdev_set_block_size(nullptr, 1), 0);
  EXPECT_EQ(rxdev_set_whole_input(nullptr), 0);
  EXPECT_EQ(rxdev_set_params(nullptr, "(q)"), 0);
  EXPECT_EQ(rxdev_set_impulse(nullptr, values, 2, 2), 0);
}

TEST(RxdevRelease, DestroysTheComponentsThatHaveADestroy) {
  // Both fakes share this counter, so the final 1 shows that the stage registered without a
  // destroy callback was left alone.
  int destroyed = 0;
  Fake owned{.name = "owned", .destroyed = &destroyed};
  Fake borrowed{.name = "borrowed", .destroyed = &destroyed};
  tnode *root = rxdev_add_filter(nullptr, "owned", &owned, fake_destroy, nullptr, fake_getwave,
                                 nullptr, nullptr);
  rxdev_add_filter(root, "borrowed", &borrowed, nullptr, nullptr, fake_getwave, nullptr, nullptr);
  std::vector<double> wave = ramp(4);
  ASSERT_EQ(rxdev_getwave(root, wave.data(), 4, nullptr, nullptr), 1);
  EXPECT_EQ(destroyed, 0);
  obj_release(root);
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
