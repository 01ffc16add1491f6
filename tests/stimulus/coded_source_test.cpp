/*
 * Checks a coded source, which pulls symbols from a wrapped source through a callback, gathers
 * eight to encode or ten to decode, and hands the result out one bit at a time. A scripted source
 * supplies the symbols and counts the calls, so the tests can see when a new group is pulled.
 * Disparity lives in the record and carries from group to group until a reset. Since a coded
 * source has the same callback form, one can wrap another, as the round trip does.
 */
#include "stimulus/coded_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/owned.h"
#include "stimulus/code8b10b.h"

namespace {

using korvex_test::Released;

// A source that plays a fixed bit vector (0 past its end), counting the bits taken and its
// releases.
struct script_source {
  std::vector<int> bits;
  size_t next = 0;
  int released = 0;
};

int script_next(void *state) {
  auto *s = static_cast<script_source *>(state);
  // Advances even past the end, so next counts the calls made and not just the bits supplied.
  const size_t i = s->next++;
  return i < s->bits.size() ? s->bits[i] : 0;
}

// Counts without freeing anything, since the tests keep these sources on the stack.
void script_release(void *state) { ++static_cast<script_source *>(state)->released; }

// The bits of bytes, most significant first.
std::vector<int> byte_bits(const std::vector<int> &bytes) {
  // Byte 3 becomes 0 0 0 0 0 0 1 1, the order in which the encoder takes it.
  std::vector<int> bits;
  for (int byte : bytes)
    for (int i = 7; i >= 0; --i) bits.push_back((byte >> i) & 1);
  return bits;
}

// Each call continues where the last one stopped, even in the middle of a group.
std::string take_bits(coded_source *cs, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text.push_back(coded_source_next_bit(cs) ? '1' : '0');
  return text;
}

// A group in the order the source emits it: j first, a last.
std::string emitted(const char *abcdeifghj) {
  // Bit a is the lowest bit of the stored value and the highest leaves first, so "1100011011" is
  // emitted as "1101100011".
  const std::string group(abcdeifghj);
  return std::string(group.rbegin(), group.rend());
}

// D0.0 has five ones and keeps the disparity, so the same group repeats; eight groups of eight
// bits make the 64 pulls checked at the end.
TEST(CodedSource, ZeroBytesGiveD00EveryTime) {
  script_source zeros;
  Released<coded_source> cs(coded_source_new(script_next, &zeros, nullptr, kCodedEncode));
  ASSERT_NE(cs.get(), nullptr);
  for (int group = 0; group < 8; ++group) {
    EXPECT_EQ(take_bits(cs.get(), 10), "0010111001") << group;
    EXPECT_EQ(cs.get()->out, 185);
  }
  EXPECT_EQ(zeros.next, 64u);
}

TEST(CodedSource, DisparityCarriesAndResetRequestStartsNegative) {
  script_source source{byte_bits({3, 3, 3, 3})};
  Released<coded_source> cs(coded_source_new(script_next, &source, nullptr, kCodedEncode));
  EXPECT_EQ(take_bits(cs.get(), 10), emitted("1100011011"));
  EXPECT_EQ(cs.get()->rd, 1);
  EXPECT_EQ(take_bits(cs.get(), 10), emitted("1100010100"));
  EXPECT_EQ(take_bits(cs.get(), 10), emitted("1100011011"));
  // Three D3.0 groups leave positive disparity, so without this request the fourth would be
  // 1100010100.
  coded_source_request_reset(cs.get());
  EXPECT_EQ(take_bits(cs.get(), 10), emitted("1100011011"));
}

TEST(CodedSource, ClearedResetKeepsTheDisparityOfTheRecord) {
  script_source source{byte_bits({3})};
  Released<coded_source> cs(coded_source_new(script_next, &source, nullptr, kCodedEncode));
  // Set before the first bit is taken, because the disparity is used when the group is coded.
  cs.get()->rd = 1;
  coded_source_clear_reset(cs.get());
  EXPECT_EQ(take_bits(cs.get(), 10), emitted("1100010100"));
}

TEST(CodedSource, DecoderUndoesTheEncoder) {
  std::mt19937 random(7);
  std::vector<int> bytes(2000);
  for (int &byte : bytes) byte = static_cast<int>(random() % 256);
  script_source plain{byte_bits(bytes)};
  // Held by a plain pointer because the decoder takes it over: obj_release is passed as its
  // release, and a second holder would release the encoder twice.
  auto *encoder = coded_source_new(script_next, &plain, nullptr, kCodedEncode);
  ASSERT_NE(encoder, nullptr);
  Released<coded_source> decoder(
      coded_source_new(coded_source_next_bit, encoder, obj_release, kCodedDecode));
  ASSERT_NE(decoder.get(), nullptr);
  const std::vector<int> expected = byte_bits(bytes);
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(coded_source_next_bit(decoder.get()), expected[i]) << "bit " << i;
    ASSERT_EQ(decoder.get()->error, 0) << "bit " << i;
  }
  // Eight bits out take ten bits in: the encoder has handed out 10 bits per byte.
  EXPECT_EQ(plain.next, expected.size());
}

