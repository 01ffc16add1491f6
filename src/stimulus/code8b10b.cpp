#include "stimulus/code8b10b.h"

#include <array>
#include <mutex>

#include "stimulus/code8b10b_impl.h"

namespace {

// --- sub-block tables, written as the code notation reads (first character = bit a or f) ---

// 5b/6b abcdei at negative disparity for D.0 .. D.31.
constexpr const char *k6bNegative[32] = {
    "100111", "011101", "101101", "110001", "110101", "101001", "011001", "111000",
    "111001", "100101", "010101", "110100", "001101", "101100", "011100", "010111",
    "011011", "100011", "010011", "110010", "001011", "101010", "011010", "111010",
    "110011", "100110", "010110", "110110", "001110", "101110", "011110", "101011"};
constexpr const char *k6bK28Negative = "001111";
// 3b/4b fghj when the disparity after the 6b block is negative, for x.0 .. x.7 (x.7 primary).
constexpr const char *k4bNegative[8] = {"1011", "1001", "0101", "1100",
                                        "1101", "1010", "0110", "1110"};
// Alternate x.7 at negative disparity after the 6b block.
constexpr const char *k4bA7Negative = "0111";
// K28.y fghj when the disparity after the 6b block is negative.
constexpr const char *k4bK28Negative[8] = {"1011", "0110", "1010", "1100",
                                           "1101", "0101", "1001", "0111"};

// Bits of the entries.
constexpr uint16_t kEntryCode = 0x3ff;     // encode: the code group
constexpr uint16_t kEntryByte = 0xff;      // decode: the byte
constexpr uint16_t kEntryK = 1u << 8;      // decode: the K flag
constexpr uint16_t kEntryError = 1u << 9;  // decode: the error flag
constexpr int kEntryRdShift = 10;          // both: the running disparity after the group

constexpr uint32_t sub_block(const char *text, int width) {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i)
    if (text[i] == '1') value |= 1u << i;
  return value;
}

constexpr int ones(uint32_t value, int width) {
  int count = 0;
  for (int i = 0; i < width; ++i) count += (value >> i) & 1u;
  return count;
}

constexpr uint32_t complement(uint32_t value, int width) { return ~value & ((1u << width) - 1); }

// Disparity after a 6b (width 6) or 4b block met at rd: more ones positive, more zeros negative,
// 000111 / 0011 positive, 111000 / 1100 negative, any other balanced block keeps rd.
constexpr int rd_after(uint32_t block, int width, int rd) {
  const int count = ones(block, width);
  if (2 * count > width) return 1;
  if (2 * count < width) return 0;
  if (width == 6) {
    if (block == sub_block("000111", 6)) return 1;
    if (block == sub_block("111000", 6)) return 0;
  } else {
    if (block == sub_block("0011", 4)) return 1;
    if (block == sub_block("1100", 4)) return 0;
  }
  return rd;
}

// 6b block of D.x at rd: at positive disparity the unbalanced blocks and D.7 are complemented.
constexpr uint32_t data_6b(int x, int rd) {
  const uint32_t block = sub_block(k6bNegative[x], 6);
  if (rd && (ones(block, 6) != 3 || x == 7)) return complement(block, 6);
  return block;
}

constexpr uint32_t k28_6b(int rd) {
  const uint32_t block = sub_block(k6bK28Negative, 6);
  return rd ? complement(block, 6) : block;
}

// 4b block of x.y after a 6b block that left rd6; alternate selects A7 for y = 7. At positive
// disparity x.0, x.3, x.4, P7 and A7 are complemented.
constexpr uint32_t data_4b(int y, int rd6, bool alternate) {
  const uint32_t block = sub_block(y == 7 && alternate ? k4bA7Negative : k4bNegative[y], 4);
  if (rd6 && (y == 0 || y == 3 || y == 4 || y == 7)) return complement(block, 4);
  return block;
}

constexpr uint32_t k28_4b(int y, int rd6) {
  const uint32_t block = sub_block(k4bK28Negative[y], 4);
  return rd6 ? complement(block, 4) : block;
}

