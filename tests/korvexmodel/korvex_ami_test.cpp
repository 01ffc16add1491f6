// The exported entry points of libkorvex.so, loaded with dlopen as a host loads the library:
// AMI_Init in statistical mode, its banner, files, notices and failures; GetWave mode with its
// filtering, back-channel training and receiver reference chain.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ami_host_support.h"
#include "common/alloc_counter.h"
#include "common/file_text.h"
#include "common/scratch_dir.h"
#include "example_channel.h"

namespace {

using korvex_test::read_text;
using korvex_test::ScratchDir;

// Expected twice when the impulse has fewer rows than the filter needs: in the message and on
// standard output.
constexpr char kImpulseTooShort[] =
    " \n\n****korvex: error impulse size is less than filter size******\n\n";
const std::string kStars(54, '*');

// An AMI_Init call and what it gave.
struct Call {
  std::string params;
  std::vector<double> impulse;  // row_size x (aggressors + 1), column after column
  // Kept apart from the size of the impulse so that a test can pass counts that do not match the
  // buffer.
  long row_size = 0;
  long aggressors = 0;
  double dt = 0;
  double bit_time = 0;
  bool with_handle = true;
  bool with_msg = true;
};

// The -1 is neither of the results 0 and 1 that the tests expect, so a Result never filled in
// cannot pass for an answer of the library.
struct Result {
  long result = -1;
  bool has_msg = false;
  std::string msg;
  std::vector<double> impulse;  // after AMI_Init
  std::string printed;          // standard output during AMI_Init
  bool handle_set = false;      // a record came back through the handle
};

// Times with an exact ratio: spb samples per UI.
double dt_for(int /*spb*/) { return std::ldexp(1.0, -37); }
// The sample interval is a power of two, so the product is exact and dividing it again gives a
// whole number: 8 x 2^-37 is 2^-34.
double bit_time_for(int spb) { return spb * dt_for(spb); }

// Blanks, tabs and line ends all separate values, and reading stops at the first word that is not
// a number.
std::vector<double> values_of_file(const std::string &path) {
  std::vector<double> v;
  std::istringstream in(read_text(path));
  for (double x; in >> x;) v.push_back(x);
  return v;
}

// Counts line ends, so a last line without one is not counted. Five taps giving 5 means each tap's
// line is ended.
size_t line_count(const std::string &text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// Used to scale tolerances to the signal. An empty vector gives 0.
double peak_of(const std::vector<double> &v) {
  double peak = 0;
  for (double x : v) peak = std::max(peak, std::fabs(x));
  return peak;
}

// Equal sample for sample, bit for bit (so that a NaN equals itself).
bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  // The sizes are compared first, and memcmp is not called for empty vectors, whose data pointer
  // may be null. Comparing bits also tells 0.0 from -0.0.
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Each thread of the process has an entry in this directory; "." and ".." are skipped. The result
// is 0 if the directory cannot be opened, which a caller has to rule out before comparing two
// counts.
int thread_count() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Opens the library and builds the example channel once for all tests of the suite. The init
// helper makes a full round of AMI_Init and AMI_Close and hands back copies, while open leaves the
// instance alive for GetWave calls and its caller has to close it. The two call builders supply
// valid input that a test then changes.
class KorvexAmi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(ami_library_open(KORVEX_LIBRARY, &lib_, &error)) << error;
    channel_ = new example_channel(example_channel_make(16));
  }
  static void TearDownTestSuite() {
    delete channel_;
    channel_ = nullptr;
  }

  // The call is taken by value because AMI_Init writes into the impulse in place. The test keeps
  // its own copy to compare with.
  static Result init(Call call) {
    Result r;
    void *handle = reinterpret_cast<void *>(0x1);  // what a host's uninitialised slot may hold
    char *msg = nullptr;
    // Only the library call lies between the start and the end of the capture, so the text holds
    // its notices alone.
    testing::internal::CaptureStdout();
    r.result = lib_.init(call.impulse.data(), call.row_size, call.aggressors, call.dt,
                         call.bit_time, call.params.data(), nullptr,
                         call.with_handle ? &handle : nullptr, call.with_msg ? &msg : nullptr);
    r.printed = testing::internal::GetCapturedStdout();
    r.has_msg = msg != nullptr;
    // Copied before the close below, because with a handle the text ends with the instance.
    if (msg) r.msg = msg;
    r.impulse = call.impulse;
    if (call.with_handle) {
      // The slot started as 0x1, so it counts as set only if the library replaced that value with
      // something other than null. A failed call is closed in the same way.
      r.handle_set = handle != nullptr && handle != reinterpret_cast<void *>(0x1);
      EXPECT_EQ(lib_.close(handle), 1);
    } else {
      std::free(msg);  // without a handle the text is the host's
    }
    return r;
  }

  // The example channel (32 samples per UI, 40 UI of impulse), with a crosstalk column when
  // asked: the victim delayed by 3 UI at a third of its size.
  static Call channel_call(const std::string &params, long aggressors = 0) {
    Call c;
    c.params = params;
    c.row_size = static_cast<long>(channel_->impulse.size());
    c.aggressors = aggressors;
    c.dt = channel_->sample_interval;
    c.bit_time = channel_->bit_time;
    c.impulse = channel_->impulse;
    // The columns follow one another in the buffer. With 32 samples per UI the delay of 3 UI is 96
    // samples, and the rows before that are 0.
    for (long k = 0; k < aggressors; ++k)
      for (long i = 0; i < c.row_size; ++i)
        c.impulse.push_back(i >= 96 ? channel_->impulse[static_cast<size_t>(i - 96)] / 3 : 0.0);
    return c;
  }

  // A short pulse at 8 samples per UI: rows samples.
  static Call short_call(const std::string &params, long rows) {
    Call c;
    c.params = params;
    c.row_size = rows;
    c.dt = dt_for(8);
    c.bit_time = bit_time_for(8);
    c.impulse.assign(static_cast<size_t>(rows), 0.0);
    // The comparison gives 0 for the first three samples and 1 after them, so the pulse starts at
    // row 3 with exp(-0.6), about 0.55, and decays from there.
    for (long i = 0; i < rows; ++i)
      c.impulse[static_cast<size_t>(i)] = std::exp(-0.2 * i) * (i > 2);
    return c;
  }

  // A GetWave-mode instance on the example channel's impulse.
  struct Instance {
    long result = -1;
    void *handle = nullptr;
    std::string msg;
    std::string printed;
  };
  // The impulse and the parameter text are local and gone when this returns, so an instance must
  // not depend on them afterwards. The message is copied, as it belongs to the handle.
  static Instance open(const std::string &params) {
    Instance m;
    Call c = channel_call(params);
    char *msg = nullptr;
    testing::internal::CaptureStdout();
    m.result = lib_.init(c.impulse.data(), c.row_size, 0, c.dt, c.bit_time, c.params.data(),
                         nullptr, &m.handle, &msg);
    m.printed = testing::internal::GetCapturedStdout();
    if (msg) m.msg = msg;
    return m;
  }
  // The message of an instance, closed at once.
  static std::string open_msg(const std::string &params) {
    Instance m = open(params);
    lib_.close(m.handle);
    return m.msg;
  }
  // The wave filtered by the instance in blocks of block samples (0: whole), the host handing
  // back whatever the model left in *out (optional).
  static std::vector<double> filter(void *handle, std::vector<double> wave, size_t block,
                                    char **out = nullptr) {
    if (block == 0) block = wave.size();
    // One entry more than the block has samples leaves room for the -1 that ends the list of clock
    // times.
    std::vector<double> clocks(block + 1);
    for (size_t start = 0; start < wave.size(); start += block) {
      // The last block may be shorter: 12800 samples in blocks of 513 make 24 full blocks and one
      // of 488.
      const long n = static_cast<long>(std::min(block, wave.size() - start));
      // The samples are overwritten in place, and the same out slot goes into each call, so a
      // reply is handed back with the next block.
      EXPECT_EQ(lib_.getwave(wave.data() + start, n, clocks.data(), out, handle), 1);
    }
    return wave;
  }
  // A longer stretch of the example waveform: 400 UI.
  static const std::vector<double> &long_wave() {
    // Built on the first call and then shared; callers that filter it work on a copy.
    static const example_channel ch = example_channel_make(400);
    return ch.wave;
  }

