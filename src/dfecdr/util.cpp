/*
 * Converts between text and numbers, rounds to grids and bins, and words refusal messages for its
 * callers. The number readers build on each other: util_real_or_zero calls util_read_real, which
 * filters what util_atof parses. Bad input yields a plain result such as 0, NULL or an empty
 * string, and the integer conversions saturate instead of wrapping.
 */
#include "dfecdr/util.h"

#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "foundation/sat.h"

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

int64_t round_to_step(double x, double step) {
  // Written as a negation so that a NaN step is refused together with zero and negative ones.
  if (!(step > 0) || std::isnan(x)) return 0;
  const double a = std::fabs(x);
  double d = std::trunc(a / step);
  // The strict comparison sends ties towards zero: -0.75 with step 0.5 gives d = 1, both distances
  // are 0.25, and the result is -1.
  if (std::fabs(a - (d + 1) * step) < std::fabs(a - d * step)) d += 1;
  return sat_i64(x < 0 ? -d : d);
}

int util_stricmp(const char *a, const char *b) {
  // A NULL on either side gives 0, the same answer as equal strings.
  if (a == nullptr || b == nullptr) return 0;
  for (;; ++a, ++b) {
    const auto ca = static_cast<unsigned char>(ascii_lower(*a));
    const auto cb = static_cast<unsigned char>(ascii_lower(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

char *util_strdup(const char *text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

int32_t util_atoi(const char *text) {
  if (text == nullptr) return 0;
  while (is_blank(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = (*text++ == '-');
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    // Without this stop a long row of digits would overflow the 64-bit value.
    if (value > int64_t{1} << 32) break;  // already beyond either bound
  }
  return sat_i32(static_cast<double>(negative ? -value : value));
}

double util_atof(const char *text) {
  if (text == nullptr) return 0.0;
  while (is_blank(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = (*text++ == '-');
  // from_chars accepts a minus itself, so without this test "+-5" would read as -5.
  if (*text == '+' || *text == '-') return 0.0;  // a second sign is no number
  const char *end = text + std::strlen(text);
  double value = 0.0;
  std::from_chars_result r{};
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // The hex format of from_chars expects no prefix, hence the two characters skipped.
    r = std::from_chars(text + 2, end, value, std::chars_format::hex);
    if (r.ec == std::errc::invalid_argument) value = 0.0;  // "0x" alone reads as 0
  } else {
    r = std::from_chars(text, end, value, std::chars_format::general);
  }
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value unset on overflow and underflow; atof gives +-HUGE_VAL or 0.
    const bool tiny = [&] {
      for (const char *p = text; p < r.ptr; ++p)
        if (*p == 'e' || *p == 'E' || *p == 'p' || *p == 'P') return p[1] == '-';
      return false;
    }();
    value = tiny ? 0.0 : HUGE_VAL;
  } else if (r.ec != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

int util_read_real(const char *text, double *out) {
  if (text == nullptr) return 0;
  const double value = util_atof(text);
  // Only infinities and NaN are refused, with out untouched; text without a number has become 0
  // and is accepted.
  if (!std::isfinite(value)) return 0;
  if (out != nullptr) *out = value;
  return 1;
}

double util_real_or_zero(const char *text) {
  double value = 0.0;
  util_read_real(text, &value);
  return value;
}

void util_refuse(char *refusal, const char *what, int64_t value, int64_t bound, const char *unit) {
  // The first refusal is kept, so the buffer must start as an empty string and hold kRefusalSize
  // bytes.
  if (refusal == nullptr || refusal[0] != '\0') return;
  std::snprintf(refusal, kRefusalSize, "%s %lld is beyond the bound of %lld %s", what,
                static_cast<long long>(value), static_cast<long long>(bound), unit);
}

size_t util_format_g(char *buf, size_t size, double x, int precision) {
  if (buf == nullptr || size == 0) return 0;
  // One byte is held back because to_chars writes no terminator.
  auto r = std::to_chars(buf, buf + size - 1, x, std::chars_format::general, precision);
  if (r.ec != std::errc()) {
    buf[0] = '\0';
    return 0;
  }
  *r.ptr = '\0';
  return static_cast<size_t>(r.ptr - buf);
}

int util_hist_bin(double value, double width, int32_t *bin) {
  // Truncation makes bin 0 twice as wide as the others: with width 0.2, both -0.1 and 0.1 fall
  // into it, and -0.3 goes to bin -1. A zero width gives no finite quotient and is refused below.
  const double q = std::trunc(value / width);
  if (!std::isfinite(q) || std::fabs(q) > kHistBinLimit) return 0;
  if (bin != nullptr) *bin = static_cast<int32_t>(q);
  return 1;
}