// D.x.7 takes A7 where P7 would make a run of five: x = 17, 18, 20 at negative and x = 11, 13,
// 14 at positive disparity.
constexpr bool uses_a7(int x, int rd6) {
  return rd6 ? (x == 11 || x == 13 || x == 14) : (x == 17 || x == 18 || x == 20);
}

// The x of the special characters K23.7, K27.7, K29.7 and K30.7.
constexpr bool is_k_x7(int x) { return x == 23 || x == 27 || x == 29 || x == 30; }

// One code group with the disparity it leaves.
struct group {
  uint32_t code;
  int rd;
};

constexpr group join(uint32_t block6, uint32_t block4, int rd6) {
  return {block6 | (block4 << 6), rd_after(block4, 4, rd6)};
}

// The group of byte at rd: data (special false) or special character. A special flag with a
// byte that is no special character gives the data group.
constexpr group encode(int byte, bool special, int rd) {
  const int x = byte & 31;
  const int y = byte >> 5;
  if (special && x == 28) {
    const uint32_t block6 = k28_6b(rd);
    const int rd6 = rd_after(block6, 6, rd);
    return join(block6, k28_4b(y, rd6), rd6);
  }
  const uint32_t block6 = data_6b(x, rd);
  const int rd6 = rd_after(block6, 6, rd);
  if (special && y == 7 && is_k_x7(x)) return join(block6, k28_4b(7, rd6), rd6);
  return join(block6, data_4b(y, rd6, y == 7 && uses_a7(x, rd6)), rd6);
}

// The other x.7 form of D.x.7 (the one the encoder does not use) and of K28.7.
constexpr group other_x7(int x, bool special, int rd) {
  if (special) {
    const uint32_t block6 = k28_6b(rd);
    const int rd6 = rd_after(block6, 6, rd);
    return join(block6, data_4b(7, rd6, false), rd6);
  }
  const uint32_t block6 = data_6b(x, rd);
  const int rd6 = rd_after(block6, 6, rd);
  return join(block6, data_4b(7, rd6, !uses_a7(x, rd6)), rd6);
}

constexpr bool is_special(int byte) {
  const int x = byte & 31;
  return x == 28 || (byte >> 5 == 7 && is_k_x7(x));
}

using encode_table = std::array<uint16_t, 2 * 2 * 256>;
using decode_table = std::array<uint16_t, 2 * 1024>;

constexpr encode_table build_encode_table() {
  encode_table table{};
  for (int rd = 0; rd < 2; ++rd)
    for (int k = 0; k < 2; ++k)
      for (int byte = 0; byte < 256; ++byte) {
        const group g = encode(byte, k != 0, rd);
        table[rd * 512 + k * 256 + byte] = static_cast<uint16_t>(g.code | g.rd << kEntryRdShift);
      }
  return table;
}

// Ranks of what a decode slot holds; a higher rank replaces a lower one.
enum decode_rank : uint8_t {
  kRankNone = 0,
  kRankWrongRdOther = 1,  // another x.7 form, received at the wrong disparity
  kRankWrongRd = 2,       // a group received at the wrong disparity
  kRankOther = 3,         // another x.7 form at its own disparity
  kRankOwn = 4,           // a group at its own disparity
};

struct decode_builder {
  decode_table table{};
  std::array<uint8_t, 2 * 1024> rank{};

  constexpr void put(int rd, group g, int byte, bool special, bool error, decode_rank r) {
    const int slot = rd * 1024 + static_cast<int>(g.code);
    if (rank[slot] >= r) return;
    rank[slot] = r;
    table[slot] = static_cast<uint16_t>(byte | (special ? kEntryK : 0) | (error ? kEntryError : 0) |
                                        g.rd << kEntryRdShift);
  }
  // A group coded at its own rd: there without error, at the other disparity with the error flag
  // and the disparity it leaves at its own.
  constexpr void add(int rd, group g, int byte, bool special, bool other_form) {
    put(rd, g, byte, special, false, other_form ? kRankOther : kRankOwn);
    put(1 - rd, g, byte, special, true, other_form ? kRankWrongRdOther : kRankWrongRd);
  }
};