  static ami_library lib_;
  static example_channel *channel_;
};

ami_library KorvexAmi::lib_;
example_channel *KorvexAmi::channel_ = nullptr;

TEST_F(KorvexAmi, DefaultsFiveTapsSolvedOnTheImpulseWithTheirBannerAndFile) {
  ScratchDir dir;
  const std::string coeffout = dir.file("coef.txt");
  // The path is quoted so that a blank or parenthesis in it would not split it into several
  // tokens.
  const Result r = init(channel_call("(korvex (coeffout \"" + coeffout + "\"))"));
  ASSERT_EQ(r.result, 1) << r.msg;
  EXPECT_EQ(r.printed, "");
  EXPECT_TRUE(r.handle_set);
  const std::vector<double> taps = values_of_file(coeffout);
  ASSERT_EQ(taps.size(), 5u);
  EXPECT_EQ(line_count(read_text(coeffout)), 5u);
  // Banner: the star lines, the snrgain, the tap count, main index and offset, the taps.
  ASSERT_EQ(r.msg.rfind(kStars + "\n   snrgain  = ", 0), 0u) << r.msg;
  EXPECT_NE(r.msg.find(" \n fwd=5  pre=0 offset=0\n Taps= "), std::string::npos) << r.msg;
  EXPECT_NE(r.msg.find("\t\n \n xtalk_mode=0\n" + kStars + "\n\n"), std::string::npos) << r.msg;
  // The 54 stars and two line ends make the 56 characters cut off here.
  EXPECT_EQ(r.msg.substr(r.msg.size() - 56), kStars + "\n\n");
  // The normalised solve: the largest tap is exactly 1.
  double largest = 0;
  // Sizes are compared but the signed value is kept, so the check below also demands that the
  // largest tap be positive.
  for (double t : taps) largest = std::fabs(t) > std::fabs(largest) ? t : largest;
  EXPECT_EQ(largest, 1.0);
  // The impulse column was equalised with those taps one UI apart.
  std::vector<double> expected(channel_->impulse.size());
  for (size_t i = 0; i < expected.size(); ++i)
    for (size_t j = 0; j < taps.size(); ++j) {
      // Before the start of the column the first sample is held: for i = 10 and the second tap the
      // source would be -22, and sample 0 is used. GetWave mode differs, as its history starts at
      // zero.
      const long src = static_cast<long>(i) - static_cast<long>(32 * j);
      expected[i] += taps[j] * channel_->impulse[static_cast<size_t>(src >= 0 ? src : 0)];
    }
  // The file holds the taps to six digits.
  const double tolerance = 1e-5 * peak_of(channel_->impulse);
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(r.impulse[i], expected[i], tolerance) << i;
}

TEST_F(KorvexAmi, HostsParameterStringsInEveryLayout) {
  // The layouts below differ in root name, case, blanks, line ends and comments. Each must give
  // this call's message and the same samples without a tolerance.
  const Result plain = init(channel_call("(korvex (fwd 3)(lffe 0.25 1 0.5)(csum 1))"));
  ASSERT_EQ(plain.result, 1) << plain.msg;
  for (const char *params :
       {"(tx_model\r\n  (FWD 3) ; three taps\r\n  (Lffe 0.25 1 0.5)\r\n  (csum 1)\r\n)\r\n",
        "(x(fwd 3)(lffe 0.25 1 0.5)(csum 1))",
        "  ( korvex ( fwd  3 ) ( lffe 0.25  1 0.5 ) ( csum 1 ) )"}) {
    const Result r = init(channel_call(params));
    EXPECT_EQ(r.result, 1) << params;
    EXPECT_EQ(r.msg, plain.msg) << params;
    EXPECT_EQ(r.impulse, plain.impulse) << params;
  }
  // The text names no "pre": with these limits the main index is 1, while the default solve
  // reports 0.
  EXPECT_NE(plain.msg.find(" fwd=3  pre=1 offset=0\n"), std::string::npos) << plain.msg;
}

TEST_F(KorvexAmi, LimitsGiveQuantisedTapsAndTheirCodes) {
  ScratchDir dir;
  const std::string coeffout = dir.file("c.txt"), qcoeffout = dir.file("q.txt");
  const Result r = init(channel_call("(korvex (fwd 3)(lffe 0.25 1 0.5)(csum 1)(coeffout \"" +
                                     coeffout + "\")(qcoeffout \"" + qcoeffout + "\"))"));
  ASSERT_EQ(r.result, 1) << r.msg;
  const std::vector<double> taps = values_of_file(coeffout), codes = values_of_file(qcoeffout);
  ASSERT_EQ(taps.size(), 3u);
  ASSERT_EQ(codes.size(), 3u);
  const double limits[] = {0.25, 1, 0.5};
  double sum = 0;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(codes[i], std::round(codes[i]));
    EXPECT_LE(std::fabs(codes[i]), 63);
    // A code counts steps of its tap's limit divided by 63, so with the limit 0.25 one step is
    // about 0.004. The tolerance covers the six digits in the file.
    EXPECT_NEAR(taps[i], codes[i] * limits[i] / 63, 1e-5) << i;
    EXPECT_LE(std::fabs(taps[i]), limits[i] + 1e-12);
    sum += std::fabs(taps[i]);
  }
  // "csum 1" asks for tap sizes that add up to 1, and rounding to whole codes moves the sum. The
  // limits 0.25, 1 and 0.5 add up to 1.75, so the tolerance is one full step for every tap.
  EXPECT_NEAR(sum, 1.0, 1.75 / 63);
  // Without "lffe" there are no codes to write.
  const std::string none = dir.file("none.txt");
  ASSERT_EQ(init(channel_call("(korvex (fwd 3)(qcoeffout \"" + none + "\"))")).result, 1);
  EXPECT_FALSE(std::filesystem::exists(none));
}

TEST_F(KorvexAmi, ScalefScalesTheImpulseBeforeTheModelNotTheTaps) {
  ScratchDir dir;
  // Two files keep the taps of both calls, so their texts can be compared character by character.
  const std::string one = dir.file("one.txt"), half = dir.file("half.txt");
  const Result plain = init(channel_call("(korvex (fwd 3)(coeffout \"" + one + "\"))", 1));
  ASSERT_EQ(plain.result, 1) << plain.msg;
  // Nested anywhere below the root, with an engineering suffix: 500m is 0.5.
  for (const char *where : {"(x (scalef 500m))", "(SCALEF 0.5)", "(a (b (scalef 500m)) (scalef 3))"}) {
    // The third text holds two gains. The nested 500m stands first in reading order and wins over
    // the 3 after it.
    const Result r = init(channel_call(std::string("(korvex ") + where + "(fwd 3)(coeffout \"" +
                                       half + "\"))", 1));
    ASSERT_EQ(r.result, 1) << where << r.msg;
    // The same taps and banner: the gain acts on the signal only.
    EXPECT_EQ(read_text(half), read_text(one)) << where;
    EXPECT_EQ(r.msg, plain.msg) << where;
    ASSERT_EQ(r.impulse.size(), plain.impulse.size());
    // Halving is exact in binary and carries through the filter's sums unchanged, so no tolerance
    // is needed. The loop covers the crosstalk column too.
    for (size_t i = 0; i < r.impulse.size(); ++i)
      ASSERT_EQ(r.impulse[i], 0.5 * plain.impulse[i]) << where << " " << i;
  }
  // A gain of 0, one that is not finite, or none: the impulse as without "scalef".
  for (const char *params :
       {"(korvex (fwd 3)(scalef 0))", "(korvex (fwd 3)(scalef nan))", "(korvex (fwd 3)(scalef))",
        "(korvex (fwd 3)(scalef 1e999))"})
    EXPECT_EQ(init(channel_call(params, 1)).impulse, plain.impulse) << params;
  // The root is no "scalef": nothing is taken out of it.
  EXPECT_EQ(init(channel_call("(scalef (fwd 3))", 1)).impulse, plain.impulse);
}