TEST(CodedSource, DecoderPullsTenBitsPerByte) {
  // K28.5 at negative disparity, emitted j first, then a value that is no code group.
  std::vector<int> bits;
  for (char c : emitted("0011111010")) bits.push_back(c - '0');
  for (int i = 0; i < 10; ++i) bits.push_back(0);
  script_source source{bits};
  Released<coded_source> cs(coded_source_new(script_next, &source, nullptr, kCodedDecode));
  // The first bit pulls all ten symbols at once; the next seven come from the decoded byte and
  // pull none.
  EXPECT_EQ(take_bits(cs.get(), 1), "1");
  EXPECT_EQ(source.next, 10u);
  EXPECT_EQ(take_bits(cs.get(), 7), "0111100");  // 0xBC = K28.5 read H to A
  EXPECT_EQ(cs.get()->k_flag, 1);
  EXPECT_EQ(cs.get()->error, 0);
  EXPECT_EQ(take_bits(cs.get(), 8), "00000000");
  EXPECT_EQ(source.next, 20u);
  EXPECT_EQ(cs.get()->error, 1);
}

TEST(CodedSource, ResetSwitchesToDecodingAndDropsTheGroup) {
  script_source source{byte_bits({3, 3})};
  Released<coded_source> cs(coded_source_new(script_next, &source, nullptr, kCodedEncode));
  // Taking three bits has already pulled a whole byte. The reset drops the seven coded bits left
  // over, so the next bit pulls ten fresh ones: 8 + 10 = 18.
  take_bits(cs.get(), 3);
  coded_source_reset(cs.get());
  EXPECT_EQ(cs.get()->mode, kCodedDecode);
  EXPECT_EQ(cs.get()->bit_index, -1);
  EXPECT_EQ(cs.get()->out, 0);
  EXPECT_EQ(cs.get()->reset, 1);
  take_bits(cs.get(), 1);
  EXPECT_EQ(source.next, 18u);
}

// A null release leaves the wrapped state with the caller.
TEST(CodedSource, ReleaseRunsTheWrappedReleaseOnlyWhenGiven) {
  script_source owned;
  obj_release(coded_source_new(script_next, &owned, script_release, kCodedEncode));
  EXPECT_EQ(owned.released, 1);
  script_source borrowed;
  obj_release(coded_source_new(script_next, &borrowed, nullptr, kCodedEncode));
  EXPECT_EQ(borrowed.released, 0);
}

TEST(CodedSource, NullArguments) {
  script_source source;
  EXPECT_EQ(coded_source_new(nullptr, &source, script_release, kCodedEncode), nullptr);
  // A failed creation does not take over the state, so the caller still has to release it.
  EXPECT_EQ(source.released, 0);
  EXPECT_EQ(coded_source_next_bit(nullptr), 0);
  coded_source_reset(nullptr);
  coded_source_request_reset(nullptr);
  coded_source_clear_reset(nullptr);
}

TEST(CodedSource, SymbolsAboveOneAreXoredIntoTheGroup) {
  // A symbol 3 as the last bit of a byte sets bits 0 and 1: the byte is 3.
  script_source source{{0, 0, 0, 0, 0, 0, 0, 3}};
  Released<coded_source> cs(coded_source_new(script_next, &source, nullptr, kCodedEncode));
  EXPECT_EQ(take_bits(cs.get(), 10), emitted("1100011011"));
  // With 1 as the last symbol the byte would be 1; the second bit of the 3 lands on the place of
  // the symbol before it.
  EXPECT_EQ(cs.get()->word, 3);
}

}  // namespace
