/*
 * Builds and reads a four-part enciphered layout held in memory streams. Sealing fixes the payload
 * and key lengths first, because the marker, key block and payload all depend on them, then joins
 * the parts in file order. Opening works the other way round: it deciphers the length block with a
 * built-in key, uses both lengths to rebuild the expected marker, recovers the stored key and
 * deciphers the payload with it. Both directions share the same key derivation, so any change to
 * it or to the byte order makes existing files unreadable.
 */
#include "foundation/crypt_file.h"

#include <array>
#include <cstring>
#include <vector>

#include "foundation/str.h"
#include "foundation/xtea.h"

// The three layout constants come from the build (cmake/crypt_settings.cmake), each as hex digits.
#if !defined(KORVEX_CRYPT_MARKER_HEX) || !defined(KORVEX_CRYPT_KEY_A) || \
    !defined(KORVEX_CRYPT_KEY_B)
#error "the enciphered-file settings KORVEX_CRYPT_MARKER, _KEY_A and _KEY_B are not defined"
#endif

namespace {

// The padded marker must come out at kCryptMarkerBlockBytes: (26 / 16 + 1) x 16 = 32. A marker of
// 32 characters or more would pad to 48, and crypt_open would then accept no file.
constexpr int kMarkerLength = 26;

consteval int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 when hex holds exactly 2 x count hex digits.
consteval bool is_hex_of(const char *hex, int count) {
  // The loop stops at the first non-digit, which includes the terminating zero, so a setting that
  // is too short is never read past its end.
  for (int i = 0; i < 2 * count; ++i)
    if (hex_digit(hex[i]) < 0) return false;
  return hex[2 * count] == 0;
}

// The count bytes spelt by hex, followed by a zero byte.
template <int count>
consteval std::array<char, count + 1> bytes_from_hex(const char *hex) {
  // The extra zero byte lets crypt_marker_block pass the marker on as ordinary zero-terminated
  // text. Each pair of digits gives one byte: "3f" becomes 3 << 4 | 15 = 63.
  std::array<char, count + 1> bytes{};
  for (int i = 0; i < count; ++i)
    bytes[i] = static_cast<char>(hex_digit(hex[2 * i]) << 4 | hex_digit(hex[2 * i + 1]));
  return bytes;
}

// Skips the closing zero byte. A zero inside the text is refused as well, since it would make
// cryptfile_pad_key measure the marker short.
template <size_t size>
consteval bool is_printable(const std::array<char, size> &text) {
  for (size_t i = 0; i + 1 < size; ++i)
    if (text[i] < ' ' || text[i] > '~') return false;
  return true;
}

static_assert(is_hex_of(KORVEX_CRYPT_MARKER_HEX, kMarkerLength),
              "the marker text must be 26 characters");
static_assert(is_hex_of(KORVEX_CRYPT_KEY_A, kXteaKeyBytes) &&
                  is_hex_of(KORVEX_CRYPT_KEY_B, kXteaKeyBytes),
              "key blocks A and B must be 32 hex digits each");
constexpr auto kMarker = bytes_from_hex<kMarkerLength>(KORVEX_CRYPT_MARKER_HEX);
static_assert(is_printable(kMarker), "the marker text must be printable");
constexpr auto kKeyBlockA = bytes_from_hex<kXteaKeyBytes>(KORVEX_CRYPT_KEY_A);
constexpr auto kKeyBlockB = bytes_from_hex<kXteaKeyBytes>(KORVEX_CRYPT_KEY_B);

// The fixed words of the key derivation: the second state word and key words 1 to 3.
constexpr uint32_t kDeriveState1 = 0xF8923A56u;
constexpr uint32_t kDeriveKey[3] = {0xB9E5960Fu, 0x7C83CFD2u, 0xFCD008B3u};

constexpr int32_t kLengthBlockBytes = kXteaBlockBytes;
constexpr char kKeyMismatch[] = " The key does not match original key";
constexpr char kCorrupt[] = " Unable to decrypt - probable file corruption";

// Shifts rather than copies memory, so files are the same on every host: 0x01020304 is stored as
// 04 03 02 01.
void store_le(uint32_t word, char *bytes) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(word >> (8 * i));
}