TEST_F(KorvexAmi, AFailingInitStillLeavesTheScaledImpulse) {
  // The tap count is at fault, not the gain, so the call fails only after the impulse has been
  // scaled.
  const Call call = channel_call("(korvex (scalef 2)(fwd 0))", 1);
  const Result r = init(call);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.msg, "korvex: fwd 0 is below 1");
  ASSERT_EQ(r.impulse.size(), call.impulse.size());
  // Both columns are doubled although the result is 0. A host that calls again with the same
  // buffer would have it scaled a second time.
  for (size_t i = 0; i < r.impulse.size(); ++i) ASSERT_EQ(r.impulse[i], 2 * call.impulse[i]) << i;
  // GetWave mode leaves the impulse to the front: scaled too.
  const Call getwave = channel_call("(korvex (UseGetWave 1)(scalef -3))");
  const Result kept = init(getwave);
  EXPECT_EQ(kept.result, 1) << kept.msg;
  for (size_t i = 0; i < kept.impulse.size(); ++i)
    ASSERT_EQ(kept.impulse[i], -3 * getwave.impulse[i]) << i;
}

TEST_F(KorvexAmi, AnImpulseOfExactlyTheFilterSizeIsAcceptedOneSampleLessIsNot) {
  // Three taps at 8 samples per UI need 24 rows, which is what this impulse has.
  const Result fits = init(short_call("(korvex (fwd 3))", 24));
  EXPECT_EQ(fits.result, 1) << fits.msg;
  const Call call = short_call("(korvex (fwd 3))", 23);
  const Result short_one = init(call);
  EXPECT_EQ(short_one.result, 0);
  EXPECT_EQ(short_one.msg, kImpulseTooShort);
  EXPECT_EQ(short_one.printed, kImpulseTooShort);
  // Unlike a "scalef", the size check leaves no trace in the buffer.
  EXPECT_EQ(short_one.impulse, call.impulse);
  // DFE taps and the offset count too: (3 + 1 + |-1|) x 8 = 40.
  EXPECT_EQ(init(short_call("(korvex (fwd 3)(ndfe 1)(offsetf -0.125))", 40)).result, 1);
  // At 8 samples per UI the fraction -0.125 is -1 sample, the |-1| in the sum above. The 39 rows
  // are one short of the 40 needed.
  EXPECT_EQ(init(short_call("(korvex (fwd 3)(ndfe 1)(offsetf -0.125))", 39)).msg, kImpulseTooShort);
  // A negative ndfe counts as 0.
  EXPECT_EQ(init(short_call("(korvex (fwd 3)(ndfe -5))", 24)).result, 1);
}

TEST_F(KorvexAmi, SwitchesOnWithoutAValueOrAnythingButZero) {
  const std::string banner = init(channel_call("(korvex)")).msg;
  for (const char *params :
       {"(korvex (UseGetWave))", "(korvex (usegetwave 1))", "(korvex (UseGetWave yes))"}) {
    const Call call = channel_call(params);
    const Result r = init(call);
    EXPECT_EQ(r.result, 1) << params;
    // An equal banner shows that the taps are solved in GetWave mode as well; only their use on
    // the impulse is left out.
    EXPECT_EQ(r.msg, banner) << params;
    EXPECT_TRUE(r.handle_set);
    // GetWave mode leaves the impulse as it is.
    EXPECT_EQ(r.impulse, call.impulse) << params;
  }
  // An explicit 0 has to behave like a missing keyword, so the impulse is equalised as by default.
  const Result off = init(channel_call("(korvex (UseGetWave 0))"));
  EXPECT_EQ(off.result, 1);
  EXPECT_EQ(off.impulse, init(channel_call("(korvex)")).impulse);
  // OptimizePulse solves on the pulse response with a one-UI target: other taps.
  const Result pulse = init(channel_call("(korvex (OptimizePulse))"));
  EXPECT_EQ(pulse.result, 1);
  EXPECT_NE(pulse.msg, off.msg);
  EXPECT_EQ(init(channel_call("(korvex (OptimizePulse 0))")).msg, off.msg);
}

TEST_F(KorvexAmi, StatisticalModeModifiesTheColumnsWhateverUseNormCoeffOffSays) {
  // The switch is read without effect, with or without limits and DFE taps.
  for (const char *keywords : {"(fwd 3)", "(fwd 3)(ndfe 2)", "(lffe 0.25 1 0.5)"}) {
    // One aggressor is included, so the comparison covers a crosstalk column as well as the
    // victim.
    const Result plain = init(channel_call(std::string("(korvex ") + keywords + ")", 1));
    ASSERT_EQ(plain.result, 1) << keywords << plain.msg;
    for (const char *on : {"(UseNormCoeffOff 1)", "(UseNormCoeffOff 0)"})
      EXPECT_EQ(init(channel_call(std::string("(korvex ") + keywords + on + ")", 1)).impulse,
                plain.impulse)
          << keywords << on;
  }
}

TEST_F(KorvexAmi, TheDfeTapsChangeColumnZeroOnlyAtTheirCursors) {
  // "ndfe_2ndpass" solves the FFE taps without DFE columns: the taps of "(fwd 3)". Column 0 then
  // differs only where the DFE taps (one UI apart after the peak) are applied.
  ScratchDir dir;
  const std::string dfe_file = dir.file("dfe.txt");
  const Result fir = init(channel_call("(korvex (fwd 3))", 1));
  const Result dfe = init(channel_call(
      "(korvex (fwd 3)(ndfe 2)(ndfe_2ndpass 1)(ndfeout \"" + dfe_file + "\"))", 1));
  ASSERT_EQ(dfe.result, 1) << dfe.msg;
  const std::vector<double> taps = values_of_file(dfe_file);
  ASSERT_EQ(taps.size(), 2u);
  const size_t n = channel_->impulse.size();
  // The DFE positions are counted from the largest sample of the column after the FFE, not from
  // the peak of the channel itself.
  size_t peak = 0;
  for (size_t i = 0; i < n; ++i)
    if (std::fabs(fir.impulse[i]) > std::fabs(fir.impulse[peak])) peak = i;
  const double dt = channel_->sample_interval;
  // The loop runs over both columns. From n on it is in the crosstalk column, where no DFE tap may
  // show; peak + 64 has to lie below n for that to hold.
  for (size_t i = 0; i < 2 * n; ++i) {
    // The DFE taps are in units of the pulse, which is the impulse times the sample interval, so
    // dividing them by dt turns them into impulse samples.
    double expected = fir.impulse[i];
    // The taps carry the receiver's sign: they are added, as a receiver's DFE adds them.
    if (i == peak + 32) expected += taps[0] / dt;
    if (i == peak + 64) expected += taps[1] / dt;
    // The file holds the taps to six digits.
    EXPECT_NEAR(dfe.impulse[i], expected, 1e-4 * peak_of(fir.impulse)) << i;
  }
  // Makes sure a DFE tap really acted; taps near 0 would let the loop above pass without showing
  // anything.
  EXPECT_NE(dfe.impulse[peak + 32], fir.impulse[peak + 32]);
  // "modforffeonly" leaves the DFE taps out.
  EXPECT_EQ(init(channel_call("(korvex (fwd 3)(ndfe 2)(ndfe_2ndpass 1)(modforffeonly 1))", 1)).impulse,
            fir.impulse);
}

