/*
 * Reads bytes as pairs of little-endian words, runs the XTEA rounds on them and writes the words
 * back in the same byte order. The buffer and stream passes share one in-place block routine, and
 * a cascade feeds the output of one stream pass into the next, with one key piece per pass.
 * Nothing is kept between calls: the uniform generator's state belongs to the caller.
 */
#include "foundation/xtea.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr int kCycles = 32;
// The sum on which enciphering ends, so deciphering can start here and walk the key schedule
// backwards.
constexpr uint32_t kDecipherSum = kDelta * kCycles;  // 0xC6EF3720 after wrap-around

uint32_t load_le(const unsigned char *bytes) {
  // Each byte is widened before its shift, so host byte order and alignment do not matter: 01 02
  // 00 00 reads as 0x201.
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

void store_le(uint32_t word, unsigned char *bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(word >> (8 * i));
}

// One block of bytes in place.
void crypt_block(unsigned char *bytes, const uint32_t key[4], int encipher) {
  uint32_t block[2] = {load_le(bytes), load_le(bytes + 4)};
  if (encipher)
    xtea_encipher(block, block, key);
  else
    xtea_decipher(block, block, key);
  store_le(block[0], bytes);
  store_le(block[1], bytes + 4);
}

// Appends count bytes; false when the memory stream cannot grow.
bool put_bytes(stream *out, const unsigned char *bytes, int count) {
  for (int i = 0; i < count; ++i)
    if (stream_putc(bytes[i], out) == -1) return false;
  return true;
}

}  // namespace

void xtea_encipher(const uint32_t in[2], uint32_t out[2], const uint32_t key[4]) {
  if (!in || !out || !key) return;
  // Both words are copied before out is written, which is what lets in and out be the same array.
  uint32_t y = in[0], z = in[1], sum = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    // The sum picks a key word before and after its step: the first cycle uses key[0] at sum 0,
    // then key[3] at 0x9E3779B9.
    y += (((z << 4) ^ (z >> 5)) + z) ^ (sum + key[sum & 3]);
    sum += kDelta;
    z += (((y << 4) ^ (y >> 5)) + y) ^ (sum + key[(sum >> 11) & 3]);
  }
  out[0] = y;
  out[1] = z;
}

void xtea_decipher(const uint32_t in[2], uint32_t out[2], const uint32_t key[4]) {
  if (!in || !out || !key) return;
  uint32_t y = in[0], z = in[1], sum = kDecipherSum;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    // z is restored first because y's term was formed from the old z; the sum steps back in
    // between so that each half meets the key word it was enciphered with.
    z -= (((y << 4) ^ (y >> 5)) + y) ^ (sum + key[(sum >> 11) & 3]);
    sum -= kDelta;
    y -= (((z << 4) ^ (z >> 5)) + z) ^ (sum + key[sum & 3]);
  }
  out[0] = y;
  out[1] = z;
}

void xtea_key_words(const char bytes[16], uint32_t key[4]) {
  if (!bytes || !key) return;
  const auto *raw = reinterpret_cast<const unsigned char *>(bytes);
  for (int i = 0; i < 4; ++i) key[i] = load_le(raw + 4 * i);
}

int xtea_buffer(char *bytes, int64_t count, const uint32_t key[4], int encipher) {
  if (!bytes || !key || count < 0 || count % kXteaBlockBytes != 0) return 0;
  auto *raw = reinterpret_cast<unsigned char *>(bytes);
  for (int64_t at = 0; at < count; at += kXteaBlockBytes) crypt_block(raw + at, key, encipher);
  return 1;
}

stream *xtea_stream(stream *s, const uint32_t key[4], int encipher) {
  if (!s || !key) return nullptr;
  stream *out = stream_new(nullptr);
  if (!out) return nullptr;
  unsigned char block[kXteaBlockBytes];
  for (;;) {
    int filled = 0;
    for (int c; filled < kXteaBlockBytes && (c = stream_getc(s)) != -1; ++filled)
      block[filled] = static_cast<unsigned char>(c);
    // Input that ends on a block boundary stops here, without an extra block of padding.
    if (filled == 0) break;
    // With 10 input bytes the second block has filled at 2, so six zeros follow and 16 bytes come
    // out. The padding length is not recorded, so deciphering returns those zeros too.
    std::memset(block + filled, 0, sizeof block - static_cast<size_t>(filled));
    crypt_block(block, key, encipher);
    if (!put_bytes(out, block, kXteaBlockBytes)) {
      obj_release(out);
      return nullptr;
    }
    if (filled < kXteaBlockBytes) break;
  }
  return out;
}

list *crypt_key_pieces(const char *key_text, int32_t piece_size, int32_t length) {
  if (piece_size <= 0 || length < 0 || (!key_text && length > 0)) return nullptr;
  list *pieces = list_new();
  if (!pieces) return nullptr;
  pieces->free_fn = mem_free;
  std::vector<char> piece(static_cast<size_t>(piece_size));
  int32_t at = 0;
  // A length of 20 in pieces of 16 gives a full piece, then 4 bytes and 12 zeros; clearing the
  // buffer each round keeps the previous piece's bytes out.
  do {
    int32_t take = length - at < piece_size ? length - at : piece_size;
    std::memset(piece.data(), 0, piece.size());
    if (take > 0) std::memcpy(piece.data(), key_text + at, static_cast<size_t>(take));
    if (!list_push_back(&pieces, piece.data(), piece_size, mem_free)) {
      obj_release(pieces);
      return nullptr;
    }
    at += take;
  } while (at < length);
  return pieces;
}

stream *crypt_cascade(stream *s, list *keys, int encipher) {
  if (!s || list_count(keys) == 0) return nullptr;
  list_item *cursor = nullptr;
  void *piece = encipher ? list_first(keys, &cursor) : list_last(keys, &cursor);
  stream *data = s;
  while (piece) {
    uint32_t key[4];
    xtea_key_words(static_cast<const char *>(piece), key);
    stream *next = xtea_stream(data, key, encipher);
    // The caller's stream is never released here, and an intermediate one goes before the failure
    // test so that it cannot leak.
    if (data != s) obj_release(data);
    if (!next) return nullptr;
    data = next;
    piece = encipher ? list_next(&cursor) : list_prev(&cursor);
  }
  return data;
}

stream *crypt_stream_key(stream *s, const char *key_text, int32_t key_len, int encipher) {
  if (!s || !key_text || key_len < 0) return nullptr;
  if (key_len == 0) {
    size_t text_len = std::strlen(key_text);
    // Leaves room for the terminating NUL added below without overflowing int32_t.
    if (text_len >= static_cast<size_t>(INT32_MAX)) return nullptr;
    key_len = static_cast<int32_t>(text_len) + 1;
  }
  list *keys = crypt_key_pieces(key_text, kXteaKeyBytes, key_len);
  stream *result = crypt_cascade(s, keys, encipher);
  obj_release(keys);
  return result;
}

stream *crypt_stream_text(stream *s, const char *key_text, int encipher) {
  return crypt_stream_key(s, key_text, 0, encipher);
}

double xtea_ofb_uniform(uint32_t state[2], const uint32_t key[4], int encipher) {
  if (!state || !key) return -1.0;
  if (encipher)
    xtea_encipher(state, state, key);
  else
    xtea_decipher(state, state, key);
  // State {0, 1} gives 2^32, hence a result of 2^-32.
  uint64_t value = uint64_t{state[0]} | uint64_t{state[1]} << 32;
  constexpr double kFullScale = 18446744073709551615.0;  // 2^64 - 1, rounds to 2^64
  return static_cast<double>(value) / kFullScale;
}
