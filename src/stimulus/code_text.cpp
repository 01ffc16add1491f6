/*
 * Turns strings of binary digits into 8b/10b groups and back, and converts digit strings between
 * number bases. bits_code_text handles NULL and allocation failure, then code_text strips the
 * punctuation, cuts the digits into groups and sends them through code_group_locked, which reads a
 * group as a number, codes it and writes it out as digits. The running disparity lives in the
 * shared coders, so code_group_locked needs the mutex held: code_text takes it once for a whole
 * text, code_group_text once for its single group.
 */
#include "stimulus/code_text.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "foundation/obj.h"
#include "foundation/sat.h"
#include "stimulus/code8b10b.h"
#include "stimulus/code8b10b_impl.h"

namespace {

constexpr int kByteBits = 8;
constexpr int kGroupBits = 10;

// memcpy brings no terminator, so the one extra byte must come zeroed from the allocation. The
// size check keeps the length plus one inside int32_t.
char *new_text(const std::string &text) {
  if (text.size() >= static_cast<size_t>(INT32_MAX)) return nullptr;
  auto *copy = static_cast<char *>(mem_calloc(static_cast<int32_t>(text.size()) + 1, 1));
  if (copy) std::memcpy(copy, text.data(), text.size());
  return copy;
}

// One group coded at the shared disparity of its direction; the caller holds the mutex.
std::string code_group_locked(const char *group, int decode, int reset, int *error_out) {
  // A character that is no digit still takes a place as zero, so "1 1" reads as 101, which is 5;
  // code_text strips such characters first, code_group_text does not.
  const int32_t value = sat_i32(digits_to_value(group, 2));
  const int32_t reset_flag = reset ? 1 : 0;
  int32_t result = 0;
  int32_t error = 0;
  int width = kGroupBits;
  if (decode) {
    dec8b10b_shared_locked(&reset_flag, value, nullptr, &result, &error);
    width = kByteBits;
  } else {
    enc8b10b_shared_locked(&reset_flag, 0, value, &result);
  }
  if (error_out) *error_out = error;
  std::string bits(width, '0');
  // The top bit of the field is written first: D0.0 at negative disparity, 185, becomes
  // 0010111001.
  for (int i = 0; i < width; ++i)
    if ((result >> (width - 1 - i)) & 1) bits[i] = '1';
  return bits;
}

// The text without blanks, tabs, parentheses and ".." pairs; false when anything but '0' and
// '1' is left.
bool strip_group_text(const char *text, std::string *digits) {
  for (const char *p = text; *p; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '(' || *p == ')') continue;
    // Dots are dropped in pairs, so the third dot of "..." fails the digit check below.
    if (p[0] == '.' && p[1] == '.') {
      ++p;
      continue;
    }
    if (*p != '0' && *p != '1') return false;
    digits->push_back(*p);
  }
  return true;
}

char *code_text(const char *text, int decode, int *error_out) {
  const bool list_form = std::strchr(text, '(') != nullptr;
  const bool cyclic = list_form && std::strstr(text, "..") != nullptr;
  std::string digits;
  if (!strip_group_text(text, &digits)) return nullptr;

  const size_t width = decode ? kGroupBits : kByteBits;
  std::string coded;
  int any_error = 0;
  {
    // The _locked coders are needed under this lock, because the plain shared ones take the same
    // mutex themselves.
    std::lock_guard<std::mutex> lock(code8b10b_shared_mutex());
    for (size_t start = 0; start < digits.size(); start += width) {
      if (start > 0) coded.push_back(' ');
      int error = 0;
      // substr stops at the end of the text, so a short last group is coded as a smaller number:
      // 11 encodes as byte 3. Without digits the loop does not run and the shared disparity is not
      // reset.
      coded += code_group_locked(digits.substr(start, width).c_str(), decode, start == 0, &error);
      any_error |= error;
    }
  }
  if (error_out) *error_out = any_error;
  if (!list_form) return new_text(coded);

  std::string listed = "(";
  for (char c : coded) {
    if (c == ' ') continue;
    if (listed.size() > 1) listed.push_back(' ');
    listed.push_back(c);
  }
  if (cyclic) listed += " ..";
  listed.push_back(')');
  return new_text(listed);
}

// Finds the largest power not above the value, then takes digits downward: 26 in base 16 starts at
// power 16, gives 1 with rest 10, then a, so "1a".
std::string digits_of(double value, int base_out) {
  std::string digits;
  if (value >= 1.0) {
    double power = 1.0;
    while (power * base_out <= value) power *= base_out;
    double rest = value;
    for (; power >= 1.0; power /= base_out) {
      int32_t digit = sat_i32(std::floor(rest / power));
      if (digit > base_out - 1) digit = base_out - 1;
      if (digit < 0) digit = 0;
      rest -= digit * power;
      digits += digit_char(digit);
    }
  }
  return digits;
}

}  // namespace

char *bits_8b_to_10b_text(const char *text) { return bits_code_text(text, 0, nullptr); }

char *bits_10b_to_8b_text(const char *text, int *error_out) {
  return bits_code_text(text, 1, error_out);
}

char *bits_code_text(const char *text, int decode, int *error_out) {
  if (error_out) *error_out = 0;
  if (!text) return nullptr;
  try {
    return code_text(text, decode, error_out);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

char *code_group_text(const char *group, int decode, int reset, int *error_out) {
  if (error_out) *error_out = 0;
  if (!group) return nullptr;
  try {
    std::lock_guard<std::mutex> lock(code8b10b_shared_mutex());
    return new_text(code_group_locked(group, decode, reset, error_out));
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

double digits_to_value(const char *text, int base) {
  if (!text || base < 2) return 0.0;
  const auto digit_value = [base](char c) -> double {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0.0;
  };
  // 101.1 in base 2 runs through 1, 2 and 5, then adds 1 x 0.5 to give 5.5.
  double value = 0.0;
  const char *p = text;
  for (; *p && *p != '.'; ++p) value = value * base + digit_value(*p);
  if (*p == '.') {
    double weight = 1.0 / base;
    for (++p; *p; ++p, weight /= base) value += digit_value(*p) * weight;
  }
  return value;
}

char *value_to_digits(const char *text, int base_in, int base_out) {
  if (!text || base_out < 2 || base_out > 16) return nullptr;
  const double value = digits_to_value(text, base_in);
  // An infinite value would keep the power search in digits_of running forever.
  if (!std::isfinite(value)) return nullptr;
  try {
    return new_text(digits_of(value, base_out));
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

const char *digit_char(int32_t value) {
  static constexpr const char *kDigits[16] = {"0", "1", "2", "3", "4", "5", "6", "7",
                                              "8", "9", "a", "b", "c", "d", "e", "f"};
  if (value < 0) return kDigits[0];
  return kDigits[value > 15 ? 15 : value];
}