TEST_F(KorvexAmi, PulseoutIsNeverWritten) {
  ScratchDir dir;
  const std::string out = dir.file("pulse.txt");
  // The keyword is accepted and the call succeeds, but no file may appear under the name given.
  const Result r = init(channel_call("(korvex (pulseout \"" + out + "\"))", 2));
  ASSERT_EQ(r.result, 1);
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(KorvexAmi, PulseinAndNdfeoutFiles) {
  ScratchDir dir;
  const std::string in = dir.file("in.txt"), dfe = dir.file("dfe.txt");
  // The value nil for "coeffout" stands for no file, so only the two named files are expected.
  const Result r = init(channel_call("(korvex (ndfe 2)(pulsein \"" + in + "\")(ndfeout \"" + dfe +
                                     "\")(coeffout nil))"));
  ASSERT_EQ(r.result, 1);
  const std::vector<double> pulse = values_of_file(in);
  ASSERT_EQ(pulse.size(), channel_->impulse.size());
  // A sample of the file is one impulse sample times the sample interval; it is not summed over a
  // UI.
  const double expected = channel_->impulse[100] * channel_->sample_interval;
  EXPECT_NEAR(pulse[100], expected, 1e-5 * std::fabs(expected));
  EXPECT_EQ(values_of_file(dfe).size(), 2u);
}

TEST_F(KorvexAmi, UserTapsTheirNoticesAndFailures) {
  ScratchDir dir;
  // One file serves two cases: codes are refused without "lffe", as there is no limit to scale
  // them by, and accepted with three limits.
  const std::string codes = dir.write("codes.txt", "-10\n63\n-20\n");
  struct Case {
    std::string params;
    long result;
    std::string msg_start;
    std::string printed;
  } cases[] = {
      {"(korvex (taps (0 -0.1) (1 0.7) (2 -0.2)))", 1,
       kStars + "\n   snrgain  = ", "\nkorvex: using user supplied coefficient\n"},
      {"(korvex (lffe 0.25 1) (taps (0 -0.1) (1 0.7) (2 -0.2)))", 0,
       "korvex: lffe size is not same as use supplied coeff size", ""},
      {"(korvex (UserQffeTapsFile \"" + codes + "\"))", 0,
       "korvex: user supplied taps are in qffe units; however no qffe is specified",
       " \nkorvex: reading user supplied coefficients from file '" + codes + "'\n"},
      {"(korvex (lffe 0.25 1 0.5) (UserQffeTapsFile \"" + codes + "\"))", 1, kStars,
       " \nkorvex: reading user supplied coefficients from file '" + codes +
           "'\n\nkorvex: using user supplied coefficient\n"},
      {"(korvex (preset_taps (id P9) (def (P7 \"0 1 0\"))))", 0,
       " no preset taps 'P9' in  file/def 'preset_defs'",
       " no preset taps 'P9' in  file/def 'preset_defs'"},
      {"(korvex (UserTapsFile /no/such/taps.txt))", 0,
       " unable to open user taps file '/no/such/taps.txt'", ""},
      // nil in any case reads no file: the taps are solved.
      {"(korvex (UserTapsFile NIL))", 1, kStars, ""},
  };
  for (const Case &c : cases) {
    // The message is compared by its beginning, because the figures of the banner follow. Standard
    // output is compared whole, so an unexpected notice fails the case too.
    const Result r = init(channel_call(c.params));
    EXPECT_EQ(r.result, c.result) << c.params;
    EXPECT_EQ(r.msg.rfind(c.msg_start, 0), 0u) << c.params << "\n" << r.msg;
    EXPECT_EQ(r.printed, c.printed) << c.params;
  }
  // Taps given by the user are named as such in the banner, in place of the line with the tap
  // count and main index.
  const Result user = init(channel_call("(korvex (taps (0 -0.1) (1 0.7) (2 -0.2)))"));
  EXPECT_NE(user.msg.find(" \n User Defined Taps = -0.1\t0.7\t-0.2\t\n \n xtalk_mode=0\n"),
            std::string::npos)
      << user.msg;
  EXPECT_NE(init(channel_call("(korvex (UserTapsFile NIL))")).msg.find(" fwd=5  pre=0"),
            std::string::npos);
}

TEST_F(KorvexAmi, SnrGainOfAPulseWithoutIsi) {
  // One sample per UI and a single-sample impulse: all the energy lies inside the window.
  Call c;
  c.params = "(korvex (taps (0 1)))";
  c.row_size = 8;
  c.dt = 1e-10;
  c.bit_time = 1e-10;
  // With dt equal to the bit time each row is one UI, so the single 1 leaves nothing in any other
  // UI.
  c.impulse = {0, 0, 1, 0, 0, 0, 0, 0};
  const Result r = init(c);
  ASSERT_EQ(r.result, 1);
  // No energy is left to divide by, so the ratio would have no finite value; the banner shows
  // 1e+32 instead.
  EXPECT_EQ(r.msg.rfind(kStars + "\n   snrgain  = 1e+32 \n User Defined Taps = 1\t\n \n", 0), 0u)
      << r.msg;
}

TEST_F(KorvexAmi, BadInputIsRefusedWithItsFaultAndNothingWritten) {
  ScratchDir dir;
  const std::string coeffout = dir.file("coef.txt");
  // Every case that keeps this text names the same output file, whose absence afterwards shows
  // that the call stopped before writing.
  const std::string params = "(korvex (coeffout \"" + coeffout + "\"))";
  struct Case {
    const char *name;
    Call call;
    const char *msg;
  };
  std::vector<Case> cases;
  // Each case starts from a valid call with one aggressor and changes one thing, so the message
  // can be traced to that change.
  auto add = [&](const char *name, auto change, const char *msg) {
    Call call = channel_call(params, 1);
    change(call);
    cases.push_back({name, call, msg});
  };
  add(
      "null impulse", [](Call &c) { c.impulse.clear(); }, "korvex: impulse_matrix is NULL");
  add(
      "no rows", [](Call &c) { c.row_size = 0; }, "korvex: row_size 0 is below 1");
  add(
      "negative aggressors", [](Call &c) { c.aggressors = -1; },
      "korvex: aggressors -1 is below 0");
  // The count claims 2^40 further columns while the buffer holds two, so the size has to be
  // refused before any sample is read.
  add(
      "too many elements", [](Call &c) { c.aggressors = 1L << 40; },
      "korvex: an impulse matrix of 1280 x (1099511627776 + 1) samples is beyond the bound of "
      "2147483647 elements");
  add(
      "dt 0", [](Call &c) { c.dt = 0; }, "korvex: sample_interval is not a finite time above 0 s");
  // NaN makes every comparison false, so a plain test for dt <= 0 would let it through.
  add(
      "dt nan", [](Call &c) { c.dt = NAN; },
      "korvex: sample_interval is not a finite time above 0 s");
  add(
      "bit time inf", [](Call &c) { c.bit_time = INFINITY; },
      "korvex: bit_time is not a finite time above 0 s");
  add(
      "bit time negative", [](Call &c) { c.bit_time = -1e-10; },
      "korvex: bit_time is not a finite time above 0 s");
  // A column has 1280 rows, so index 1280 + 7 is row 7 of column 1. The check has to cover the
  // crosstalk columns too.
  add(
      "nan sample", [](Call &c) { c.impulse[1280 + 7] = NAN; },
      "korvex: impulse_matrix holds a sample that is not finite (row 7 of column 1)");
  add(
      "no parameters", [](Call &c) { c.params.clear(); },
      "korvex: AMI_parameters_in does not parse as a parameter tree");
  add(
      "not a tree", [](Call &c) { c.params = "korvex fwd 3"; },
      "korvex: AMI_parameters_in does not parse as a parameter tree");
  add(
      "fwd 0", [&](Call &c) { c.params = "(korvex (fwd 0)(coeffout \"" + coeffout + "\"))"; },
      "korvex: fwd 0 is below 1");
  add(
      "nffe -2", [&](Call &c) { c.params = "(korvex (nffe -2)(coeffout \"" + coeffout + "\"))"; },
      "korvex: nffe -2 is below 1");
  // Half a sample interval per UI is a valid time by itself; only the ratio of the two is too
  // small.
  add(
      "UI below one sample", [](Call &c) { c.bit_time = c.dt / 2; },
      "korvex: bit_time / sample_interval gives fewer than one sample per UI");
  // Tap counts beyond the bound of 128.
  std::string limits = "(lffe", user = "(taps";
  // Builds lists of 129 entries, one over the bound. Their closing parentheses are added where the
  // texts are put together below.
  for (int i = 0; i < 129; ++i) {
    limits += " 0.5";
    user += " (" + std::to_string(i) + " 0.1)";
  }
  add(
      "fwd 129", [&](Call &c) { c.params = "(korvex (fwd 129)(coeffout \"" + coeffout + "\"))"; },
      "korvex: 129 taps from fwd are beyond the bound of 128");
  add(
      "ndfe 129", [&](Call &c) { c.params = "(korvex (ndfe 129)(coeffout \"" + coeffout + "\"))"; },
      "korvex: 129 taps from ndfe are beyond the bound of 128");
  add(
      "lffe 129",
      [&](Call &c) { c.params = "(korvex " + limits + ")(coeffout \"" + coeffout + "\"))"; },
      "korvex: 129 taps from lffe are beyond the bound of 128");
  add(
      "user 129",
      [&](Call &c) { c.params = "(korvex " + user + ")(coeffout \"" + coeffout + "\"))"; },
      "korvex: 129 taps from the user supplied coefficients are beyond the bound of 128");
  for (Case &c : cases) {
    const std::vector<double> before = c.call.impulse;
    Result r;
    // An empty vector need not return a null data pointer, so this case passes NULL itself instead
    // of going through init. Its Result keeps an empty impulse, equal to the one saved.
    if (c.call.impulse.empty()) {
      void *handle = nullptr;
      char *msg = nullptr;
      std::string text = c.call.params;
      r.result = lib_.init(nullptr, c.call.row_size, 0, c.call.dt, c.call.bit_time, text.data(),
                           nullptr, &handle, &msg);
      r.msg = msg ? msg : "";
      lib_.close(handle);
    } else {
      r = init(c.call);
    }
    EXPECT_EQ(r.result, 0) << c.name;
    EXPECT_EQ(r.msg, c.msg) << c.name;
    // Compared by bits because one of the cases holds a NaN, which is not equal to itself under
    // ==.
    EXPECT_TRUE(same_bits(r.impulse, before)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(coeffout)) << c.name;
  }
  // A NULL parameter text.
  Call call = channel_call(params);
  // The init helper always passes the address of a string, so NULL parameters need a direct call.
  void *handle = nullptr;
  char *msg = nullptr;
  EXPECT_EQ(lib_.init(call.impulse.data(), call.row_size, 0, call.dt, call.bit_time, nullptr,
                      nullptr, &handle, &msg),
            0);
  EXPECT_STREQ(msg, "korvex: AMI_parameters_in is NULL");
  lib_.close(handle);
}

TEST_F(KorvexAmi, ATapSolveWithoutTapsFails) {
  Call c = short_call("(korvex (fwd 3))", 64);
  // The 64 rows are more than the 24 the filter needs, so the size check passes and the all-zero
  // pulse reaches the solve.
  c.impulse.assign(64, 0.0);
  const Result r = init(c);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.msg, "korvex: the least-squares tap solve gave no taps");
}