// Reads through unsigned char, because a plain char of 0x80 or more could be sign-extended and set
// the higher bits of the word.
uint32_t load_le(const char *bytes) {
  const auto *raw = reinterpret_cast<const unsigned char *>(bytes);
  return uint32_t{raw[0]} | uint32_t{raw[1]} << 8 | uint32_t{raw[2]} << 16 | uint32_t{raw[3]} << 24;
}

// Enciphers or deciphers bytes in place under one 16-byte key.
void crypt_under(char *bytes, int64_t count, const char key_bytes[16], int encipher) {
  uint32_t key[4];
  xtea_key_words(key_bytes, key);
  xtea_buffer(bytes, count, key, encipher);
}

// The length block: L then K, enciphered or deciphered with key block A.
void crypt_length_block(char block[8], int encipher) {
  crypt_under(block, kLengthBlockBytes, kKeyBlockA.data(), encipher);
}

bool put_bytes(stream *out, const char *bytes, size_t count) {
  // The cast keeps each value within 0..255, so a 0xFF byte is not passed on as -1.
  for (size_t i = 0; i < count; ++i)
    if (stream_putc(static_cast<unsigned char>(bytes[i]), out) == -1) return false;
  return true;
}

bool put_stream(stream *out, stream *src) {
  for (int c = stream_getc(src); c != -1; c = stream_getc(src))
    if (stream_putc(c, out) == -1) return false;
  return true;
}

bool read_bytes(stream *s, char *bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    int c = stream_getc(s);
    if (c == -1) return false;
    bytes[i] = static_cast<char>(c);
  }
  return true;
}

// Bytes from the read position to the end; 0 when that cannot be told.
int64_t bytes_left(stream *s) {
  // A negative length or position counts as nothing left, which makes the key length check in
  // crypt_open refuse the stream.
  long length = stream_length(s), at = stream_tell(s);
  return length >= 0 && at >= 0 && length > at ? length - at : 0;
}

// The old text is freed only once the joined one exists, so a failed allocation leaves the
// caller's earlier message in place.
void append_error(char **error_text, const char *message) {
  if (!error_text) return;
  char *joined = str_appendf(*error_text, "%s", message);
  if (!joined) return;
  mem_free(*error_text);
  *error_text = joined;
}

// New memory stream of the first count bytes of s.
stream *first_bytes(stream *s, int64_t count) {
  stream *out = stream_new_sized(nullptr, count + 1 < INT32_MAX ? int32_t(count + 1) : 0);
  stream_rewind(s);
  for (int64_t i = 0; out && i < count; ++i) {
    int c = stream_getc(s);
    if (c == -1 || stream_putc(c, out) == -1) {
      obj_release(out);
      out = nullptr;
    }
  }
  return out;
}

stream *fail(stream *file) {
  stream_rewind(file);
  return nullptr;
}

}  // namespace

void crypt_derive_key(char out[16], uint32_t a, uint32_t b) {
  if (!out) return;
  uint32_t state[2] = {a, kDeriveState1};
  const uint32_t key[4] = {b, kDeriveKey[0], kDeriveKey[1], kDeriveKey[2]};
  uint32_t words[4];
  // The state carries over from draw to draw, so the four words must be drawn in this order.
  // Scaling truncates: a draw of 0.5 gives 2147483647.
  for (uint32_t &word : words)
    word = static_cast<uint32_t>(xtea_ofb_uniform(state, key, 0) * 4294967295.0);
  for (int i = 0; i < 4; ++i) store_le(words[i], out + 4 * i);
  crypt_under(out, kXteaKeyBytes, kKeyBlockB.data(), 1);
}

