/*
 * Round-trips payloads through the sealing and opening calls and checks file sizes, error texts
 * and where a refused input is left. The helpers turn strings into streams and back, so tests can
 * compare plain bytes; seal and open pick the entry point by whether a key was passed. A sealed
 * file is a 32-byte marker block, an 8-byte length block, the padded key and the payload in blocks
 * of 8. Several tests cut or forge files at those boundaries to reach the different refusals.
 */
#include "foundation/crypt_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/owned.h"
#include "foundation/str.h"
#include "foundation/xtea.h"

namespace {

using namespace std::string_literals;

using Stream = korvex_test::Released<stream>;

// Iterating as unsigned char passes byte 0xFF as 255. As a signed char it would reach stream_putc
// as -1, the value stream_getc gives at the end. The caller owns the returned stream.
stream *bytes_stream(const std::string &bytes) {
  stream *s = stream_new(nullptr);
  for (unsigned char c : bytes) stream_putc(c, s);
  return s;
}

std::string drain(stream *s) {
  std::string bytes;
  for (int c = stream_getc(s); c != -1; c = stream_getc(s)) bytes.push_back(static_cast<char>(c));
  return bytes;
}

// Takes over the stream: the bytes are copied out and the object is released here. A refused seal
// becomes a fixed text, so comparisons fail readably instead of crashing.
std::string sealed_bytes(stream *sealed) {
  if (!sealed) return "<null>";
  std::string bytes = drain(sealed);
  obj_release(sealed);
  return bytes;
}

std::string seal(const std::string &payload, const char *key = nullptr) {
  Stream in(bytes_stream(payload));
  return sealed_bytes(key ? crypt_seal_key(in.get(), key) : crypt_seal_nokey(in.get()));
}

struct Opened {
  bool ok;
  std::string payload;
  std::string error;
  long read_pos;  // of the file stream afterwards
};

Opened open(const std::string &file, const char *key = nullptr, const char *earlier = nullptr) {
  Stream in(bytes_stream(file));
  stream_getc(in.get());  // the reader rewinds
  // The copy comes from str_dup because the opening call gets the address of the pointer and may
  // change the text; whatever is left afterwards goes to mem_free.
  char *error = earlier ? str_dup(earlier) : nullptr;
  stream *out = key ? crypt_open_key(in.get(), key, &error) : crypt_open(in.get(), nullptr, &error);
  Opened result{out != nullptr, out ? drain(out) : "", error ? error : "", stream_tell(in.get())};
  obj_release(out);
  mem_free(error);
  return result;
}

// The payload is rounded up to whole 8-byte blocks. With a 16-byte key, 9 payload bytes give 32 +
// 8 + 16 + 16 = 72, and an empty payload adds nothing.
int64_t stored_size(int64_t payload, int64_t key) {
  return kCryptMarkerBlockBytes + 8 + key + (payload + 7) / 8 * 8;
}

TEST(CryptFile, SealThenOpenRestoresEveryPayloadExactly) {
  std::string all_bytes;
  for (int b = 255; b >= 0; --b) all_bytes.push_back(static_cast<char>(b));
  struct Case {
    std::string payload;
    const char *key;
    int64_t key_bytes;
  };
  // key_bytes is the stored length after padding, so the 40-character key takes 48. Payload
  // lengths 0, 1, 8 and 9 sit around the block boundaries, and the s suffix keeps the bytes after
  // the embedded zero.
  const Case cases[] = {
      {"", nullptr, 16},
      {"x", nullptr, 16},
      {"exactly8", nullptr, 16},
      {"nine byte", "k", 16},
      {std::string(9, '\xFF'), nullptr, 16},
      {"line one\r\nline\0two\r\n\xFF"s, "fifteen-chars!!", 16},
      {all_bytes, "sixteen-chars!!!", 32},
      {std::string(1000, '\xFF') + all_bytes, "a much longer user key of forty bytes...", 48},
  };
  for (const Case &c : cases) {
    std::string file = seal(c.payload, c.key);
    EXPECT_EQ(int64_t(file.size()), stored_size(int64_t(c.payload.size()), c.key_bytes));
    Opened opened = open(file, c.key);
    ASSERT_TRUE(opened.ok) << c.payload.size();
    EXPECT_EQ(opened.payload, c.payload);
    EXPECT_EQ(opened.error, "");
    // The key is stored: the file opens without it too.
    EXPECT_EQ(open(file).payload, c.payload);
  }
}

TEST(CryptFile, EmptyPayloadIsHeaderAndKeyOnly) {
  Stream empty(stream_new(nullptr));
  Stream sealed(crypt_seal_nokey(empty.get()));
  ASSERT_NE(sealed.get(), nullptr);
  EXPECT_EQ(stream_length(sealed.get()), 32 + 8 + 16);
  Stream opened(crypt_open_nokey(sealed.get()));
  ASSERT_NE(opened.get(), nullptr);
  EXPECT_EQ(stream_length(opened.get()), 0);
}

TEST(CryptFile, SealFileDropsCarriageReturns) {
  Stream text(bytes_stream("a,b\r\n1,2\r\n\r\n"));
  stream_getc(text.get());  // read from the start whatever the position
  Stream sealed(crypt_seal_file(text.get()));
  Stream opened(crypt_open_nokey(sealed.get()));
  ASSERT_NE(opened.get(), nullptr);
  EXPECT_EQ(drain(opened.get()), "a,b\n1,2\n\n");
}

TEST(CryptFile, SealingIsDeterministic) {
  std::string payload = "same payload \xFF"s;
  EXPECT_EQ(seal(payload), seal(payload));
  EXPECT_EQ(seal(payload, "key"), seal(payload, "key"));
  EXPECT_NE(seal(payload, "key"), seal(payload, "kez"));
  // The payload never appears in clear.
  EXPECT_EQ(seal(payload).find("same payload"), std::string::npos);
}

TEST(CryptFile, PlainDataIsNotInTheLayoutAndComesBackRewound) {
  // The 200 bytes of 0xFF are long enough for a header and a key block, so their content must rule
  // them out, while "short" and the empty string end inside the marker block. The earlier error
  // text stays untouched, and the rewound stream can be read as plain data.
  for (std::string plain : {std::string("freq,re,im\n1e9,0.5,0\n2e9,0.25,0.1\n3e9,0.1,0.2\n"),
                            std::string("short"), std::string(), std::string(200, '\xFF')}) {
    Opened opened = open(plain, nullptr, "earlier");
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.error, "earlier");
    EXPECT_EQ(opened.read_pos, 0);
  }
}