TEST_F(KorvexAmi, TheMessageBelongsToTheHandleOrWithoutOneToTheHost) {
  Call c = channel_call("(korvex)");
  // Without a handle nothing in the library can free the text later, so init frees it as the host
  // would.
  c.with_handle = false;
  const Result host_owned = init(c);
  EXPECT_EQ(host_owned.result, 1);
  EXPECT_TRUE(host_owned.has_msg);
  c.with_handle = true;
  c.with_msg = false;
  const Result no_msg = init(c);
  EXPECT_EQ(no_msg.result, 1);
  EXPECT_TRUE(no_msg.handle_set);
  // Leaving out the handle or the message slot changes only what is handed back, not the equalised
  // impulse.
  EXPECT_EQ(no_msg.impulse, host_owned.impulse);
  // Closing a null handle counts as success, so a host may close after an Init that gave it none.
  EXPECT_EQ(lib_.close(nullptr), 1);
}

TEST_F(KorvexAmi, ABackchannelDfeSectionLoadsAndTheSolveGoesOn) {
  const Result r = init(channel_call("(korvex (backchannelflt (dfe (ndfe 2))))"));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.printed, "");
  // The pulse is shorter than the DFE's measurement delay: it passes unchanged.
  EXPECT_EQ(r.impulse, init(channel_call("(korvex)")).impulse);
}

TEST_F(KorvexAmi, AOneFfeBackchannelChainSolvesOnThePulseFilteredByItsTaps) {
  ScratchDir dir;
  const std::string through = dir.file("through.txt"), prefiltered = dir.file("pre.txt");
  const Result chained = init(channel_call("(korvex (fwd 3)(coeffout \"" + through +
                                           "\")(backchannelflt (ffe (taps (0 1)(1 -0.3)))))"));
  ASSERT_EQ(chained.result, 1) << chained.msg;
  // The same solve on the impulse filtered beforehand by the section's taps one UI apart, the
  // history at zero.
  Call c = channel_call("(korvex (fwd 3)(coeffout \"" + prefiltered + "\"))");
  // The loop runs from the end down to row 32, so impulse[i - 32] is still unfiltered when it is
  // read. Running upwards would feed filtered samples back in. The first 32 rows have no earlier
  // sample and stay as they are.
  for (size_t i = c.impulse.size(); i-- > 32;) c.impulse[i] -= 0.3 * c.impulse[i - 32];
  ASSERT_EQ(init(c).result, 1);
  const std::vector<double> a = values_of_file(through), b = values_of_file(prefiltered);
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  // The tolerance is relative to each tap, since both files hold six significant digits.
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-5 * std::fabs(b[i])) << i;
  // Without the chain the taps differ.
  const std::string alone = dir.file("alone.txt");
  ASSERT_EQ(init(channel_call("(korvex (fwd 3)(coeffout \"" + alone + "\"))")).result, 1);
  // Adds up how far the taps move when the section is left out. A chain that did nothing would
  // pass the comparison above only if its input did not matter, and this rules that out.
  double difference = 0;
  for (size_t i = 0; i < 3; ++i) difference += std::fabs(values_of_file(alone)[i] - a[i]);
  EXPECT_GT(difference, 1e-3);
  // A section asking for statistical mode still runs in GetWave mode: the host's impulse is
  // not equalised by it.
  const Result asked = init(channel_call(
      "(korvex (fwd 3)(backchannelflt (ffe (UseGetWave 0)(taps (0 1)(1 -0.3)))))"));
  const Result plain =
      init(channel_call("(korvex (fwd 3)(backchannelflt (ffe (taps (0 1)(1 -0.3)))))"));
  EXPECT_EQ(asked.msg, plain.msg);
  EXPECT_EQ(asked.impulse, plain.impulse);
}

TEST_F(KorvexAmi, PreAndOffsetAreUsedAsGivenWithoutOverflow) {
  // "pre" beyond the last tap is used as given.
  const Result beyond = init(channel_call("(korvex (fwd 3)(pre 5))"));
  EXPECT_EQ(beyond.result, 1) << beyond.msg;
  // The banner repeats 5 although three taps end at index 2, so the value is neither cut nor
  // refused.
  EXPECT_NE(beyond.msg.find(" fwd=3  pre=5 offset=0\n"), std::string::npos) << beyond.msg;
  // Huge values saturate: the target lies outside the pulse, the size check refuses the offset.
  for (const char *params : {"(korvex (pre 2147483647))", "(korvex (pre 99999999999999999999))"}) {
    const Result r = init(channel_call(params));
    // Either outcome is accepted for a target outside the pulse, a solve or a refusal with this
    // message. What matters is that the huge number does not overflow into another fault.
    EXPECT_TRUE(r.result == 1 || r.msg == "korvex: the least-squares tap solve gave no taps")
        << params << r.msg;
  }
  // An offset that is not a number counts as 0.
  EXPECT_NE(init(channel_call("(korvex (offsetf nan))")).msg.find(" offset=0\n"),
            std::string::npos);
  for (const char *params :
       {"(korvex (offsetf 1e300))", "(korvex (offsetf -1e300))", "(korvex (ndfe 99999999999))"}) {
    const Result r = init(channel_call(params));
    // Only a refusal with some message is asked for, as the three values may fail at different
    // checks.
    EXPECT_EQ(r.result, 0) << params;
    EXPECT_FALSE(r.msg.empty()) << params;
  }
}