char *cryptfile_pad_key(const char *text, int32_t *length_out) {
  if (!text) return nullptr;
  size_t text_len = std::strlen(text);
  // Keeps the rounded size, at most 16 more than the text, within int32_t.
  if (text_len >= static_cast<size_t>(INT32_MAX - kXteaKeyBytes)) return nullptr;
  // Always adds a zero byte: 5 characters take 16 bytes, 16 take 32, and an empty text still takes
  // 16. The zeros come from mem_calloc.
  int32_t padded = (static_cast<int32_t>(text_len) / kXteaKeyBytes + 1) * kXteaKeyBytes;
  auto *copy = static_cast<char *>(mem_calloc(1, padded));
  if (!copy) return nullptr;
  std::memcpy(copy, text, text_len);
  if (length_out) *length_out = padded;
  return copy;
}

// The key mixes both lengths, for example K = 16 and L = 100 give (116, 0). A matching marker in
// crypt_open therefore also confirms the deciphered length block.
char *crypt_marker_block(uint32_t key_len, uint32_t payload_len, int32_t *size_out) {
  int32_t size = 0;
  char *block = cryptfile_pad_key(kMarker.data(), &size);
  if (!block) return nullptr;
  char key[kXteaKeyBytes];
  crypt_derive_key(key, key_len | payload_len, key_len & payload_len);
  crypt_under(block, size, key, 1);
  if (size_out) *size_out = size;
  return block;
}

stream *crypt_seal(stream *payload, const char *key, int32_t key_len) {
  if (!payload || key_len < 0 || key_len % kXteaKeyBytes != 0) return nullptr;
  stream_rewind(payload);
  long payload_len = stream_length(payload);
  // Leaves room for rounding the payload up to whole 8-byte blocks without passing INT32_MAX.
  if (payload_len < 0 || payload_len > INT32_MAX - kXteaBlockBytes) return nullptr;
  auto length = static_cast<uint32_t>(payload_len);

  std::vector<char> key_bytes;
  if (key) {
    // With a key_len of 0 the caller must still supply 16 readable bytes. The length written to
    // the file is taken from this vector, so it is then 16, not 0.
    key_bytes.assign(key, key + (key_len ? key_len : kXteaKeyBytes));
  } else {
    key_bytes.resize(kXteaKeyBytes);
    crypt_derive_key(key_bytes.data(), 0, length);
  }
  auto stored_len = static_cast<uint32_t>(key_bytes.size());

  char length_block[kLengthBlockBytes];
  store_le(length, length_block);
  store_le(stored_len, length_block + 4);
  crypt_length_block(length_block, 1);

  // Enciphers a copy, because the payload below still needs the plain key bytes.
  std::vector<char> key_block = key_bytes;
  char block_key[kXteaKeyBytes];
  crypt_derive_key(block_key, length, stored_len);
  crypt_under(key_block.data(), stored_len, block_key, 1);

  int32_t marker_size = 0;
  char *marker = crypt_marker_block(stored_len, length, &marker_size);
  stream *body = crypt_stream_key(payload, key_bytes.data(), static_cast<int32_t>(stored_len), 1);
  int64_t sealed_len = int64_t{marker_size} + kLengthBlockBytes + stored_len + stream_length(body);
  // The computed length only sizes the stream in advance. For L = 100 and a 16-byte key it is 32 +
  // 8 + 16 + 104 = 160.
  stream *sealed = stream_new_sized(nullptr, sealed_len < INT32_MAX ? int32_t(sealed_len) : 0);
  // The order of these writes is the file layout, and the first failure stops the rest.
  bool ok = marker && body && sealed && put_bytes(sealed, marker, size_t(marker_size)) &&
            put_bytes(sealed, length_block, sizeof length_block) &&
            put_bytes(sealed, key_block.data(), key_block.size()) && put_stream(sealed, body);
  mem_free(marker);
  obj_release(body);
  if (ok) return sealed;
  obj_release(sealed);
  return nullptr;
}

stream *crypt_seal_key(stream *payload, const char *key_text) {
  if (!payload || !key_text) return nullptr;
  int32_t key_len = 0;
  char *key = cryptfile_pad_key(key_text, &key_len);
  stream *sealed = key ? crypt_seal(payload, key, key_len) : nullptr;
  mem_free(key);
  return sealed;
}