TEST(CryptFile, WrongKeyFailsWithAMessageThatDoesNotShowTheKey) {
  std::string file = seal("secret table", "right key");
  // One key differs in its text, one is a prefix of the real key and one begins with it, so
  // comparing only the shared length would accept two of them. The message is appended to the
  // earlier text after a blank.
  for (const char *key : {"wrong key", "right ke", "right key that is longer than 16"}) {
    Opened opened = open(file, key, "earlier:");
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.error, "earlier: The key does not match original key");
    EXPECT_EQ(opened.error.find(key), std::string::npos);
    EXPECT_EQ(opened.read_pos, 0);
  }
  // No key at all is compared only when one is given.
  Stream in(bytes_stream(file));
  Stream opened(crypt_open_nokey(in.get()));
  EXPECT_EQ(drain(opened.get()), "secret table");
}

TEST(CryptFile, TruncatedFilesFail) {
  std::string payload(100, '\xFF');  // 104 stored payload bytes
  const char *key = "a user key of 37 characters, padded!!";
  int32_t key_len = 0;
  mem_free(cryptfile_pad_key(key, &key_len));
  ASSERT_EQ(key_len, 48);
  std::string file = seal(payload, key);
  const int64_t header = kCryptMarkerBlockBytes + 8;
  const int64_t payload_at = header + key_len;
  struct Case {
    int64_t keep;
    bool message;
  };
  // The full file is 32 + 8 + 48 + 104 = 192 bytes and the payload starts at 88. From 88 bytes on,
  // the loss is reported as corruption; a file cut at 87 bytes or fewer is refused without a
  // message.
  const Case cases[] = {
      {int64_t(file.size()) - 1, true},  // inside the last block, which holds payload bytes
      {int64_t(file.size()) - 8, true},
      {payload_at, true},       // the whole payload gone
      {payload_at - 1, false},  // inside the key block
      {header + 16, false},
      {header - 1, false},  // inside the length block
      {10, false},
  };
  for (const Case &c : cases) {
    Opened opened = open(file.substr(0, size_t(c.keep)));
    EXPECT_FALSE(opened.ok) << c.keep;
    EXPECT_EQ(opened.error, c.message ? " Unable to decrypt - probable file corruption" : "")
        << c.keep;
    EXPECT_EQ(opened.read_pos, 0);
  }
  // Bytes after the last block are not payload: the length block tells where it ends.
  Opened longer = open(file + "\n");
  ASSERT_TRUE(longer.ok);
  EXPECT_EQ(longer.payload, payload);
}

// Key block A as the build gives it to the writer and the reader.
void key_block_a(uint32_t key[4]) {
  const std::string hex = KORVEX_CRYPT_KEY_A;
  char bytes[16];
  for (size_t i = 0; i < 16; ++i)
    bytes[i] = static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  xtea_key_words(bytes, key);
}