TEST_F(KorvexAmi, CoefficientFilesThatCannotBeOpenedAreSkipped) {
  const Result r =
      init(channel_call("(korvex (lffe 0.25 1 0.5)(coeffout /no/such/dir/c.txt)"
                        "(qcoeffout /no/such/dir/q.txt)(pulsein /no/such/dir/p.txt))"));
  // A result or pulse file that cannot be opened is passed over, whereas a user taps file that
  // cannot be opened makes AMI_Init fail.
  EXPECT_EQ(r.result, 1) << r.msg;
}

TEST_F(KorvexAmi, ParametersOutIsNotTouched) {
  Call c = channel_call("(korvex)");
  char sentinel[] = "host text";
  // The slot points to text of the host, so a library that set it would be noticed by the changed
  // pointer. The init helper passes NULL here, hence the direct call.
  char *out = sentinel;
  void *handle = nullptr;
  char *msg = nullptr;
  ASSERT_EQ(lib_.init(c.impulse.data(), c.row_size, 0, c.dt, c.bit_time, c.params.data(), &out,
                      &handle, &msg),
            1);
  EXPECT_EQ(out, sentinel);
  EXPECT_EQ(lib_.close(handle), 1);
}

TEST_F(KorvexAmi, AnRcChangesNothingInStatisticalMode) {
  const Result fir = init(channel_call("(korvex (fwd 3))", 1));
  ASSERT_EQ(fir.result, 1) << fir.msg;
  // Also an rc below the sample interval, which no RC low-pass takes.
  for (const char *params : {"(korvex (fwd 3)(rc 20p))", "(korvex (fwd 3)(rc 1p))"}) {
    const Result rc = init(channel_call(params, 1));
    EXPECT_EQ(rc.result, 1) << params << rc.msg;
    // The samples have to be equal without a tolerance: the low-pass must not run at all in this
    // mode.
    EXPECT_EQ(rc.impulse, fir.impulse) << params;
    EXPECT_EQ(rc.msg, fir.msg) << params;
  }
}

TEST_F(KorvexAmi, GetWaveModeNeedsAHandleAndBoundsTheRcTail) {
  Call c = channel_call("(korvex (UseGetWave 1)(lffe 0.25 1 0.5))");
  // The filter state of GetWave mode lives behind the handle, so without one the call fails. The
  // message still starts with the banner, as the taps are solved first.
  c.with_handle = false;
  const Result no_handle = init(c);
  EXPECT_EQ(no_handle.result, 0);
  EXPECT_EQ(no_handle.msg.rfind(kStars + "\n   snrgain  = ", 0), 0u) << no_handle.msg;
  // An "rc" keeps the banner of the taps.
  const Result plain = init(channel_call("(korvex (UseGetWave 1))"));
  const Result rc = init(channel_call("(korvex (UseGetWave 1)(rc 20p))"));
  EXPECT_EQ(rc.result, 1) << rc.msg;
  EXPECT_TRUE(rc.handle_set);
  EXPECT_EQ(rc.msg, plain.msg);
  // 50 time constants of 1 us are about 16,000,000 samples of 3.125 ps: beyond the bound.
  const Result too_long = init(channel_call("(korvex (UseGetWave 1)(rc 1u))"));
  // Only the leading digits are compared, because the division can land just below 16,000,000.
  EXPECT_EQ(too_long.result, 0);
  EXPECT_EQ(too_long.msg.rfind("korvex: rc 1e-06 s gives an RC tail of 1599999", 0), 0u)
      << too_long.msg;
  // The tail length is far beyond any integer type, so it is held at the largest signed 64-bit
  // value instead of overflowing.
  const Result endless = init(channel_call("(korvex (UseGetWave 1)(rc 1e300))"));
  EXPECT_EQ(endless.result, 0);
  EXPECT_EQ(endless.msg,
            "korvex: rc 1e+300 s gives an RC tail of 9223372036854775807 samples, beyond the "
            "bound of 1048576");
}

TEST_F(KorvexAmi, GetWaveRcRunsTheOnePoleLowPassAfterTheFfe) {
  // The closing parenthesis is left off so that each use below can add "rc" or just close the
  // list.
  const std::string taps = "(korvex (UseGetWave 1)(taps (0 -0.1)(1 0.7)(2 -0.2))";
  Instance fir_model = open(taps + ")");
  ASSERT_EQ(fir_model.result, 1) << fir_model.msg;
  // The output of the same taps without a low-pass serves as its input in the reference
  // calculation below.
  const std::vector<double> fir = filter(fir_model.handle, long_wave(), 0);
  lib_.close(fir_model.handle);
  // An rc below the sample interval still passes the low-pass.
  struct Case {
    const char *text;
    double rc;  // s
  };
  for (const Case &c : {Case{"20p", 20e-12}, Case{"4.7e-11", 47e-12}, Case{"2p", 2e-12}}) {
    const double rc = c.rc;
    Instance m = open(taps + "(rc " + c.text + "))");
    ASSERT_EQ(m.result, 1) << m.msg;
    const std::vector<double> y = filter(m.handle, long_wave(), 0);
    lib_.close(m.handle);
    // The sampled one-pole: y[n] = a y[n - 1] + (1 - a) x[n], a = exp(-dt / rc), from rest.
    const double a = std::exp(-channel_->sample_interval / rc);
    const double tolerance = 1e-12 * peak_of(fir);
    // Holds the previous output, starting from rest. For 20 ps and a sample interval of 3.125 ps
    // the factor a is about 0.855, for 2 ps about 0.21.
    double expected = 0;
    for (size_t i = 0; i < y.size(); ++i) {
      expected = a * expected + (1 - a) * fir[i];
      ASSERT_NEAR(y[i], expected, tolerance) << rc << " " << i;
    }
    // The largest change against the plain taps has to be visible, so a low-pass that was skipped
    // cannot pass for a weak one.
    double change = 0;
    for (size_t i = 0; i < y.size(); ++i) change = std::max(change, std::fabs(y[i] - fir[i]));
    EXPECT_GT(change, 1e-3 * peak_of(fir)) << rc;
  }
}

TEST_F(KorvexAmi, GetWaveFiltersThroughTheTapsOneUiApartFromAZeroHistory) {
  Instance m = open("(korvex (UseGetWave 1)(taps (0 -0.1)(1 0.7)(2 -0.2)))");
  ASSERT_EQ(m.result, 1) << m.msg;
  const std::vector<double> taps = {-0.1, 0.7, -0.2};
  const std::vector<double> &x = long_wave();
  // The clock entries are filled with 7 so that each one the library writes can be told from the
  // rest.
  std::vector<double> y = x, clocks(y.size() + 1, 7.0);
  ASSERT_EQ(lib_.getwave(y.data(), static_cast<long>(y.size()), clocks.data(), nullptr, m.handle),
            1);
  const double tolerance = 1e-15 * peak_of(x);
  for (size_t i = 0; i < y.size(); ++i) {
    double expected = 0;
    // A tap that would reach back before the first sample adds nothing: up to i = 31 only the
    // first tap counts, from 32 on the second joins.
    for (size_t j = 0; j < taps.size() && 32 * j <= i; ++j) expected += taps[j] * x[i - 32 * j];
    ASSERT_NEAR(y[i], expected, tolerance) << i;
  }
  // No clock times: the list ends at once, the rest of the buffer untouched.
  EXPECT_EQ(clocks[0], -1.0);
  EXPECT_EQ(clocks[1], 7.0);
  EXPECT_EQ(lib_.close(m.handle), 1);
}