constexpr decode_table build_decode_table() {
  decode_builder b;
  // Values that are no code group: byte 0, K 0, error, the disparity their own blocks leave.
  for (int rd = 0; rd < 2; ++rd)
    for (uint32_t code = 0; code < 1024; ++code) {
      const int rd6 = rd_after(code & 63u, 6, rd);
      const int rd4 = rd_after(code >> 6, 4, rd6);
      b.table[rd * 1024 + code] = static_cast<uint16_t>(kEntryError | rd4 << kEntryRdShift);
    }
  for (int rd = 0; rd < 2; ++rd)
    for (int byte = 0; byte < 256; ++byte) {
      b.add(rd, encode(byte, false, rd), byte, false, false);
      if (is_special(byte)) b.add(rd, encode(byte, true, rd), byte, true, false);
      if (byte >> 5 == 7) {
        b.add(rd, other_x7(byte & 31, false, rd), byte, false, true);
        if ((byte & 31) == 28) b.add(rd, other_x7(28, true, rd), byte, true, true);
      }
    }
  return b.table;
}

constexpr encode_table kEncodeTable = build_encode_table();
constexpr decode_table kDecodeTable = build_decode_table();

// The process-wide disparities of the shared coders, guarded by the mutex below.
int32_t g_shared_encode_rd = 0;
int32_t g_shared_decode_rd = 0;

void take_reset(int32_t *reset, int32_t *rd) {
  if (reset && *reset) {
    *rd = 0;
    *reset = 0;
  }
}

}  // namespace

int enc8b10b(int32_t *reset, int32_t *rd, int K, int byte, int32_t *code) {
  int32_t local_rd = 0;
  int32_t *disparity = rd ? rd : &local_rd;
  take_reset(reset, disparity);
  const uint16_t entry =
      kEncodeTable[(*disparity ? 512 : 0) + (K ? 256 : 0) + (static_cast<uint32_t>(byte) & 255u)];
  if (code) *code = entry & kEntryCode;
  *disparity = entry >> kEntryRdShift;
  return 1;
}

int dec8b10b(int32_t *reset, int32_t *rd, int code, int32_t *K_out, int32_t *byte_out,
             int32_t *error_out) {
  int32_t local_rd = 0;
  int32_t *disparity = rd ? rd : &local_rd;
  take_reset(reset, disparity);
  const uint16_t entry =
      kDecodeTable[(*disparity ? 1024 : 0) + (static_cast<uint32_t>(code) & 1023u)];
  if (byte_out) *byte_out = entry & kEntryByte;
  if (K_out) *K_out = (entry & kEntryK) ? 1 : 0;
  if (error_out) *error_out = (entry & kEntryError) ? 1 : 0;
  *disparity = entry >> kEntryRdShift;
  return 1;
}

std::mutex &code8b10b_shared_mutex() {
  static std::mutex mutex;
  return mutex;
}

int enc8b10b_shared_locked(const int32_t *reset, int K, int byte, int32_t *code) {
  if (reset && *reset) g_shared_encode_rd = 0;
  return enc8b10b(nullptr, &g_shared_encode_rd, K, byte, code);
}

int dec8b10b_shared_locked(const int32_t *reset, int code, int32_t *K_out, int32_t *byte_out,
                           int32_t *error_out) {
  if (reset && *reset) g_shared_decode_rd = 0;
  return dec8b10b(nullptr, &g_shared_decode_rd, code, K_out, byte_out, error_out);
}

int enc8b10b_shared(const int32_t *reset, int K, int byte, int32_t *code) {
  std::lock_guard<std::mutex> lock(code8b10b_shared_mutex());
  return enc8b10b_shared_locked(reset, K, byte, code);
}

int dec8b10b_shared(const int32_t *reset, int code, int32_t *K_out, int32_t *byte_out,
                    int32_t *error_out) {
  std::lock_guard<std::mutex> lock(code8b10b_shared_mutex());
  return dec8b10b_shared_locked(reset, code, K_out, byte_out, error_out);
}