// A header that passes the marker check for any key length: what a crafted file would hold.
std::string crafted_header(uint32_t payload_len, uint32_t key_len) {
  int32_t size = 0;
  char *marker = crypt_marker_block(key_len, payload_len, &size);
  std::string header(marker, size_t(size));
  mem_free(marker);
  // The length block holds the payload length before the key length, the reverse of the argument
  // order of crypt_marker_block above.
  uint32_t block[2] = {payload_len, key_len};
  uint32_t key[4];
  key_block_a(key);
  xtea_encipher(block, block, key);
  for (uint32_t word : block)
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>(word >> (8 * i)));
  return header;
}

TEST(CryptFile, KeyLengthsTheLayoutCannotHoldAreRefused) {
  // The crafted header itself is sound: with a stored key and payload it opens.
  std::string sound = seal("payload!", "k");
  ASSERT_EQ(crafted_header(8, 16), sound.substr(0, 40));

  // For key lengths 0, 15 and 24 these 64 bytes would hold the key and the 8 payload bytes, so the
  // refusal comes from the length and not from a short file. 80 is a multiple of 16 but larger
  // than the body, and 0xFFFFFFF0 is -16 as a signed 32-bit number.
  const std::string body(64, '\xFF');
  for (uint32_t key_len : {0u, 24u, 15u, 80u, 0xFFFFFFF0u}) {
    Opened opened = open(crafted_header(8, key_len) + body);
    EXPECT_FALSE(opened.ok) << key_len;
    EXPECT_EQ(opened.error, "") << key_len;
    EXPECT_EQ(opened.read_pos, 0);
  }
}

// The size is the next multiple of 16 above the text length, so at least one zero byte follows the
// text: 15 characters give 16 bytes, 16 give 32.
TEST(CryptFile, PaddedKeysAlwaysEndInZeros) {
  struct Case {
    const char *text;
    int32_t size;
  };
  for (Case c : {Case{"", 16}, Case{"fifteen-chars!!", 16}, Case{"sixteen-chars!!!", 32}}) {
    int32_t size = 0;
    char *padded = cryptfile_pad_key(c.text, &size);
    ASSERT_EQ(size, c.size);
    EXPECT_EQ(std::string(padded, size_t(size)),
              c.text + std::string(size_t(size) - std::strlen(c.text), '\0'));
    mem_free(padded);
  }
  EXPECT_EQ(cryptfile_pad_key(nullptr, nullptr), nullptr);
}

TEST(CryptFile, MarkerBlockDependsOnBothLengths) {
  int32_t size = 0;
  char *m1 = crypt_marker_block(16, 5, &size);
  char *m2 = crypt_marker_block(16, 6, nullptr);
  char *m3 = crypt_marker_block(32, 5, nullptr);
  EXPECT_EQ(size, kCryptMarkerBlockBytes);
  EXPECT_NE(std::memcmp(m1, m2, 32), 0);
  EXPECT_NE(std::memcmp(m1, m3, 32), 0);
  mem_free(m1);
  mem_free(m2);
  mem_free(m3);

  char k1[16], k2[16];
  crypt_derive_key(k1, 0, 5);
  crypt_derive_key(k2, 5, 0);
  EXPECT_NE(std::memcmp(k1, k2, 16), 0);
  crypt_derive_key(nullptr, 0, 0);
}

TEST(CryptFile, SealRefusesKeyLengthsOutsideTheLayout) {
  Stream in(bytes_stream("data"));
  const char key[33] = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(crypt_seal(in.get(), key, 20), nullptr);
  EXPECT_EQ(crypt_seal(in.get(), key, -16), nullptr);
  EXPECT_EQ(crypt_seal(nullptr, key, 16), nullptr);
  EXPECT_EQ(crypt_seal_key(in.get(), nullptr), nullptr);
  EXPECT_EQ(crypt_seal_file(nullptr), nullptr);
  // 0 means one key of 16 bytes.
  EXPECT_EQ(sealed_bytes(crypt_seal(in.get(), key, 0)).size(), size_t(stored_size(4, 16)));
  // The stream was already sealed once above, so this result also relies on the writer starting
  // again from the beginning.
  std::string two_keys = sealed_bytes(crypt_seal(in.get(), key, 32));
  EXPECT_EQ(two_keys.size(), size_t(stored_size(4, 32)));
  Stream file(bytes_stream(two_keys));
  Stream opened(crypt_open_nokey(file.get()));
  EXPECT_EQ(drain(opened.get()), "data");
  EXPECT_EQ(crypt_open(nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(crypt_open_key(file.get(), nullptr, nullptr), nullptr);
}

}  // namespace