TEST_F(KorvexAmi, GetWaveScalefMultipliesEveryInputSample) {
  const std::string taps = "(taps (0 -0.1)(1 0.7)(2 -0.2))";
  Instance plain_model = open("(korvex (UseGetWave 1)" + taps + ")");
  ASSERT_EQ(plain_model.result, 1) << plain_model.msg;
  const std::vector<double> plain = filter(plain_model.handle, long_wave(), 0);
  lib_.close(plain_model.handle);
  // The sizes cover blocks shorter than the 32 samples between taps and one that does not divide
  // the wave evenly.
  for (size_t block : {1, 7, 513}) {
    Instance m = open("(korvex (UseGetWave 1)" + taps + "(scalef 2))");
    ASSERT_EQ(m.result, 1) << m.msg;
    // The banner is the one of the taps: they are not scaled.
    EXPECT_EQ(m.msg, open_msg("(korvex (UseGetWave 1)" + taps + ")"));
    const std::vector<double> y = filter(m.handle, long_wave(), block);
    lib_.close(m.handle);
    ASSERT_EQ(y.size(), plain.size());
    // Doubling is exact in binary, so the scaled output has to match to the last bit.
    for (size_t i = 0; i < y.size(); ++i) ASSERT_EQ(y[i], 2 * plain[i]) << block << " " << i;
  }
}

TEST_F(KorvexAmi, GetWaveOutputDoesNotDependOnBlocksOrOtherInstances) {
  const std::string params = "(korvex (UseGetWave 1)(lffe 0.25 1 0.5))";
  std::vector<double> whole;
  // Filtered whole and in blocks, without and with the RC low-pass.
  for (const char *rc : {"", "(rc 20p)"}) {
    // Cuts the closing parenthesis, puts the "rc" section in and closes the list again.
    const std::string p = params.substr(0, params.size() - 1) + rc + ")";
    Instance whole_model = open(p);
    ASSERT_EQ(whole_model.result, 1) << whole_model.msg;
    const std::vector<double> once = filter(whole_model.handle, long_wave(), 0);
    EXPECT_EQ(lib_.close(whole_model.handle), 1);
    // If the filter left the wave alone, every block size would agree without proving anything.
    EXPECT_FALSE(same_bits(once, long_wave()));
    // With blocks of 1 and 7 a tap reaches back over several calls, so the history and the
    // low-pass state have to be carried in the instance.
    for (size_t block : {1, 7, 511, 513}) {
      Instance m = open(p);
      EXPECT_TRUE(same_bits(filter(m.handle, long_wave(), block), once)) << p << " " << block;
      EXPECT_EQ(lib_.close(m.handle), 1);
    }
    // The run without "rc" is kept as the reference for the instances below, which have none
    // either.
    if (*rc == '\0') whole = once;
  }
  // Two live instances in step, then Init, Close and Init again: the same samples.
  Instance a = open(params), b = open("(korvex (UseGetWave 1)(fwd 2))");
  std::vector<double> wa = long_wave(), wb = long_wave();
  // The calls alternate between two different filters, so state shared between instances would mix
  // into the output.
  for (size_t start = 0; start < wa.size(); start += 1000) {
    const long n = static_cast<long>(std::min<size_t>(1000, wa.size() - start));
    // The clock buffer and the reply slot may both be null; the wave is filtered all the same.
    lib_.getwave(wa.data() + start, n, nullptr, nullptr, a.handle);
    lib_.getwave(wb.data() + start, n, nullptr, nullptr, b.handle);
  }
  EXPECT_TRUE(same_bits(wa, whole));
  lib_.close(a.handle);
  lib_.close(b.handle);
  Instance again = open(params);
  EXPECT_TRUE(same_bits(filter(again.handle, long_wave(), 1000), whole));
  lib_.close(again.handle);
}

TEST_F(KorvexAmi, TheFirstReplyGoesOutOnceAndAReplyHandedBackIsNotRead) {
  Instance m = open("(korvex (UseGetWave 1)(lffe 0.25 1 0.5))");
  ASSERT_EQ(m.result, 1);
  std::vector<double> wave(256, 0.25);
  char *out = nullptr;
  ASSERT_EQ(lib_.getwave(wave.data(), 256, nullptr, &out, m.handle), 1);
  ASSERT_NE(out, nullptr);
  // Taps are numbered from the main one, which is at index 1 here, so the three are -1, 0 and 1.
  // The reply comes without a request and reports 0 for each.
  EXPECT_STREQ(out, "(korvex (tapincdec (-1 0 ) (0 0 ) (1 0 ) ) )");
  char *first = out;
  ASSERT_EQ(lib_.getwave(wave.data(), 256, nullptr, &out, m.handle), 1);
  // The library recognises its own reply by getting it back and leaves the slot alone; nothing new
  // is written.
  EXPECT_EQ(out, first);
  // The host handing back NULL gets no second all-zero reply.
  out = nullptr;
  ASSERT_EQ(lib_.getwave(wave.data(), 256, nullptr, &out, m.handle), 1);
  EXPECT_EQ(out, nullptr);
  // Text without a request is answered by nothing either.
  char other[] = "(korvex (something 1))";
  out = other;
  ASSERT_EQ(lib_.getwave(wave.data(), 256, nullptr, &out, m.handle), 1);
  // The pointer is still the host's, so text with no request in it is neither replaced nor
  // answered.
  EXPECT_EQ(out, other);
  EXPECT_EQ(lib_.close(m.handle), 1);
}

TEST_F(KorvexAmi, ARequestMovesTheCodesLogsTheTapsAndIsAnswered) {
  ScratchDir dir;
  const std::string log = dir.file("adapt.txt");
  // Codes -25, 44 and -25 of 63: the taps -25/63 x 0.25, 44/63 and -25/63 x 0.5.
  Instance m = open("(korvex (UseGetWave 1)(lffe 0.25 1 0.5)(taps (0 -0.1)(1 0.7)(2 -0.2))"
                    "(train_min_inc 3)(adapt_coeff_file \"" + log + "\"))");
  // The codes come from rounding: -0.1 x 63 / 0.25 is -25.2, 0.7 x 63 is 44.1 and -0.2 x 63 / 0.5
  // is -25.2.
  ASSERT_EQ(m.result, 1) << m.msg;
  EXPECT_FALSE(std::filesystem::exists(log));
  const std::vector<double> &x = long_wave();
  std::vector<double> y = x;
  char *out = nullptr;
  ASSERT_EQ(lib_.getwave(y.data(), 1000, nullptr, &out, m.handle), 1);
  // The adapt coefficient file is made on the first block.
  EXPECT_TRUE(std::filesystem::exists(log));
  EXPECT_EQ(read_text(log), "");
  // +1 on tap 0 moves its code by train_min_inc to -28, +100 stops tap 1 at 63; tap 2 has none.
  char request[] = "(rx (tapincdec (a 1) (b 100)))";
  out = request;
  // Entries count by position, not by the names a and b. An increase makes a tap larger in size,
  // so the negative code goes from -25 to -28, while 44 + 300 is stopped at 63.
  ASSERT_EQ(lib_.getwave(y.data() + 1000, 1000, nullptr, &out, m.handle), 1);
  ASSERT_NE(out, request);
  // The second number of each pair is a status: only the main tap, now at its end, reports 1.
  EXPECT_STREQ(out, "(korvex (tapincdec (-1 0 ) (0 1 ) (1 0 ) ) )");
  // One line is logged for the move: -28 x 0.25 / 63, 63 / 63 and -25 x 0.5 / 63.
  EXPECT_EQ(read_text(log), "-0.111111 1 -0.198413 \n");
  // The block of the request is filtered with the new taps over the whole history.
  const std::vector<double> taps = {-28 * 0.25 / 63, 1.0, -25 * 0.5 / 63};
  for (size_t i = 1000; i < 2000; ++i) {
    double expected = 0;
    // The first samples of this block reach back to input 936, from the block before. The instance
    // therefore has to keep unfiltered input, not output made with the old taps.
    for (size_t j = 0; j < 3; ++j) expected += taps[j] * x[i - 32 * j];
    ASSERT_NEAR(y[i], expected, 1e-15 * peak_of(x)) << i;
  }
  // The reply handed back is no request; a request of zeros moves nothing and is answered with
  // the statuses (tap 1 at its end).
  char *reply = out;
  ASSERT_EQ(lib_.getwave(y.data() + 2000, 1000, nullptr, &out, m.handle), 1);
  EXPECT_EQ(out, reply);
  char zeros[] = "(rx (tapincdec (a 0)))";
  out = zeros;
  ASSERT_EQ(lib_.getwave(y.data() + 3000, 1000, nullptr, &out, m.handle), 1);
  EXPECT_STREQ(out, "(korvex (tapincdec (-1 0 ) (0 1 ) (1 0 ) ) )");
  // The request of zeros was answered but moved no tap, so no second line was logged.
  EXPECT_EQ(read_text(log), "-0.111111 1 -0.198413 \n");
  EXPECT_EQ(lib_.close(m.handle), 1);
}

