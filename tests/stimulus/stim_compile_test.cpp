/*
 * Compiles stimulus descriptions, written as text trees, into bit generators and checks both the
 * messages logged and the signal produced. Most tests are tables of cases passed to one runner,
 * which builds a one-source channel, compiles it, compares the INFO, WARNING and ABORT lines and
 * then hands the generator to a check of its own. Those checks sample symbols at bit periods, read
 * edge times or look into the generator's jitter and noise lists. The remaining tests cover
 * several sources, absent channel state, training patterns and the matrices that hold one column
 * per source.
 */
#include "stimulus/stim_compile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "common/owned.h"
#include "common/scratch_dir.h"
#include "foundation/list.h"
#include "numerics/rng.h"
#include "numerics/tlmx.h"
#include "numerics/xytbl.h"
#include "stim_fixture.h"
#include "stimulus/bit_list.h"
#include "stimulus/bitgen.h"
#include "stimulus/coded_source.h"
#include "stimulus/jclk.h"
#include "stimulus/table_lfsr.h"

namespace {

using korvex_test::Released;
using stim_test::Channel;
using Lines = std::vector<std::string>;

constexpr double kBitp = 1e-10;
// 3.125 ps, so one bit period has exactly 32 samples.
constexpr double kDt = kBitp / 32;

// The stimulus belongs to source tx1, while root_extra lands directly under the root, where an
// option serves as the fallback for a source that has none of its own.
std::string one_source(const std::string &stimulus, const std::string &root_extra = "") {
  return "(chan " + root_extra + " (sources (tx1 (stimulus " + stimulus + "))))";
}

// Replaces every "%DIR%" by the folder.
std::string in_dir(std::string text, const std::string &dir) {
  // Each search starts again at the beginning, so the folder name must not contain the mark itself
  // or the loop would not end.
  for (size_t at = text.find("%DIR%"); at != std::string::npos; at = text.find("%DIR%"))
    text.replace(at, 5, dir);
  return text;
}

// The first n symbols of the generator, one per bit period.
std::vector<int32_t> symbols(bitgen *gen, int n) {
  std::vector<int32_t> out;
  // Uses the generator's own bit period and not kBitp, so the samples stay on the symbols when a
  // frequency offset has changed the period.
  for (int i = 0; i < n; ++i) out.push_back(bitgen_symbol_at(gen, i * gen->bitp, nullptr, nullptr));
  return out;
}

// The edge times of the first n symbols when sampled at kDt.
std::vector<double> edges(bitgen *gen, size_t n) {
  std::vector<double> out;
  // The limit of a million samples, 31250 bit periods, ends the loop for a signal without edges.
  // The result is then shorter than n, so callers check its size.
  for (int64_t i = 0; out.size() < n && i < 1000000; ++i) {
    double level = 0.0, edge = 0.0;
    bitgen_value(gen, static_cast<double>(i) * kDt, &level, &edge);
    // A level of -1 means that this sample reports no edge, so the edge time is collected only for
    // other levels.
    if (level != -1.0) out.push_back(edge);
  }
  return out;
}

int32_t list_count_of(list *l) { return list_count(l); }

struct Case {
  const char *name;
  std::string stimulus;
  std::string root_extra;
  // The expected return value of stim_compile_all: 1 on success and 0 when the compilation was
  // aborted.
  int result;
  // Compared as whole lists, so an extra, missing or reordered line fails the case.
  Lines info, warning, abort;
  // May be empty. It also runs for a case with result 0, which lets a test look at the generator
  // left behind by a failure.
  std::function<void(bitgen *)> check;
};

void run(const Case &c, const std::string &dir = "") {
  // The channel has one source with a 100 ps bit period, and it lives until the end of the
  // function, so the generator is still valid while the check runs.
  Channel channel(in_dir(one_source(c.stimulus, c.root_extra), dir).c_str(), kDt, {kBitp});
  EXPECT_EQ(stim_compile_all(channel.root()), c.result) << c.name;
  Lines info, warning, abort;
  // Messages quote the real folder, so the mark is replaced in the expected INFO and ABORT lines
  // as well. WARNING lines are compared as written and cannot use it.
  for (const std::string &line : c.info) info.push_back(in_dir(line, dir));
  for (const std::string &line : c.abort) abort.push_back(in_dir(line, dir));
  EXPECT_EQ(channel.lines("INFO"), info) << c.name;
  EXPECT_EQ(channel.lines("WARNING"), c.warning) << c.name;
  EXPECT_EQ(channel.lines("ABORT"), abort) << c.name;
  if (c.check) {
    // gen takes a slot number or a source name. A bare 0 would also convert to a null name
    // pointer, so the type is spelled out to select the slot.
    ASSERT_NE(channel.gen(size_t{0}), nullptr) << c.name;
    SCOPED_TRACE(c.name);
    c.check(channel.gen(size_t{0}));
  }
}

TEST(StimCompile, SymbolSources) {
  korvex_test::ScratchDir dir;
  // The trailing .. is the marker that allows the table to repeat. plain.pwl holds the same points
  // without it.
  dir.write("repeat.pwl", "0 0 1e-10 1 2e-10 0 ..");
  dir.write("plain.pwl", "0 0 1e-10 1 2e-10 0");
  const Case cases[] = {
      {"rand seed",
       "(rand (seed 3))",
       "",
       1,
       {"Compiled random stimulus '(rand (seed 3 ) )' for tx 'tx1'"},
       {},
       {},
       [](bitgen *gen) {
         // A generator seeded directly with 3 supplies the expected bits, so the compiled source
         // must use that seed and draw once per symbol.
         Released<rng> r(rng_new_seed(3));
         std::vector<int32_t> expected;
         for (int i = 0; i < 40; ++i) expected.push_back(rng_bit(r.get()));
         EXPECT_EQ(symbols(gen, 40), expected);
       }},
      {"rand poly",
       "(rand (poly 7))",
       "",
       1,
       {"Compiled random stimulus '(rand (poly 7 ) )' for tx 'tx1'"},
       {},
       {},
       [](bitgen *gen) {
         // The polynomial source must start from the same state as lfsr_new(7, 1), otherwise the
         // two sequences would be shifted against each other.
         Released<table_lfsr> prbs(lfsr_new(7, 1));
         std::vector<int32_t> expected;
         for (int i = 0; i < 40; ++i) expected.push_back(lfsr_next_bit(prbs.get()));
         EXPECT_EQ(symbols(gen, 40), expected);
       }},
      // "rand" comes before "bits".
      {"rand and bits",
       "(bits 0 0 0) (rand (seed 3))",
       "",
       1,
       {"Compiled random stimulus '(rand (seed 3 ) )' for tx 'tx1'"},
       {},
       {},
       nullptr},
      {"bits",
       "(bits 1 1 0 ..)",
       "",
       1,
       {"Compiled bit stimulus '(bits 1 1 0 .. )' for tx 'tx1'"},
       {},
       {},
       [](bitgen *gen) {
         // The .. at the end of the list makes it repeat, so the third symbol is followed by the
         // first again.
         EXPECT_EQ(symbols(gen, 6), (std::vector<int32_t>{1, 1, 0, 1, 1, 0}));
         // The default edges: one time step.
         EXPECT_DOUBLE_EQ(gen->tr, kDt);
         EXPECT_DOUBLE_EQ(gen->tf, kDt);
       }},
      {"clk",
       "(clk)",
       "",
       1,
       {"Setting up 'clk' stimulus for 'tx1'",
        "Compiled bit stimulus '(bits 0 1 .. )' for tx 'tx1'"},
       {},
       {},
       [](bitgen *gen) {
         // A clock is compiled as a plain repeating 0 1 pattern. Unlike sin and saw, it needs no
         // shape function.
         EXPECT_EQ(gen->shape, nullptr);
         EXPECT_EQ(symbols(gen, 4), (std::vector<int32_t>{0, 1, 0, 1}));
       }},
      {"pwl repeat",
       "(pwl (file %DIR%/repeat.pwl) (repeat))",
       "",
       1,
       {"Compiling pwl from '%DIR%/repeat.pwl' for tx 'tx1'"},
       {},
       {},
       [](bitgen *gen) {
         // The table repeats after 200 ps. 250 ps falls on 50 ps, halfway up the rise, and 325 ps
         // falls on 125 ps, a quarter of the way down: 1 - 0.25 = 0.75.
         EXPECT_NEAR(bitgen_value(gen, 2.5e-10, nullptr, nullptr), 0.5, 1e-12);
         EXPECT_NEAR(bitgen_value(gen, 3.25e-10, nullptr, nullptr), 0.75, 1e-12);
       }},
      // Without the marker the table is read whole but does not repeat.
      {"pwl whole",
       "(pwl (file %DIR%/plain.pwl) (repeat))",
       "",
       1,
       {"Compiling pwl from '%DIR%/plain.pwl' for tx 'tx1'"},
       {},
       {},
       [](bitgen *gen) { EXPECT_EQ(bitgen_value(gen, 2.5e-10, nullptr, nullptr), 0.0); }},
      {"pwl on demand",
       "(pwl (file %DIR%/plain.pwl))",
       "",
       1,
       {"compiling pwl file '%DIR%/plain.pwl' for tx 'tx1'"},
       {},
       {},
       [](bitgen *gen) {
         // Values between table points are interpolated: 50 ps is halfway from 0 to 1, and 150 ps
         // is halfway back.
         EXPECT_NEAR(bitgen_value(gen, 0.5e-10, nullptr, nullptr), 0.5, 1e-12);
         EXPECT_NEAR(bitgen_value(gen, 1.5e-10, nullptr, nullptr), 0.5, 1e-12);
       }},
      {"pwl repeat missing",
       "(pwl (file %DIR%/none.pwl) (repeat))",
       "",
       0,
       {},
       {},
       {"Unable to compile pwl from '%DIR%/none.pwl' for tx 'tx1'"},
       nullptr},
      {"pwl missing",
       "(pwl (file %DIR%/none.pwl))",
       "",
       0,
       {},
       {},
       {"Unable to open pwl file from '%DIR%/none.pwl' for tx 'tx1'"},
       nullptr},
      {"none",
       "(tr 1e-11)",
       "",
       0,
       {},
       {},
       {" No bit generator specified '(stimulus (tr 1e-11 ) )' for tx 'tx1'"},
       nullptr},
  };
  for (const Case &c : cases) run(c, dir.path());
}

// The shape of the time since each edge: evaluated at 32 samples per bit over three bits.
void expect_shape(bitgen *gen, const std::function<double(double)> &shape) {
  for (int64_t i = 0; i < 3 * 32; ++i) {
    const double t = static_cast<double>(i) * kDt;
    // The position inside the bit, from 0 up to 31/32. All three bits are held to the same curve,
    // whatever symbol they carry.
    const double x = static_cast<double>(i % 32) / 32.0;
    EXPECT_NEAR(bitgen_value(gen, t, nullptr, nullptr), shape(x), 1e-9) << "sample " << i;
  }
}

TEST(StimCompile, Shapes) {
  // The sin case also contains a rand node, but the messages show that sin takes over and that the
  // pattern underneath is 0 1.
  const Case cases[] = {
      {"sin",
       "(rand) (sin)",
       "",
       1,
       {"Setting up 'sin' stimulus for 'tx1'",
        "Compiled bit stimulus '(bits 0 1 .. )' for tx 'tx1'"},
       {},
       {},
       [](bitgen *gen) {
         // The expected curve uses 22/7 for pi, as the generator does. The exact value would
         // differ by up to several 1e-4, far beyond the tolerance of 1e-9. The curve rises from
         // about 0 at the start of a bit to about 1 in the middle and falls back.
         expect_shape(gen,
                      [](double x) { return 0.5 * (1 + std::sin(22.0 / 7.0 * (2 * x - 0.5))); });
       }},
      {"saw",
       "(saw)",
       "",
       1,
       {"Setting up 'saw' stimulus for 'tx1'",
        "Compiled bit stimulus '(bits 0 1 .. )' for tx 'tx1'"},
       {},
       {},
       [](bitgen *gen) {
         // A triangle with its peak in the middle of the bit: x = 0.25 and x = 0.75 both give 0.5.
         expect_shape(gen, [](double x) { return x <= 0.5 ? 2 * x : 2 * (1 - x); });
       }},
  };
  for (const Case &c : cases) run(c);
}

TEST(StimCompile, EdgesLevelsAndDelays) {
  const Case cases[] = {
      {"tr tf",
       "(bits 1 0 ..) (tr 1e-11) (tf 2e-11)",
       "",
       1,
       {"Compiled bit stimulus '(bits 1 0 .. )' for tx 'tx1'", " Found rise time '1e-11' for 'tx1'",
        " Found fall time '2e-11' for 'tx1'"},
       {},
       {},
       [](bitgen *gen) {
         // Both times are below half of the 100 ps bit period, so they are taken over unchanged.
         EXPECT_EQ(gen->tr, 1e-11);
         EXPECT_EQ(gen->tf, 2e-11);
       }},
      // A fall time alone is not applied.
      {"tf alone",
       "(bits 1 0 ..) (tf 2e-11)",
       "",
       1,
       {"Compiled bit stimulus '(bits 1 0 .. )' for tx 'tx1'",
        " Found fall time '2e-11' for 'tx1'"},
       {},
       {},
       [](bitgen *gen) {
         // The fall time is still reported in an INFO line, although both edges stay at the
         // default of one time step.
         EXPECT_DOUBLE_EQ(gen->tr, kDt);
         EXPECT_DOUBLE_EQ(gen->tf, kDt);
       }},
      {"root tr",
       "(bits 1 0 ..)",
       "(tr 1e-11)",
       1,
       {"Compiled bit stimulus '(bits 1 0 .. )' for tx 'tx1'",
        " Found rise time '1e-11' for 'tx1'"},
       {},
       {},
       [](bitgen *gen) {
         // The source has no rise time of its own, so the one at the root applies. With no fall
         // time given anywhere, the fall time follows the rise time.
         EXPECT_EQ(gen->tr, 1e-11);
         EXPECT_EQ(gen->tf, 1e-11);
       }},
      // Half a bit period or more is refused.
      {"tr too long",
       "(bits 1 0 ..) (tr 5e-11)",
       "",
       1,
       {"Compiled bit stimulus '(bits 1 0 .. )' for tx 'tx1'",
        " Found rise time '5e-11' for 'tx1'"},
       {},
       {},
       [](bitgen *gen) { EXPECT_DOUBLE_EQ(gen->tr, kDt); }},
      {"invert",
       "(bits 1 0 ..) (invert)",
       "",
       1,
       {"Compiled bit stimulus '(bits 1 0 .. )' for tx 'tx1'",
        " stimulus option 'invert' applied to tx 'tx1' "},
       {},
       {},
       [](bitgen *gen) {
         // The list 1 0 1 comes out with each symbol flipped.
         EXPECT_EQ(symbols(gen, 3), (std::vector<int32_t>{0, 1, 0}));
       }},
      {"delay",
       "(bits 1 0 ..) (delay 25p)",
       "",
       1,
       {"Compiled bit stimulus '(bits 1 0 .. )' for tx 'tx1'",
        " stimulus delay '2.5e-11' for tx 'tx1' will be applied "},
       {},
       {},
       [](bitgen *gen) { EXPECT_DOUBLE_EQ(gen->delay, 25e-12); }},
      {"leadbits",
       "(bits 0 ..) (leadbits 1 1 0 1)",
       "",
       1,
       {"Compiled bit stimulus '(bits 0 .. )' for tx 'tx1'",
        " leading bits '(leadbits 1 1 0 1 )' specified for 'tx1'"},
       {},
       {},
       [](bitgen *gen) {
         // The four leading bits come first, and only then does the repeating 0 of the main
         // pattern start.
         EXPECT_EQ(symbols(gen, 6), (std::vector<int32_t>{1, 1, 0, 1, 0, 0}));
       }},
      {"pam constrained",
       "(rand (seed 4)) (pam 4 (constrain 1 2))",
       "",
       1,
       {"Compiled random stimulus '(rand (seed 4 ) )' for tx 'tx1'",
        " pam '4' stimulus set for 'tx1'", "constraint spec lo='1', hi='2' set for 'tx1'"},
       {},
       {},
       [](bitgen *gen) {
         for (int i = 0; i < 200; ++i) {
           double level = 0.0;
           bitgen_symbol_at(gen, i * kBitp, &level, nullptr);
           // Four levels lie at 0, 1/3, 2/3 and 1. The constraint from 1 to 2 keeps only the two
           // in the middle, which 200 random symbols must not leave.
           EXPECT_TRUE(std::fabs(level - 1.0 / 3) < 1e-12 || std::fabs(level - 2.0 / 3) < 1e-12)
               << level;
         }
       }},
      {"pam illegal",
       "(rand) (pam 4 (constrain 2 2))",
       "",
       0,
       {"Compiled random stimulus '(rand )' for tx 'tx1'", " pam '4' stimulus set for 'tx1'"},
       {},
       {" pam '4' constraint spec lo='2', hi='2' are not legal; legal values are '0 <= lo <= "
        "(pam-2) 1 <= hi <= (pam-1) and hi > lo' for 'tx1'"},
       nullptr},
      // A count beyond the limit is dropped.
      {"pam too large",
       "(rand) (pam 99999999999)",
       "",
       1,
       {"Compiled random stimulus '(rand )' for tx 'tx1'"},
       {},
       {},
       [](bitgen *gen) { EXPECT_EQ(gen->pam, 2); }},
  };
  for (const Case &c : cases) run(c);
}

TEST(StimCompile, JitterAndNoise) {
  korvex_test::ScratchDir dir;
  // One usable transfer file of time and value pairs. none.txt, named beside it in the list case,
  // is not created.
  dir.write("jit.txt", "0 0\n1e-9 1e-12\n2e-9 0\n");
  // The noise case marked as too fast asks for 1 ns edges within the 1 ns period of 1 GHz, so a
  // rise and a fall cannot both fit. Its INFO line is logged even though the compilation is then
  // aborted.
  const Case cases[] = {
      {"bitgen_jit",
       "(rand) (bitgen_jit 0.1)",
       "",
       1,
       {"Compiled random stimulus '(rand )' for tx 'tx1'",
        " setting jitter for tx 'tx1'  bit generator '1e-11'"},
       {},
       {},
       [](bitgen *gen) {
         // Without a nested rand the jitter is Gaussian, which shows as a non-null gauss member.
         // With one, that member stays null.
         ASSERT_NE(gen->rj.gen, nullptr);
         EXPECT_NE(gen->rj.gen->gauss, nullptr);
         // 0.1 of a 100 ps bit period is 10 ps in total, so the range reaches 5 ps to one side.
         EXPECT_NEAR(xytbl_lookup_real(gen->rj_range, 1.0, 0), 5e-12, 1e-24);
       }},
      {"bitgen_jit uniform",
       "(rand) (bitgen_jit 0.1 (rand))",
       "",
       1,
       {"Compiled random stimulus '(rand )' for tx 'tx1'",
        " setting jitter for tx 'tx1'  bit generator '1e-11'"},
       {},
       {},
       [](bitgen *gen) { EXPECT_EQ(gen->rj.gen->gauss, nullptr); }},
      {"bitgen_jit illegal",
       "(rand) (bitgen_jit 1.5)",
       "",
       1,
       {"Compiled random stimulus '(rand )' for tx 'tx1'"},
       {" illegal values for tx 'tx1' bit generator  jitter '1.5'; setting the value to '0'"},
       {},
       [](bitgen *gen) { EXPECT_EQ(gen->rj.gen, nullptr); }},
      {"bitgen_jit distribution",
       "(rand) (bitgen_jit (Format Dual-Dirac -0.05 0.05 0.01))",
       "",
       1,
       {"Compiled random stimulus '(rand )' for tx 'tx1'",
        " setting jitter for tx 'tx1'  bit generator '(bitgen_jit (Format Dual-Dirac -0.05 0.05 "
        "0.01 ) )'"},
       {},
       {},
       [](bitgen *gen) {
         ASSERT_NE(gen->rj.gen, nullptr);
         // A jitter given as a distribution is marked as raw. Its log line also quotes the whole
         // node, not a time in seconds.
         EXPECT_EQ(gen->rj_raw, 1);
       }},
      {"bitgen_noise",
       "(rand) (bitgen_noise 0.05)",
       "",
       1,
       {"Compiled random stimulus '(rand )' for tx 'tx1'",
        " compiled bitgen noise '(bitgen_noise 0.05 )'"},
       {},
       {},
       [](bitgen *gen) {
         // Noise is not added to the main generator itself but hung below it as a generator of its
         // own.
         ASSERT_EQ(list_count_of(gen->subs), 1);
         list_item *cursor = nullptr;
         auto *sub = static_cast<bitgen *>(list_first(gen->subs, &cursor));
         // With no frequency given, the noise generator runs at the bit period of its source.
         EXPECT_EQ(sub->bitp, kBitp);
         EXPECT_EQ(sub->tr, 0.0);
         EXPECT_EQ(sub->high, 0.0);
         // The amplitude is a total width as well: 0.05 spans from -0.025 to 0.025.
         EXPECT_NEAR(xytbl_lookup_real(sub->noise_range, -1.0, 0), -0.025, 1e-15);
         EXPECT_EQ(sub->noise.gen->gauss, nullptr);
       }},
      {"bitgen_noise too fast",
       "(rand) (bitgen_noise 0.05 (freq 1G) (tr 1n) (tf 1n))",
       "",
       0,
       {"Compiled random stimulus '(rand )' for tx 'tx1'",
        " compiled bitgen noise '(bitgen_noise 0.05 (freq 1G ) (tr 1n ) (tf 1n ) )'"},
       {},
       {" rise and fall times not compatible with bit period spec in '(bitgen_noise 0.05 (freq 1G "
        ") (tr 1n ) (tf 1n ) )'"},
       nullptr},
      {"bitgen_noise_list",
       "(rand) (bitgen_noise_list (a 0.01 (freq 1G)) (b 0.02 (on_demand_mode)))",
       "",
       1,
       {"Compiled random stimulus '(rand )' for tx 'tx1'",
        " compiled bitgen noise '(a 0.01 (freq 1G ) )'",
        " compiled bitgen noise '(b 0.02 (on_demand_mode ) )'"},
       {},
       {},
       [](bitgen *gen) {
         ASSERT_EQ(list_count_of(gen->subs), 2);
         list_item *cursor = nullptr;
         auto *first = static_cast<bitgen *>(list_first(gen->subs, &cursor));
         auto *second = static_cast<bitgen *>(list_next(&cursor));
         // Each list entry becomes its own generator, in the order of the list. 1 GHz gives a
         // period of 1 ns.
         EXPECT_DOUBLE_EQ(first->bitp, 1e-9);
         EXPECT_EQ(second->on_demand, 1);
       }},
      {"freqoffset",
       "(rand) (freqoffset 100)",
       "",
       1,
       {"Compiled random stimulus '(rand )' for tx 'tx1'",
        "Setting freq offset for tx 'tx1' ppm = '100'"},
       {},
       {},
       [](bitgen *gen) { EXPECT_DOUBLE_EQ(gen->bitp, kBitp / 1.0001); }},
      {"pjit",
       "(rand) (pjit (ui 0.1) (freq 1e8) (ph 90))",
       "",
       1,
       {"Compiled random stimulus '(rand )' for tx 'tx1'",
        "setting periodic jitter '(pjit (ui 0.1 ) (freq 1e8 ) (ph 90 ) )' for tx 'tx1'"},
       {},
       {},
       [](bitgen *gen) {
         ASSERT_EQ(list_count_of(gen->edge_jitter), 1);
         list_item *cursor = nullptr;
         auto *item = static_cast<jclk *>(list_first(gen->edge_jitter, &cursor));
         // The amplitude in bit periods is peak to peak, so half is stored: 0.5 * 100 ps * 0.1 = 5
         // ps.
         EXPECT_DOUBLE_EQ(item->ampl, 0.5 * kBitp * 0.1);
         EXPECT_EQ(item->freq, 1e8);
         // Degrees are converted to radians, so 90 becomes pi / 2.
         EXPECT_DOUBLE_EQ(item->phase, std::acos(-1.0) / 2);
       }},
      {"pnoise",
       "(rand) (pnoise (ampl 0.01) (cycperui 0.01))",
       "",
       1,
       {"Compiled random stimulus '(rand )' for tx 'tx1'",
        "setting periodic noise '(pnoise (ampl 0.01 ) (cycperui 0.01 ) )' for tx 'tx1'"},
       {},
       {},
       [](bitgen *gen) {
         ASSERT_EQ(list_count_of(gen->noise_items), 1);
         list_item *cursor = nullptr;
         auto *item = static_cast<jclk *>(list_first(gen->noise_items, &cursor));
         // Unlike the jitter amplitude above, this one is stored as given, without the bit period
         // or the factor one half.
         EXPECT_EQ(item->ampl, 0.01);
         // Cycles per bit period are turned into a frequency: 0.01 / 100 ps = 1e8 Hz.
         EXPECT_DOUBLE_EQ(item->freq, 1e8);
         EXPECT_EQ(item->absolute, 1);
       }},
      {"pjit without amplitude",
       "(rand) (pjit (ui 0) (freq 1e8))",
       "",
       1,
       {"Compiled random stimulus '(rand )' for tx 'tx1'"},
       {},
       {},
       [](bitgen *gen) { EXPECT_EQ(gen->edge_jitter, nullptr); }},
      {"pjlist",
       "(rand) (pjlist (a (ui 0.1) (freq 1e8)) (b (ui 0.2) (cycperui -0.1)))",
       "",
       1,
       {"Compiled random stimulus '(rand )' for tx 'tx1'",
        " Compiling '(pjlist (a (ui 0.1 ) (freq 1e8 ) ) (b (ui 0.2 ) (cycperui -0.1 ) ) )' for "
        "driver 'tx1'",
        "setting periodic jitter '(a (ui 0.1 ) (freq 1e8 ) )' for tx 'tx1'",
        "setting periodic jitter '(b (ui 0.2 ) (cycperui -0.1 ) )' for tx 'tx1'"},
       {},
       {},
       [](bitgen *gen) {
         ASSERT_EQ(list_count_of(gen->edge_jitter), 2);
         list_item *cursor = nullptr;
         // Called only to place the cursor on the first item, so that list_next returns the second
         // one.
         list_first(gen->edge_jitter, &cursor);
         auto *random_sine = static_cast<jclk *>(list_next(&cursor));
         // The sign survives the conversion: -0.1 / 100 ps = -1e9.
         EXPECT_DOUBLE_EQ(random_sine->freq, -0.1 / kBitp);
       }},
      {"jit_xfer_list",
       "(rand) (jit_xfer_list %DIR%/jit.txt %DIR%/none.txt)",
       "",
       1,
       {"Compiled random stimulus '(rand )' for tx 'tx1'",
        " Compiling '(jit_xfer_list %DIR%/jit.txt %DIR%/none.txt )' for driver 'tx1'"},
       {},
       {},
       [](bitgen *gen) {
         // Two files are named but only one exists. The absent one adds no item and leaves no
         // warning or abort.
         ASSERT_EQ(list_count_of(gen->edge_jitter), 1);
         list_item *cursor = nullptr;
         EXPECT_EQ(static_cast<jclk *>(list_first(gen->edge_jitter, &cursor))->absolute, 0);
       }},
      {"pjxfr unknown",
       "(rand) (pjit (ui 0.1) (freq 1e8)) (pjxfr (nothing))",
       "",
       0,
       {"Compiled random stimulus '(rand )' for tx 'tx1'",
        "setting periodic jitter '(pjit (ui 0.1 ) (freq 1e8 ) )' for tx 'tx1'"},
       {},
       {" Unable to compile  '(pjxfr (nothing ) )'"},
       nullptr},
  };
  for (const Case &c : cases) run(c, dir.path());
}

TEST(StimCompile, DcdAlternatesFromTheUnshiftedBitPeriod) {
  // 2T / 2.1 and 2T - 2T / 2.1 at T = 100 ps: about 95.2 and 104.8 ps, the short one first.
  const double short_period = 2 * kBitp / 2.1;
  const double long_period = 2 * kBitp - short_period;
  // The second stimulus adds an offset of 100 ppm, which would move the 95.2 ps interval by about
  // 9.5e-15 s if it counted. The tolerance of 1e-16 is tight enough to notice that.
  for (const char *stimulus :
       {"(bits 0 1 ..) (dcd 0.1)", "(bits 0 1 ..) (dcd 0.1) (freqoffset 100)"}) {
    Channel channel(one_source(stimulus).c_str(), kDt, {kBitp});
    ASSERT_EQ(stim_compile_all(channel.root()), 1) << stimulus;
    const Lines info = channel.lines("INFO");
    // The duty-cycle line must come last, also when a frequency offset has logged a line of its
    // own.
    EXPECT_EQ(info.back(), "setting dcd '0.1' for tx 'tx1'");
    // The bits alternate, so each bit boundary carries an edge and six edges bound five intervals
    // in a row.
    const std::vector<double> at = edges(channel.gen(size_t{0}), 6);
    // Stops here if the sampling limit was reached first, before the loop compares fewer intervals
    // than intended.
    ASSERT_EQ(at.size(), 6u);
    // Odd k is the interval that ends a short bit and even k the one that ends a long bit, so the
    // pattern starts with the short one.
    for (size_t k = 1; k < at.size(); ++k)
      EXPECT_NEAR(at[k] - at[k - 1], k % 2 ? short_period : long_period, 1e-16)
          << stimulus << " interval " << k;
  }
}

TEST(StimCompile, LineCodes) {
  const Case cases[] = {
      {"64b66b",
       "(rand (seed 2)) (code 64b66b)",
       "",
       1,
       {"Compiled random stimulus '(rand (seed 2 ) )' for tx 'tx1'",
        "setting '64b66b' coder for 'tx1'"},
       {},
       {},
       [](bitgen *gen) {
         // Three whole frames are enough to see the header go 0 1, then 1 0, then 0 1 again.
         const std::vector<int32_t> bits = symbols(gen, 3 * 66);
         for (int frame = 0; frame < 3; ++frame) {
           EXPECT_EQ(bits[frame * 66], frame % 2) << frame;
           EXPECT_EQ(bits[frame * 66 + 1], 1 - frame % 2) << frame;
         }
       }},
      {"64b67b",
       "(rand (seed 2)) (code 64B67B)",
       "",
       1,
       {"Compiled random stimulus '(rand (seed 2 ) )' for tx 'tx1'",
        "setting '64B67B' coder for 'tx1'", " Implementing '64B67B' with a scrambler",
        "setting scrambler '(scrambler (framesize 67 ) (preamblebits 0 1 0 ) (togglepreamble ) )' "
        "for 'tx1'"},
       {},
       {},
       [](bitgen *gen) {
         // The code name is accepted in upper case and expands to the preset scrambler entry, so
         // the headers at symbols 0 and 67 must be inverses of each other.
         const std::vector<int32_t> bits = symbols(gen, 2 * 67);
         EXPECT_EQ(std::vector<int32_t>(bits.begin(), bits.begin() + 3),
                   (std::vector<int32_t>{0, 1, 0}));
         EXPECT_EQ(std::vector<int32_t>(bits.begin() + 67, bits.begin() + 70),
                   (std::vector<int32_t>{1, 0, 1}));
       }},
      {"code and scrambler",
       "(rand) (code 64b67b) (scrambler (framesize 10))",
       "",
       0,
       {"Compiled random stimulus '(rand )' for tx 'tx1'"},
       {},
       {" 'code' and 'scrambler' cannot coexist '64b67b' in 'tx1'"},
       nullptr},
      {"scrambler without frame size",
       "(rand) (scrambler (lfsr 1 3 7))",
       "",
       0,
       {"Compiled random stimulus '(rand )' for tx 'tx1'",
        "setting scrambler '(scrambler (lfsr 1 3 7 ) )' for 'tx1'"},
       {},
       {"error in scrambler spec ' Missing or invalid 'framesize'; framesize has to be > 2; abort "
        "'"},
       nullptr},
      // A preamble longer than the frame makes no scrambler: an ABORT, and the source stays.
      {"scrambler refused",
       "(bits 1 1 0 ..) (scrambler (framesize 3) (preamblebits 0 1 0 1))",
       "",
       0,
       {"Compiled bit stimulus '(bits 1 1 0 .. )' for tx 'tx1'",
        "setting scrambler '(scrambler (framesize 3 ) (preamblebits 0 1 0 1 ) )' for 'tx1'"},
       {},
       {"error in scrambler spec '(scrambler (framesize 3 ) (preamblebits 0 1 0 1 ) )'"},
       [](bitgen *gen) {
         // The result is 0, yet the generator still delivers its own bits unscrambled. The failed
         // scrambler has neither replaced nor released the source.
         EXPECT_EQ(symbols(gen, 6), (std::vector<int32_t>{1, 1, 0, 1, 1, 0}));
       }},
      {"scrambler",
       "(bits 1 1 0 ..) (scrambler (framesize 8) (preamblebits 1 0))",
       "",
       1,
       {"Compiled bit stimulus '(bits 1 1 0 .. )' for tx 'tx1'",
        "setting scrambler '(scrambler (framesize 8 ) (preamblebits 1 0 ) )' for 'tx1'"},
       {},
       {},
       [](bitgen *gen) {
         const std::vector<int32_t> bits = symbols(gen, 10);
         EXPECT_EQ(bits[0], 1);
         EXPECT_EQ(bits[1], 0);
         // Symbol 8 opens the second frame. Without togglepreamble it repeats the first preamble
         // bit and is not inverted.
         EXPECT_EQ(bits[8], 1);
       }},
  };
  for (const Case &c : cases) run(c);
}

TEST(StimCompile, EightBTenBEqualsTheCoderOnTheSameBits) {
  // Twelve bits do not divide into bytes, so the repeating list presents three different bytes to
  // the coder before the pattern recurs.
  const char *bits = "(bits 1 0 1 1 0 0 1 0 0 1 1 1 ..)";
  Channel channel(one_source(std::string(bits) + " (code 8b10b)").c_str(), kDt, {kBitp});
  ASSERT_EQ(stim_compile_all(channel.root()), 1);
  EXPECT_EQ(channel.lines("INFO"),
            (Lines{"Compiled bit stimulus '(bits 1 0 1 1 0 0 1 0 0 1 1 1 .. )' for tx 'tx1'",
                   "setting '8b10b' coder for 'tx1'"}));
  Released<tnode> tree(tree_parse(bits));
  bit_list_iter it{};
  it.bits = bit_list_from_node(tree.get());
  // Set by hand to stand for the .. in the text, so that the iterator starts over at the end of
  // the list.
  it.cyclic = 1;
  // No release function is passed, since the iterator is a local variable and the coder must not
  // free it.
  Released<coded_source> coder(coded_source_new(bit_list_next_bit, &it, nullptr, kCodedEncode));
  std::vector<int32_t> expected;
  // Ten code bits stand for eight source bits, so 200 symbols cover 20 coded bytes, or 160 source
  // bits.
  for (int i = 0; i < 200; ++i) expected.push_back(coded_source_next_bit(coder.get()));
  EXPECT_EQ(symbols(channel.gen(size_t{0}), 200), expected);
  // The iterator's bit list belongs to this test and is released by hand. The coder must not be
  // pulled after this point.
  obj_release(it.bits);
}

TEST(StimCompileAll, SourceWithoutStimulusIsAnAbort) {
  Channel channel("(chan (sources (tx1 (stimulus (rand))) (tx2 (bitp 1e-10))))", kDt,
                  {kBitp, kBitp});
  EXPECT_EQ(stim_compile_all(channel.root()), 0);
  EXPECT_EQ(channel.lines("ABORT"), (Lines{" No stimulus specified for tx 'tx2'"}));
  // The failure of tx2 must not cost tx1 its generator, although the overall result is 0.
  EXPECT_NE(channel.gen("tx1"), nullptr);
}

TEST(StimCompileAll, SourceWithoutChannelStateIsAnAbort) {
  {
    // No time step.
    Channel channel(one_source("(rand)").c_str(), 0.0, {kBitp});
    EXPECT_EQ(stim_compile_all(channel.root()), 0);
    EXPECT_EQ(channel.lines("ABORT"), (Lines{" No channel state for tx 'tx1'"}));
  }
  // No channel operations installed: no record.
  Released<tnode> root(tree_parse(one_source("(rand)").c_str()));
  files_setup(root.get(), "chan.log", nullptr, 1);
  // Built by hand because the Channel fixture would install the operations. The time step is valid
  // this time, which leaves the missing record as the only cause of the abort.
  tree_add_userdata(root.get(), chan_state_view_new(kDt, nullptr), obj_release);
  ASSERT_EQ(stim_chan_ops_installed(), nullptr);
  EXPECT_EQ(stim_compile_all(root.get()), 0);
  EXPECT_EQ(korvex_test::take(log_messages(root.get(), "ABORT")),
            " No channel state for tx 'tx1'\n");
}

TEST(StimCompile, TrainingPatternGoesToThePrimarySource) {
  Channel channel(
      "(chan (sources (tx2 (stimulus (bits 0 ..))) (tx1 (primary) (stimulus (bits 0 ..)))))", kDt,
      {kBitp, kBitp});
  channel.set_training(tree_parse("(train (frame (marker 1 1 0 1)))"));
  ASSERT_EQ(stim_compile_all(channel.root()), 1);
  // Training setup is called once for each of the two sources, though only the primary one
  // receives the pattern.
  EXPECT_EQ(channel.train_calls(), 2);
  EXPECT_EQ(bitgen_training_active(channel.gen("tx1")), 1);
  // The marker 1 1 0 1 replaces the constant 0 of the source's own bits, and the other source
  // below keeps its zeros.
  EXPECT_EQ(symbols(channel.gen("tx1"), 4), (std::vector<int32_t>{1, 1, 0, 1}));
  EXPECT_EQ(symbols(channel.gen("tx2"), 4), (std::vector<int32_t>{0, 0, 0, 0}));
}

std::vector<double> row_values(tlmx *m, int32_t row) {
  std::vector<double> out;
  // A null matrix gives an empty list, so a missing result shows up as a failed comparison and not
  // as a crash.
  for (int32_t c = 0; m && c < m->cols; ++c) out.push_back(tlmx_get(m, row, c));
  return out;
}

TEST(StimRows, OneColumnPerSlot) {
  // tx2 is primary, so it is column 0.
  Channel channel(
      "(chan (tr 3e-12) (tf 4e-12) (delay 7e-12) (sources"
      " (tx1 (stimulus (rand) (pam 4) (tr 1e-12) (delay 2e-12) (invert)))"
      " (tx2 (primary) (stimulus (rand) (pam 0) (tf 5e-12)))))",
      kDt, {kBitp, 2 * kBitp});
  // The rows are read from the tree and the records, with no call to stim_compile_all before them.
  Released<tlmx> bitp(stim_bitp_row(channel.root()));
  Released<tlmx> pam(stim_pam_row(channel.root()));
  Released<tlmx> trtf(stim_trtf_row(channel.root()));
  Released<tlmx> delay(stim_delay_invert_row(channel.root()));
  EXPECT_EQ(row_values(bitp.get(), 0), (std::vector<double>{2 * kBitp, kBitp}));
  // Column 0 is tx2, whose pam of 0 is not usable and falls back to 2.
  EXPECT_EQ(row_values(pam.get(), 0), (std::vector<double>{2, 4}));
  // Row 0 holds rise times and row 1 fall times. tx2 has no rise time and takes 3e-12 from the
  // root, while tx1 has no fall time and takes 4e-12 from there.
  EXPECT_EQ(row_values(trtf.get(), 0), (std::vector<double>{3e-12, 1e-12}));
  EXPECT_EQ(row_values(trtf.get(), 1), (std::vector<double>{5e-12, 4e-12}));
  EXPECT_EQ(row_values(delay.get(), 0), (std::vector<double>{7e-12, 2e-12}));
  // The second row is a flag, 1 for a source with an invert node and 0 for one without.
  EXPECT_EQ(row_values(delay.get(), 1), (std::vector<double>{0, 1}));
  Released<tnode> lone(tree_parse("(chan)"));
  // A tree without sources gives null and not a matrix without columns.
  EXPECT_EQ(stim_bitp_row(lone.get()), nullptr);
}

}  // namespace
