/*
 * Checks a block cipher and what is built on it: the stream and buffer forms, the cascade of
 * passes keyed by a text, and the random draws. Known vectors fix the block functions first; the
 * later tests compare their results with the same cipher bytes or with single passes made by
 * through. Data goes from a byte string into a stream, through the cipher into a new stream, and
 * back into a string with drain. A stream that has been read has to be rewound before it is read
 * again.
 */
#include "foundation/xtea.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/owned.h"

namespace {

using namespace std::string_literals;

using Stream = korvex_test::Released<stream>;
using List = korvex_test::Released<list>;

// The loop variable is unsigned so that the byte 0xFF is passed as 255. As a signed char it would
// become -1, the value that marks the end when reading.
stream *bytes_stream(const std::string &bytes) {
  stream *s = stream_new(nullptr);
  for (unsigned char c : bytes) stream_putc(c, s);
  return s;
}

// Reads from the current position until -1. A byte 0xFF has to arrive as 255, or the result would
// be cut short there.
std::string drain(stream *s) {
  std::string bytes;
  for (int c = stream_getc(s); c != -1; c = stream_getc(s)) bytes.push_back(static_cast<char>(c));
  return bytes;
}

// One pass under one key. A null result turns into the text "<null>", so a refused call shows up
// as a failed comparison.
std::string through(const std::string &bytes, const uint32_t key[4], int encipher) {
  Stream in(bytes_stream(bytes));
  Stream out(xtea_stream(in.get(), key, encipher));
  return out.get() ? drain(out.get()) : "<null>";
}

constexpr uint32_t kCountingKey[4] = {0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F};
constexpr uint32_t kZeroKey[4] = {0, 0, 0, 0};

TEST(Xtea, PublishedVectorsEncipherAndDecipher) {
  struct Case {
    const uint32_t *key;
    uint32_t plain[2];
    uint32_t cipher[2];
  };
  const Case cases[] = {
      {kCountingKey, {0x41424344, 0x45464748}, {0x497DF3D0, 0x72612CB5}},
      {kCountingKey, {0x41414141, 0x41414141}, {0xE78F2D13, 0x744341D8}},
      {kCountingKey, {0x5A5B6E27, 0x8948D77F}, {0x41414141, 0x41414141}},
      {kZeroKey, {0x41424344, 0x45464748}, {0xA0390589, 0xF8B8EFA5}},
      {kZeroKey, {0x41414141, 0x41414141}, {0xED23375A, 0x821A8C2D}},
      {kZeroKey, {0x70E1225D, 0x6E4E7655}, {0x41414141, 0x41414141}},
  };
  for (const Case &c : cases) {
    uint32_t out[2];
    xtea_encipher(c.plain, out, c.key);
    EXPECT_EQ(out[0], c.cipher[0]);
    EXPECT_EQ(out[1], c.cipher[1]);
    xtea_decipher(out, out, c.key);  // in place
    EXPECT_EQ(out[0], c.plain[0]);
    EXPECT_EQ(out[1], c.plain[1]);
  }
  // A null block or a null key makes the functions return without writing, so the first word stays
  // 7.
  uint32_t untouched[2] = {7, 8};
  xtea_encipher(nullptr, untouched, kZeroKey);
  xtea_decipher(untouched, untouched, nullptr);
  EXPECT_EQ(untouched[0], 7u);
}

TEST(Xtea, StreamReadsBlocksAsLittleEndianWords) {
  std::string plain = "\x44\x43\x42\x41\x48\x47\x46\x45"s;  // words 0x41424344, 0x45464748
  // These are the words of the first published case with the lowest byte first: 0x497DF3D0 becomes
  // D0 F3 7D 49.
  std::string cipher = "\xD0\xF3\x7D\x49\xB5\x2C\x61\x72"s;
  EXPECT_EQ(through(plain, kCountingKey, 1), cipher);
  EXPECT_EQ(through(cipher, kCountingKey, 0), plain);

  const char *key_bytes = "\x0C\x0D\x0E\x0F\x08\x09\x0A\x0B\x04\x05\x06\x07\x00\x01\x02\x03";
  uint32_t words[4];
  // The function takes 16 bytes by count, so the zero byte inside the key does not end it. The
  // first four bytes 0C 0D 0E 0F give the word 0x0F0E0D0C.
  xtea_key_words(key_bytes, words);
  EXPECT_EQ(words[0], 0x0F0E0D0Cu);
  EXPECT_EQ(words[3], 0x03020100u);
}

TEST(Xtea, StreamPadsTheLastBlockWithZeros) {
  // Nine bytes fill one block and one byte of the next, so 16 come out. Deciphering does not
  // remove the seven zeros added, so a reader has to know the true length. Input of whole blocks,
  // or of none, gets no padding.
  std::string nine = "\xFF\x00\xFFnine!\xFF"s;
  std::string sealed = through(nine, kCountingKey, 1);
  ASSERT_EQ(sealed.size(), 16u);
  EXPECT_EQ(through(sealed, kCountingKey, 0), nine + std::string(7, '\0'));
  EXPECT_EQ(through("", kCountingKey, 1), "");
  EXPECT_EQ(through(std::string(16, '\xFF'), kCountingKey, 1).size(), 16u);

  Stream s(bytes_stream("abc"));
  EXPECT_EQ(xtea_stream(nullptr, kCountingKey, 1), nullptr);
  EXPECT_EQ(xtea_stream(s.get(), nullptr, 1), nullptr);
}

TEST(Xtea, BufferWorksInPlaceOnWholeBlocksOnly) {
  char bytes[16];
  // Eight bytes of the known vector and eight of text make 16; the literal's closing NUL is not
  // copied.
  std::memcpy(bytes, "\x44\x43\x42\x41\x48\x47\x46\x45 tail!! ", 16);
  ASSERT_EQ(xtea_buffer(bytes, 16, kCountingKey, 1), 1);
  EXPECT_EQ(std::string(bytes, 8), "\xD0\xF3\x7D\x49\xB5\x2C\x61\x72"s);
  ASSERT_EQ(xtea_buffer(bytes, 16, kCountingKey, 0), 1);
  EXPECT_EQ(std::string(bytes + 8, 8), " tail!! ");
  // A length that is no multiple of 8, a negative length and a null buffer each return 0.
  EXPECT_EQ(xtea_buffer(bytes, 12, kCountingKey, 1), 0);
  EXPECT_EQ(xtea_buffer(bytes, -8, kCountingKey, 1), 0);
  EXPECT_EQ(xtea_buffer(nullptr, 8, kCountingKey, 1), 0);
}

TEST(CryptKeyPieces, CutsTheTextIntoZeroFilledPieces) {
  struct Case {
    std::string text;
    std::string first;
    std::string last;
    int pieces;
  };
  // A text of 17 characters is cut into 16 and 1, the second piece being filled with 15 zeros. An
  // exact 16 gets no extra piece, while an empty text still gives one piece of zeros.
  const Case cases[] = {
      {"", std::string(16, '\0'), std::string(16, '\0'), 1},
      {"0123456789abcdef", "0123456789abcdef", "0123456789abcdef", 1},
      {"0123456789abcdefg", "0123456789abcdef", "g" + std::string(15, '\0'), 2},
  };
  for (const Case &c : cases) {
    List pieces(crypt_key_pieces(c.text.data(), 16, int32_t(c.text.size())));
    ASSERT_EQ(list_count(pieces.get()), c.pieces) << c.text;
    list_item *cursor = nullptr;
    // The pieces may hold zeros and carry no terminator, so the strings are built with an explicit
    // length of 16.
    EXPECT_EQ(std::string(static_cast<char *>(list_first(pieces.get(), &cursor)), 16), c.first);
    EXPECT_EQ(std::string(static_cast<char *>(list_last(pieces.get(), &cursor)), 16), c.last);
  }
  EXPECT_EQ(crypt_key_pieces(nullptr, 16, 3), nullptr);
  EXPECT_EQ(crypt_key_pieces("abc", 0, 3), nullptr);
  EXPECT_EQ(crypt_key_pieces("abc", 16, -1), nullptr);
  // A null text is accepted when its length is 0 and then acts like the empty text; with a length
  // of 3 it is refused above.
  List zero(crypt_key_pieces(nullptr, 16, 0));
  EXPECT_EQ(list_count(zero.get()), 1);
}

TEST(CryptStreamKey, CountsTheTerminatingNulAsPartOfTheKeyText) {
  std::string data = "\xFF payload with \r\n and \xFF\xFE bytes"s;
  // 15 characters and the NUL: one key.
  const char *fifteen = "fifteen-chars!!";
  uint32_t one_key[4];
  xtea_key_words(fifteen, one_key);  // the NUL is the last of the 16 bytes
  Stream in(bytes_stream(data));
  Stream out(crypt_stream_text(in.get(), fifteen, 1));
  EXPECT_EQ(drain(out.get()), through(data, one_key, 1));

  // 16 characters and the NUL: the text, then an all-zero key.
  const char *sixteen = "sixteen-chars!!!";
  uint32_t first_key[4];
  xtea_key_words(sixteen, first_key);
  Stream in2(bytes_stream(data));
  Stream out2(crypt_stream_text(in2.get(), sixteen, 1));
  // The first piece of the key text is the inner pass, so it acts on the data first.
  EXPECT_EQ(drain(out2.get()), through(through(data, first_key, 1), kZeroKey, 1));
}

TEST(CryptStreamKey, DeciphersTheCascadeInReverseOrder) {
  std::string data = "seventeen byte key restores this\xFF"s;
  std::string key("0123456789abcdefg");  // 17 bytes: two keys
  Stream in(bytes_stream(data));
  Stream sealed(crypt_stream_key(in.get(), key.data(), int32_t(key.size()), 1));
  ASSERT_NE(sealed.get(), nullptr);
  // The 33 bytes of data are padded to five blocks of 8. The second pass receives whole blocks and
  // adds nothing more.
  EXPECT_EQ(stream_length(sealed.get()), 40);
  Stream opened(crypt_stream_key(sealed.get(), key.data(), int32_t(key.size()), 0));
  EXPECT_EQ(drain(opened.get()), data + std::string(7, '\0'));

  // The two passes do not commute: deciphering in the enciphering order does not restore.
  List keys(crypt_key_pieces(key.data(), 16, int32_t(key.size())));
  list_item *cursor = nullptr;
  uint32_t first[4], second[4];
  xtea_key_words(static_cast<char *>(list_first(keys.get(), &cursor)), first);
  xtea_key_words(static_cast<char *>(list_next(&cursor)), second);
  // crypt_stream_key has read this stream to its end, so without the rewind drain would return
  // nothing.
  stream_rewind(sealed.get());
  // Enciphering ended with the second key, so it has to be undone first. Here the first key is
  // taken off first.
  std::string wrong_order = through(through(drain(sealed.get()), first, 0), second, 0);
  EXPECT_NE(wrong_order, data + std::string(7, '\0'));

  // An empty key is refused here, although crypt_key_pieces accepts a null text of length 0.
  EXPECT_EQ(crypt_stream_key(in.get(), nullptr, 0, 1), nullptr);
  EXPECT_EQ(crypt_stream_key(in.get(), "k", -1, 1), nullptr);
  EXPECT_EQ(crypt_cascade(in.get(), nullptr, 1), nullptr);
}

TEST(XteaOfb, AdvancesTheStateAndScalesItToTheUnitInterval) {
  // The state is input and output at once: each draw replaces it with its cipher block and returns
  // that block scaled to 0..1.
  uint32_t state[2] = {0x510E527F, 0x9B05688C};
  const uint32_t key[4] = {1, 0x6A09E667, 0xBB67AE85, 0x3C6EF372};
  // Reference draws of an independent implementation of the cipher.
  for (double expected : {0.3177931221182216, 0.6378191113853534, 0.5162423967069418})
    EXPECT_DOUBLE_EQ(xtea_ofb_uniform(state, key, 1), expected);

  // Deciphering walks the same states backwards.
  uint32_t back[2] = {state[0], state[1]};
  // Three draws have been made. Two steps back lead to the state after the first draw, so one step
  // forward gives the second value again.
  xtea_ofb_uniform(back, key, 0);
  xtea_ofb_uniform(back, key, 0);
  uint32_t forward[2] = {back[0], back[1]};
  EXPECT_DOUBLE_EQ(xtea_ofb_uniform(forward, key, 1), 0.6378191113853534);

  uint32_t top[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  // Deciphering all ones gives the state whose next draw is all ones, the upper end of the range.
  xtea_decipher(top, top, key);
  EXPECT_EQ(xtea_ofb_uniform(top, key, 1), 1.0);  // (2^64 - 1) / (2^64 - 1) in double precision
  // The value -1 lies outside the range of a draw and so reports a missing state or key.
  EXPECT_EQ(xtea_ofb_uniform(nullptr, key, 1), -1.0);
  EXPECT_EQ(xtea_ofb_uniform(state, nullptr, 1), -1.0);
}

}  // namespace