TEST_F(KorvexAmi, WithoutLimitsRequestsMoveNoTapAndEveryTapReportsItsEnd) {
  ScratchDir dir;
  const std::string log = dir.file("adapt.txt");
  const std::string params =
      "(korvex (UseGetWave 1)(fwd 3)(pre 1)(adapt_coeff_file \"" + log + "\"))";
  // The second instance never gets a request and supplies the wave to compare with.
  Instance m = open(params), unrequested = open(params);
  ASSERT_EQ(m.result, 1) << m.msg;
  char *out = nullptr;
  std::vector<double> y = long_wave();
  ASSERT_EQ(lib_.getwave(y.data(), 1000, nullptr, &out, m.handle), 1);
  EXPECT_STREQ(out, "(korvex (tapincdec (-1 0 ) (0 0 ) (1 0 ) ) )");
  char request[] = "(rx (tapincdec (a 5) (b -5) (c 1)))";
  out = request;
  // With the first 1000 samples this completes the 12800 of the wave, so the whole output can be
  // compared below.
  ASSERT_EQ(lib_.getwave(y.data() + 1000, 11800, nullptr, &out, m.handle), 1);
  // Without "lffe" there are no codes to step, so each tap counts as standing at its end,
  // whichever way it was asked to move.
  EXPECT_STREQ(out, "(korvex (tapincdec (-1 1 ) (0 1 ) (1 1 ) ) )");
  EXPECT_EQ(read_text(log), "");
  // Equal bits mean that neither the request nor the split into two blocks changed a single
  // sample.
  EXPECT_TRUE(same_bits(y, filter(unrequested.handle, long_wave(), 0)));
  lib_.close(m.handle);
  lib_.close(unrequested.handle);
}

TEST_F(KorvexAmi, NoAllocationPerBlockAfterTheFirstWhileTheReplyOrNullComesBack) {
  if (!korvex_test::kAllocCounterActive) GTEST_SKIP() << "no allocation counter in this build";
  for (const char *params : {"(korvex (UseGetWave 1)(lffe 0.25 1 0.5 0.25 0.125))",
                             "(korvex (UseGetWave 1)(lffe 0.25 1 0.5 0.25 0.125)(rc 20p))"}) {
    Instance m = open(params);
    ASSERT_EQ(m.result, 1) << params;
    std::vector<double> y = long_wave(), clocks(1025);
    char *out = nullptr;
    // The first block sends the first reply and may still allocate, so counting starts after it.
    ASSERT_EQ(lib_.getwave(y.data(), 1024, clocks.data(), &out, m.handle), 1);
    const long handed_back = korvex_test::allocation_count();
    // Six blocks with the reply handed back each time. No test check stands inside the loop, as it
    // could allocate and be counted too.
    for (size_t start = 1024; start + 1024 <= 7 * 1024; start += 1024)
      lib_.getwave(y.data() + start, 1024, clocks.data(), &out, m.handle);
    EXPECT_EQ(korvex_test::allocation_count() - handed_back, 0) << params;
    out = nullptr;
    const long with_null = korvex_test::allocation_count();
    // The slot was cleared once and stays null, because without a request no further reply is
    // written. Five full blocks are left; the last 512 samples are not used.
    for (size_t start = 7 * 1024; start + 1024 <= y.size(); start += 1024)
      lib_.getwave(y.data() + start, 1024, clocks.data(), &out, m.handle);
    EXPECT_EQ(korvex_test::allocation_count() - with_null, 0) << params;
    lib_.close(m.handle);
  }
}

TEST_F(KorvexAmi, GetWaveWithoutAWaveOrAStateReadsAndWritesNothing) {
  Instance m = open("(korvex (UseGetWave 1))");
  // This handle is valid but was made without GetWave mode, so it holds no filter to run.
  Instance statistical = open("(korvex)");
  ASSERT_EQ(m.result, 1);
  ASSERT_EQ(statistical.result, 1);
  // Known fill values make any write to the wave or the clock list visible.
  std::vector<double> wave(64, 0.5), clocks(65, 7.0);
  char text[] = "(rx (tapincdec (a 1)))";
  char *out = text;
  struct Case {
    const char *what;
    double *wave;
    long size;
    void *handle;
  } cases[] = {{"NULL wave", nullptr, 64, m.handle},
               {"no samples", wave.data(), 0, m.handle},
               {"negative size", wave.data(), -3, m.handle},
               {"statistical-mode handle", wave.data(), 64, statistical.handle},
               {"NULL handle", wave.data(), 64, nullptr}};
  for (const Case &c : cases) {
    // The slot holds a real request, which must be neither read nor answered when the call is
    // refused.
    EXPECT_EQ(lib_.getwave(c.wave, c.size, clocks.data(), &out, c.handle), 0) << c.what;
    EXPECT_EQ(wave, std::vector<double>(64, 0.5)) << c.what;
    EXPECT_EQ(clocks, std::vector<double>(65, 7.0)) << c.what;
    EXPECT_EQ(out, text) << c.what;
  }
  lib_.close(m.handle);
  lib_.close(statistical.handle);
}

TEST_F(KorvexAmi, TheHostsGetWaveRunAnswersFirstAndOpensTheEyeAtItsBestPhase) {
  const example_channel ch = example_channel_make(400);
  // Runs the whole sequence of a host, with the wave in blocks of 1024 samples.
  const ami_run_result r =
      ami_run(lib_, ch, "(korvex (UseGetWave 1) (fwd 3) (lffe 0.25 1 0.5) (csum 1))", 1024);
  EXPECT_EQ(r.init_result, 1);
  EXPECT_EQ(r.getwave_result, 1);
  EXPECT_EQ(r.close_result, 1);
  EXPECT_EQ(r.first_reply, "(korvex (tapincdec (-1 0 ) (0 0 ) (1 0 ) ) )");
  // The model reports no clock times, so nothing is collected here.
  EXPECT_TRUE(r.clock_times.empty());
  // Each wave is judged at its own best sampling phase, so a mere delay by the filter neither
  // helps nor harms. The filtered eye has to be wider open by more than 0.05.
  EXPECT_GT(example_best_phase_eye_opening(r.wave, ch.samples_per_ui),
            example_best_phase_eye_opening(ch.wave, ch.samples_per_ui) + 0.05);
}

TEST_F(KorvexAmi, InitStartsNoThread) {
  const int before = thread_count();
  // A count of 0 would mean the thread directory could not be read, and two such counts would
  // agree without showing anything.
  ASSERT_GT(before, 0);
  const Result r =
      init(channel_call("(korvex (fwd 4)(ndfe 1)(lffe 0.25 1 0.5 0.25)(refine_coeff 1 1.2 1))", 2));
  EXPECT_EQ(r.result, 1) << r.msg;
  EXPECT_EQ(thread_count(), before);
}

}  // namespace
