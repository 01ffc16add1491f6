/*
 * Tests a bit scrambler that pulls bits from a source callback, passes them through a shift
 * register and puts an unscrambled, optionally alternating preamble in front of each frame.
 * Sources with known bits feed it. The output is then split into header and payload, and the
 * payload is either descrambled back to the source bits or compared with a separate register
 * stepped in parallel. Other tests build the same scrambler from a text entry and check the
 * defaults, the refused settings and who releases the source. A generator and its reference must
 * be pulled in step, because each pull advances their state.
 */
#include "stimulus/scrambler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/owned.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "foundation/tree_text.h"
#include "numerics/tlmx.h"
#include "stimulus/lfsr.h"

namespace {

using korvex_test::Released;

// A source that hands out a fixed list of bits (cycling) and counts its pulls and releases.
struct list_source {
  std::vector<int> bits;
  // Keeps growing and is reduced only when used as an index, so until the list wraps, next - 1 is
  // the index of the bit handed out last.
  size_t next = 0;
  int64_t pulls = 0;
  // Counts release calls instead of freeing anything, because the sources are local variables of
  // the tests.
  int released = 0;
};

int list_next(void *state) {
  auto *s = static_cast<list_source *>(state);
  ++s->pulls;
  // The list must not be empty, since the index is taken modulo its length.
  return s->bits[s->next++ % s->bits.size()];
}

void list_release(void *state) { ++static_cast<list_source *>(state)->released; }

std::vector<int> random_bits(size_t n, unsigned seed) {
  // The C++ standard fixes the output sequence of mt19937, and taking the low bit directly avoids
  // the distributions, whose results differ between libraries. The same seed therefore gives the
  // same bits on each platform.
  std::mt19937 gen(seed);
  std::vector<int> bits(n);
  for (int &b : bits) b = static_cast<int>(gen() & 1u);
  return bits;
}

Released<tlmx> column_of(std::initializer_list<double> values) {
  // Makes an n x 1 matrix, the shape in which taps and preambles are passed to the scrambler.
  tlmx *m = tlmx_new(static_cast<int32_t>(values.size()), 1, 0, nullptr);
  int32_t row = 0;
  for (double v : values) tlmx_set(m, row++, 0, v);
  return Released<tlmx>(m);
}

std::vector<double> column_values(tlmx *m) {
  std::vector<double> values;
  // The splitting test passes a null matrix for entries without numbers and expects an empty list,
  // which relies on tlmx_rows giving 0 for null.
  for (int32_t row = 0; row < tlmx_rows(m); ++row) values.push_back(tlmx_get(m, row, 0));
  return values;
}

std::vector<int> pull(scrambler_gen *gen, size_t n) {
  std::vector<int> bits(n);
  for (int &b : bits) b = scrambler_next_bit(gen);
  return bits;
}

// Self-synchronous descrambling x[n] = y[n] XOR y[n - D1] XOR ... over the delays, with the
// history y[-L] .. y[-1] given oldest first.
std::vector<int> descramble(const std::vector<int> &y, const std::vector<int> &delays,
                            std::vector<int> history) {
  const size_t offset = history.size();
  // With the history in front, y[n] sits at offset + n and y[n - d] can be read without a special
  // case for the first bits.
  history.insert(history.end(), y.begin(), y.end());
  std::vector<int> x(y.size());
  for (size_t n = 0; n < y.size(); ++n) {
    int bit = history[offset + n];
    // Needs each delay to be no longer than the history. With 58 history bits, n = 0 and delay 58
    // read index 0, the oldest one.
    for (int d : delays) bit ^= history[offset + n - d];
    x[n] = bit;
  }
  return x;
}

// The payload bits of frames of frame_size bits whose first header_len bits are the header.
std::vector<int> payload_of(const std::vector<int> &bits, size_t frame_size, size_t header_len) {
  // n % frame_size is the position inside the frame. For 66 and 2, positions 0 and 1 are dropped
  // and the other 64 are kept.
  std::vector<int> payload;
  for (size_t n = 0; n < bits.size(); ++n)
    if (n % frame_size >= header_len) payload.push_back(bits[n]);
  return payload;
}

// Appends (name <user data>) to the entry.
void add_userdata(tnode *entry, const char *name, void *data) {
  tnode *child = tree_new_list(name);
  // No release function goes with the data, so the tree only borrows it. The sources and matrices
  // stay with the test and have to outlive their use through the entry.
  tree_add_userdata(child, data, nullptr);
  tree_add_node(entry, child);
}

// The entry text with the list source attached through the entry's user-data atoms.
Released<tnode> entry_over(const char *text, list_source *source, bool with_release) {
  tnode *entry = tree_parse(text);
  // The callback, its state and its release function travel as three separate children, and
  // scrambler_from_params finds them by these names. The functions are cast to void pointers
  // because a user-data atom holds one.
  add_userdata(entry, "bitgennext", reinterpret_cast<void *>(&list_next));
  add_userdata(entry, "bitgenobj", source);
  // Without this child the scrambler has no way to release the source, which suits tests that only
  // read bits.
  if (with_release) add_userdata(entry, "bitgenobjdest", reinterpret_cast<void *>(&list_release));
  return Released<tnode>(entry);
}

TEST(Scrambler, Code64b66bAlternatesItsHeaderAndDescramblesWithX58X39) {
  const size_t frames = 3000;
  // One source bit for each payload bit, so the list does not wrap and the descrambled payload can
  // be compared with it index by index.
  list_source source{random_bits(frames * 64, 11)};
  bit_source_next_fn next = nullptr;
  Released<scrambler_gen> gen(scrambler_64b66b(list_next, &source, nullptr, &next, 1));
  ASSERT_NE(gen.get(), nullptr);
  EXPECT_EQ(next, &scrambler_next_bit);
  const auto bits = pull(gen.get(), frames * 66);
  for (size_t k = 0; k < frames; ++k) {
    // Even frames start with 0 1 and odd frames with 1 0.
    ASSERT_EQ(bits[66 * k], k % 2 ? 1 : 0) << k;
    ASSERT_EQ(bits[66 * k + 1], k % 2 ? 0 : 1) << k;
  }
  // Header bits take nothing from the source: 198000 output bits cost 3000 * 64 = 192000 pulls.
  EXPECT_EQ(source.pulls, static_cast<int64_t>(frames * 64));
  const auto y = payload_of(bits, 66, 2);
  // With the seed's history (y[-58] = 1, the rest 0) every payload bit comes back from bit 1 on.
  std::vector<int> seeded(58, 0);
  seeded[0] = 1;
  EXPECT_EQ(descramble(y, {39, 58}, seeded), source.bits);
  // A descrambler without the history locks on after 58 bits: from bit 59 on.
  const auto unlocked = descramble(y, {39, 58}, std::vector<int>(58, 0));
  // The all-zero history differs from the seeded one only in y[-58]. That bit enters x[0] = y[0] ^
  // y[-39] ^ y[-58] and no other output, so exactly this first bit must come out flipped.
  EXPECT_NE(unlocked[0], source.bits[0]);
  // From index 58 on, both delayed terms are received bits and the assumed history no longer
  // matters.
  EXPECT_TRUE(std::equal(unlocked.begin() + 58, unlocked.end(), source.bits.begin() + 58));
}

TEST(Scrambler, PreambleFramesAlternateWhenToggled) {
  struct Case {
    std::initializer_list<double> preamble;
    int32_t toggle;
    int64_t frame_size;
    std::vector<std::vector<int>> headers;  // the first frames' preambles
  };
  // Toggling inverts the whole preamble in each second frame, so 0 1 0 becomes 1 0 1. The last row
  // has a frame as long as its preamble, which leaves no room for payload.
  const Case cases[] = {
      {{0, 1}, 1, 4, {{0, 1}, {1, 0}, {0, 1}, {1, 0}}},
      {{0, 1, 0}, 1, 7, {{0, 1, 0}, {1, 0, 1}, {0, 1, 0}}},
      {{0, 1}, 0, 5, {{0, 1}, {0, 1}, {0, 1}}},
      {{1, 1, 0}, 1, 3, {{1, 1, 0}, {0, 0, 1}, {1, 1, 0}}},  // all preamble
  };
  for (const Case &c : cases) {
    // The values are irrelevant here, because the test looks only at the preamble bits and at the
    // number of pulls.
    list_source source{{1, 0, 0, 1, 1}};
    auto preamble = column_of(c.preamble);
    Released<scrambler_gen> gen(scrambler_new(list_next, &source, nullptr, c.frame_size, nullptr,
                                              preamble.get(), c.toggle, nullptr, 1));
    ASSERT_NE(gen.get(), nullptr);
    const size_t len = c.preamble.size();
    const auto bits = pull(gen.get(), c.headers.size() * c.frame_size);
    for (size_t k = 0; k < c.headers.size(); ++k)
      EXPECT_EQ(
          std::vector<int>(bits.begin() + k * c.frame_size, bits.begin() + k * c.frame_size + len),
          c.headers[k])
          << "frame " << k << " of " << c.frame_size;
    // Payload positions alone draw from the source: four frames of 4 bits with a 2-bit preamble
    // cost 4 * 2 = 8 pulls, and the frames that are all preamble cost none.
    EXPECT_EQ(source.pulls, static_cast<int64_t>(c.headers.size() * (c.frame_size - len)));
  }
}

TEST(Scrambler, WithoutPreambleEveryBitIsScrambled) {
  list_source source{random_bits(5000, 5)};
  auto taps = column_of({1, 2, 5, 8, 16, 21, 23});
  // The frame size of 10 and the toggle of 1 must have no effect, as there is no preamble to
  // insert or invert.
  Released<scrambler_gen> gen(
      scrambler_new(list_next, &source, nullptr, 10, taps.get(), nullptr, 1, nullptr, 77));
  ASSERT_NE(gen.get(), nullptr);
  // A second register with the same seed and taps, fed the same bits, gives the expected output
  // one step at a time.
  Released<lfsr_reg> reference(lfsr_reg_from_poly(77, taps.get()));
  for (int d : source.bits)
    ASSERT_EQ(scrambler_next_bit(gen.get()), lfsr_reg_scramble_bit(reference.get(), d));
}

TEST(Scrambler, FrameSizesAgainstThePreamble) {
  auto preamble = column_of({0, 1, 1});
  auto taps = column_of({1, 19, 58});
  struct Case {
    int64_t frame_size;
    bool with_preamble, with_taps, made;
    int64_t frame;  // the frame size it ends with
  };
  // The size must be at least the number of preamble rows, so 3 passes with three rows and 2
  // fails. Size 0 without a preamble becomes 66 when the taps are left out too, but stays 0 when
  // taps are given. With a preamble, 0 is refused even without taps, so the default of 66 does not
  // rescue it.
  const Case cases[] = {
      {3, true, true, true, 3},
      {2, true, true, false, 0},
      {0, true, false, false, 0},
      {-5, true, true, false, 0},
      {0, false, false, true, 66},
      {-1, false, false, false, 0},  // below even the 0 rows of no preamble
      {0, false, true, true, 0},
      {9, false, false, true, 9},
  };
  for (const Case &c : cases) {
    // No source callback is needed here, since these generators are built and inspected but not
    // pulled.
    Released<scrambler_gen> gen(
        scrambler_new(nullptr, nullptr, nullptr, c.frame_size, c.with_taps ? taps.get() : nullptr,
                      c.with_preamble ? preamble.get() : nullptr, 0, nullptr, 1));
    ASSERT_EQ(gen.get() != nullptr, c.made) << c.frame_size;
    if (gen.get()) {
      EXPECT_EQ(gen.get()->frame_size, c.frame) << c.frame_size;
    }
  }
  // A frame size that is not above 0 scrambles every bit and keeps the frame position at 0.
  list_source source{random_bits(300, 9)};
  Released<scrambler_gen> gen(
      scrambler_new(list_next, &source, nullptr, 0, taps.get(), nullptr, 0, nullptr, 1));
  Released<lfsr_reg> reference(lfsr_reg_from_poly(1, taps.get()));
  for (int d : source.bits)
    ASSERT_EQ(scrambler_next_bit(gen.get()), lfsr_reg_scramble_bit(reference.get(), d));
  EXPECT_EQ(gen.get()->frame_pos, 0);
}

TEST(Scrambler, SeedZeroActsAsSeedOne) {
  // Each generator needs a source of its own, because pulling moves the source's index. 2000
  // output bits take 1938 source bits, so both 1000-bit lists wrap at the same place.
  list_source a{random_bits(1000, 3)}, b{a.bits};
  Released<scrambler_gen> zero(scrambler_64b66b(list_next, &a, nullptr, nullptr, 0));
  Released<scrambler_gen> one(scrambler_64b66b(list_next, &b, nullptr, nullptr, 1));
  EXPECT_EQ(pull(zero.get(), 2000), pull(one.get(), 2000));
}

TEST(Scrambler, TheWrappedSourceIsReleasedWithTheScramblerOnly) {
  list_source source{{1, 0}};
  // Held as a plain pointer so that the test picks the moment of release and can read the counter
  // straight after it.
  scrambler_gen *gen = scrambler_64b66b(list_next, &source, list_release, nullptr, 1);
  ASSERT_NE(gen, nullptr);
  obj_release(gen);
  EXPECT_EQ(source.released, 1);
  // A scrambler that is not made leaves its source with the caller.
  auto preamble = column_of({0, 1, 0});
  // The two refusals have different causes: three preamble rows do not fit a frame of 2 bits, and
  // a tap at 5000 makes no register.
  auto too_long = column_of({1, 5000});
  EXPECT_EQ(
      scrambler_new(list_next, &source, list_release, 2, nullptr, preamble.get(), 0, nullptr, 1),
      nullptr);
  EXPECT_EQ(
      scrambler_new(list_next, &source, list_release, 66, too_long.get(), nullptr, 0, nullptr, 1),
      nullptr);
  // Still 1 from the release above. A failed scrambler_new must not call the release function, or
  // a caller that then releases its own source would do so twice.
  EXPECT_EQ(source.released, 1);
}

TEST(Scrambler, FromParamsReadsTheEntry) {
  const auto data = random_bits(4000, 21);
  // Entries that describe the same scrambler: 64b/66b framing over the default taps.
  const char *const same[] = {
      "(scrambler (framesize 66) (preamblebits 0 1) (togglepreamble) (lfsr 1 19 58))",
      "(scrambler (framesize 66) (preamblebits 0,1) (TogglePreamble) (lfsr 1,19,58))",
      "(scrambler (FRAMESIZE 66) (preamblebits \"0 1\") (togglepreamble 1) (lfsr_seed 1))",
      "(scrambler (framesize 66) (preamblebits 0 1) (togglepreamble) (lfsr 58 1 19 (file "
      "nowhere.txt)))",
  };
  list_source reference_source{data};
  Released<scrambler_gen> reference(
      scrambler_64b66b(list_next, &reference_source, nullptr, nullptr, 1));
  const auto expected = pull(reference.get(), 4000);
  for (const char *text : same) {
    // A fresh source for each entry, so that all of them start from the first bit like the
    // reference.
    list_source source{data};
    auto entry = entry_over(text, &source, false);
    bit_source_next_fn next = nullptr;
    Released<scrambler_gen> gen(scrambler_from_params(entry.get(), &next));
    ASSERT_NE(gen.get(), nullptr) << text;
    EXPECT_EQ(next, &scrambler_next_bit);
    EXPECT_EQ(pull(gen.get(), 4000), expected) << text;
  }
}

TEST(Scrambler, FromParamsTogglingSeedAndSidestream) {
  struct Case {
    const char *text;
    // The value expected in the generator when it has a preamble. Without one the test expects 0.
    int32_t toggle;
    uint32_t seed;
    bool sidestream;
  };
  // A bare togglepreamble counts as 1, while a given number is kept, so 3 stays 3. Seed 0 acts as
  // 1, and -1 wraps to the largest unsigned 32-bit value.
  const Case cases[] = {
      {"(scrambler (framesize 8) (preamblebits 1 0) (togglepreamble 0))", 0, 1, false},
      {"(scrambler (framesize 8) (preamblebits 1 0) (togglepreamble))", 1, 1, false},
      {"(scrambler (framesize 8) (preamblebits 1 0) (togglepreamble 3) (lfsr_seed 99))", 3, 99,
       false},
      {"(scrambler (framesize 8) (lfsr_seed 0) (lfsr_sidestream))", 0, 1, true},
      {"(scrambler (framesize 8) (lfsr_seed -1))", 0, 0xFFFFFFFFu, false},
  };
  for (const Case &c : cases) {
    list_source source{random_bits(800, 4)};
    auto entry = entry_over(c.text, &source, false);
    Released<scrambler_gen> gen(scrambler_from_params(entry.get(), nullptr));
    ASSERT_NE(gen.get(), nullptr) << c.text;
    EXPECT_EQ(gen.get()->toggle, gen.get()->preamble_len ? c.toggle : 0) << c.text;
    EXPECT_EQ(gen.get()->lfsr->sidestream, c.sidestream ? 1 : 0) << c.text;
    // The register behaves as one made from the seed (0 counting as 1).
    auto taps = column_of({1, 19, 58});
    Released<lfsr_reg> reference(lfsr_reg_from_poly(c.seed, taps.get()));
    // The reference has to be put in the same mode, since a side-stream register does not feed the
    // scrambled output back into itself.
    if (c.sidestream) lfsr_reg_set_sidestream(reference.get());
    const int64_t header = gen.get()->preamble_len;
    for (int n = 0; n < 800; ++n) {
      int bit = scrambler_next_bit(gen.get());
      // Preamble bits bypass the register, so the reference must not be stepped for them. With a
      // 2-bit preamble it takes 6 of each 8 bits.
      if (n % 8 < header) continue;
      // next - 1 is the payload bit that the call above has just pulled, so the generator has to
      // run before the reference. At most 800 pulls are made from 800 bits, so the index stays
      // inside the list.
      ASSERT_EQ(bit, lfsr_reg_scramble_bit(reference.get(), source.bits[source.next - 1]))
          << c.text << " bit " << n;
    }
  }
}

TEST(Scrambler, FromParamsWithoutSourceDrawsTheSameRandomBitsEachTime) {
  Released<tnode> entry(tree_parse("(scrambler (framesize 20))"));
  Released<scrambler_gen> a(scrambler_from_params(entry.get(), nullptr));
  Released<scrambler_gen> b(scrambler_from_params(entry.get(), nullptr));
  ASSERT_NE(a.get(), nullptr);
  ASSERT_NE(b.get(), nullptr);
  // Each generator gets its own source state. The equal bits below therefore come from equal
  // starting points and not from a shared stream.
  EXPECT_NE(a.get()->source.state, b.get()->source.state);
  EXPECT_EQ(pull(a.get(), 3000), pull(b.get(), 3000));
}

TEST(Scrambler, FromParamsTakesMatricesAndReleasesTheSourceItWasGiven) {
  // The generator's own form: user-data matrices for the taps and the preamble.
  auto taps = column_of({1, 19, 58});
  auto preamble = column_of({0, 1});
  list_source source{random_bits(1000, 8)};
  // Declared after the matrices and the source, so it is destroyed before them and its borrowed
  // pointers do not outlive what they point to. The quoted frame size must be read as the number
  // 66.
  auto entry = entry_over("(scrambler (togglepreamble) (framesize \"66\"))", &source, true);
  add_userdata(entry.get(), "lfsr", taps.get());
  add_userdata(entry.get(), "preamblebits", preamble.get());
  list_source reference_source{source.bits};
  Released<scrambler_gen> reference(
      scrambler_64b66b(list_next, &reference_source, nullptr, nullptr, 1));
  scrambler_gen *gen = scrambler_from_params(entry.get(), nullptr);
  ASSERT_NE(gen, nullptr);
  EXPECT_EQ(pull(gen, 1000), pull(reference.get(), 1000));
  obj_release(gen);
  // The function given under bitgenobjdest ran once, when the scrambler was released.
  EXPECT_EQ(source.released, 1);

  // Taps that make no register give no scrambler, and the source stays with the caller.
  list_source kept{{1}};
  // A tap of 1e9 is refused like the 5000 above, this time by way of the text entry. The source
  // carries a release function, so a wrong call to it would show in the counter.
  auto bad = entry_over("(scrambler (framesize 66) (lfsr 1 1e9))", &kept, true);
  EXPECT_EQ(scrambler_from_params(bad.get(), nullptr), nullptr);
  EXPECT_EQ(kept.released, 0);
  EXPECT_EQ(scrambler_from_params(nullptr, nullptr), nullptr);
}

TEST(Scrambler, CheckWantsAFrameSizeAboveTwo) {
  struct Case {
    const char *text;
    bool abort;
  };
  // A missing size, text that is no number, a negative number and 2 itself are all rejected. 3 is
  // the smallest size that passes, and the name is matched without regard to case.
  const Case cases[] = {
      {"(scrambler (framesize 3))", false},  {"(scrambler (framesize 130))", false},
      {"(scrambler (framesize 2))", true},   {"(scrambler (framesize -70))", true},
      {"(scrambler (framesize abc))", true}, {"(scrambler (lfsr 1 19 58))", true},
      {"(scrambler (FrameSize 67))", false},
  };
  for (const Case &c : cases) {
    Released<tnode> entry(tree_parse(c.text));
    Released<tnode> errors(scrambler_check(entry.get()));
    // The check returns an error node even when nothing is wrong. Success shows as a missing ABORT
    // child, not as a null result.
    ASSERT_NE(errors.get(), nullptr);
    EXPECT_STREQ(tree_name(errors.get()), "error");
    tnode *abort = tree_find_child(errors.get(), "ABORT");
    ASSERT_EQ(abort != nullptr, c.abort) << c.text;
    if (abort) {
      EXPECT_STREQ(tree_value_text(abort),
                   " Missing or invalid 'framesize'; framesize has to be > 2; abort ");
    }
  }
}

TEST(Scrambler, NodeNumbersSplitsValuesAtBlanksAndCommas) {
  struct Case {
    const char *text;
    std::vector<double> numbers;
  };
  // Runs of separators count as one, so "3 ,, 4" gives two numbers. The suffixes scale the value:
  // 2k is 2000, 1n is 1e-9 and 3meg is 3e6. The nested file node is skipped, and the values on
  // both sides of it are kept.
  const Case cases[] = {
      {"(lfsr 1 19 58)", {1, 19, 58}},
      {"(lfsr 1,19,58)", {1, 19, 58}},
      {"(lfsr \"1\t2\r\n3 ,, 4\")", {1, 2, 3, 4}},
      {"(lfsr 2k 1n,3meg)", {2e3, 1e-9, 3e6}},
      {"(lfsr 1 (file x.txt) 2)", {1, 2}},
      {"(lfsr)", {}},
      {"(lfsr \" , \")", {}},
  };
  for (const Case &c : cases) {
    Released<tnode> entry(tree_parse(c.text));
    Released<tlmx> numbers(node_numbers(entry.get()));
    // An entry without a single number gives null and not a matrix with 0 rows.
    EXPECT_EQ(numbers.get() != nullptr, !c.numbers.empty()) << c.text;
    EXPECT_EQ(column_values(numbers.get()), c.numbers) << c.text;
  }
  EXPECT_EQ(node_numbers(nullptr), nullptr);
  Released<tlmx> taps(scrambler_default_taps());
  EXPECT_EQ(column_values(taps.get()), (std::vector<double>{1, 19, 58}));
}

TEST(Scrambler, PresetsOfTheBlockCodes) {
  // The lookup ignores case, as the upper-case 128B130B shows. 64b66b has no preset text, although
  // scrambler_64b66b can build that code directly.
  EXPECT_STREQ(scrambler_preset_text("64b67b"),
               "(scrambler (framesize 67) (preamblebits 0 1 0) (togglepreamble))");
  EXPECT_STREQ(scrambler_preset_text("128B130B"),
               "(scrambler (framesize 130) (preamblebits 0 1) (togglepreamble) "
               "(lfsr 1 2 5 8 16 21 23) (lfsr_seed 1949628)");
  EXPECT_EQ(scrambler_preset_text("64b66b"), nullptr);
  EXPECT_EQ(scrambler_preset_text("8b10b"), nullptr);
  EXPECT_EQ(scrambler_preset_text(nullptr), nullptr);

  struct Case {
    const char *code;
    size_t frame, header;
    std::vector<std::vector<int>> headers;
    std::vector<int> delays;
  };
  // A delay is the register length minus a tap, and the tap 1 gives the full length. For taps 1 2
  // 5 8 16 21 23 that is 23-21=2, 23-16=7, 23-8=15, 23-5=18, 23-2=21 and 23. The default taps 1 19
  // 58 give 39 and 58 in the same way.
  const Case cases[] = {
      {"64b67b", 67, 3, {{0, 1, 0}, {1, 0, 1}}, {39, 58}},
      {"128b130b", 130, 2, {{0, 1}, {1, 0}}, {2, 7, 15, 18, 21, 23}},
  };
  for (const Case &c : cases) {
    Released<tnode> entry(tree_parse(scrambler_preset_text(c.code)));
    ASSERT_NE(entry.get(), nullptr) << c.code;
    // Enough bits for 400 frames of payload without wrapping, for example 400 * 64 = 25600 for
    // 64b67b.
    list_source source{random_bits(400 * (c.frame - c.header), 17)};
    add_userdata(entry.get(), "bitgennext", reinterpret_cast<void *>(&list_next));
    add_userdata(entry.get(), "bitgenobj", &source);
    Released<scrambler_gen> gen(scrambler_from_params(entry.get(), nullptr));
    ASSERT_NE(gen.get(), nullptr) << c.code;
    EXPECT_EQ(gen.get()->lfsr->sidestream, 0) << c.code;
    const auto bits = pull(gen.get(), 400 * c.frame);
    for (size_t k = 0; k < 400; ++k)
      ASSERT_EQ(std::vector<int>(bits.begin() + k * c.frame, bits.begin() + k * c.frame + c.header),
                c.headers[k % 2])
          << c.code << " frame " << k;
    // Self-synchronous: a descrambler without history locks on after the register length.
    const auto x = descramble(payload_of(bits, c.frame, c.header), c.delays,
                              std::vector<int>(c.delays.back(), 0));
    // The delays must be listed in ascending order, because the last one is taken as the longest.
    const size_t lock = c.delays.back();
    EXPECT_TRUE(std::equal(x.begin() + lock, x.end(), source.bits.begin() + lock)) << c.code;
  }
}

TEST(Scrambler, NullGenerators) {
  EXPECT_EQ(scrambler_next_bit(nullptr), 0);
  Released<tnode> errors(scrambler_check(nullptr));
  EXPECT_NE(tree_find_child(errors.get(), "ABORT"), nullptr);
}

}  // namespace