stream *crypt_seal_nokey(stream *payload) { return crypt_seal(payload, nullptr, 0); }

// The length stored is that of the stripped text, so opening the file gives the payload without
// its carriage returns, not the original bytes.
stream *crypt_seal_file(stream *payload) {
  if (!payload) return nullptr;
  stream_rewind(payload);
  stream *stripped = stream_strip_cr(payload);
  stream *sealed = crypt_seal_nokey(stripped);
  obj_release(stripped);
  return sealed;
}

stream *crypt_open(stream *file, const char *key, char **error_text) {
  if (!file) return nullptr;
  stream_rewind(file);
  char head[kCryptMarkerBlockBytes + kLengthBlockBytes];
  // Marker and length block are read together because the marker cannot be checked until the
  // lengths behind it are known. Only the length block is deciphered in place; the marker stays
  // enciphered for the comparison.
  if (!read_bytes(file, head, sizeof head)) return fail(file);
  char *length_block = head + kCryptMarkerBlockBytes;
  crypt_length_block(length_block, 0);
  uint32_t payload_len = load_le(length_block);
  uint32_t key_len = load_le(length_block + 4);
  // The key length is checked before anything is allocated for it: a length block that does not
  // come from this layout, or one the rest of the file cannot hold, fails here.
  if (key_len == 0 || key_len % kXteaKeyBytes != 0 || key_len > bytes_left(file)) return fail(file);

  int32_t marker_size = 0;
  char *marker = crypt_marker_block(key_len, payload_len, &marker_size);
  bool in_layout = marker && marker_size == kCryptMarkerBlockBytes &&
                   std::memcmp(marker, head, kCryptMarkerBlockBytes) == 0;
  mem_free(marker);
  if (!in_layout) return fail(file);

  std::vector<char> stored(key_len);
  if (!read_bytes(file, stored.data(), stored.size())) return fail(file);
  char block_key[kXteaKeyBytes];
  crypt_derive_key(block_key, payload_len, key_len);
  crypt_under(stored.data(), key_len, block_key, 0);

  // Padding and length both take part in the comparison: a 16-character text pads to 32 bytes and
  // so cannot match a stored 16-byte key.
  if (key) {
    int32_t given_len = 0;
    char *given = cryptfile_pad_key(key, &given_len);
    bool same =
        given && uint32_t(given_len) == key_len && std::memcmp(given, stored.data(), key_len) == 0;
    mem_free(given);
    if (!same) {
      append_error(error_text, kKeyMismatch);
      return fail(file);
    }
  }

  // Every block that holds a payload byte must be there; a file cut inside its last block would
  // otherwise open with that block deciphered from the zero fill.
  int64_t stored_payload =
      (int64_t{payload_len} + kXteaBlockBytes - 1) / kXteaBlockBytes * kXteaBlockBytes;
  // For L = 100 the stream must still hold 104 bytes; 103 are refused. An empty payload needs
  // none.
  if (bytes_left(file) < stored_payload) {
    append_error(error_text, kCorrupt);
    return fail(file);
  }
  stream *plain = crypt_stream_key(file, stored.data(), static_cast<int32_t>(key_len), 0);
  if (!plain) return fail(file);
  // A payload that fills its last block needs no cut. Otherwise the fill is dropped: with L = 100,
  // 104 deciphered bytes are cut to 100.
  if (stream_length(plain) == long(payload_len)) return plain;
  stream *cut = first_bytes(plain, payload_len);
  obj_release(plain);
  return cut ? cut : fail(file);
}

// A NULL key is refused here because crypt_open would take it as a request to skip the comparison.
stream *crypt_open_key(stream *file, const char *key_text, char **error_text) {
  if (!file || !key_text) return nullptr;
  return crypt_open(file, key_text, error_text);
}

stream *crypt_open_nokey(stream *file) { return crypt_open(file, nullptr, nullptr); }
