// Small helpers shared by the CDR and the DFE: rounding a time onto the phase grid, keyword text
// comparison and copy, locale-independent number text in both directions, saturating conversion
// to 32-bit integers and the guard on histogram bins taken from sample values.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

// Number of steps nearest to x (ties go to the smaller magnitude), with the sign of x; 0 when
// step <= 0 or x is not a number; saturates at the 32-bit range.
int32_t round_to_step(double x, double step);

// 0 when a and b are equal ignoring ASCII letter case (or when either is NULL); otherwise -1 or 1
// as the byte comparison of the lower-cased texts.
int util_stricmp(const char *a, const char *b);

// New copy of text (free with std::free), NULL for NULL or when allocation fails.
char *util_strdup(const char *text);

// atoi of a keyword value, independent of the process locale: leading blanks, a sign, decimal
// digits; stops at the first other character; 0 for NULL or no digits; saturates.
int32_t util_atoi(const char *text);

// atof of a keyword value, independent of the process locale: leading blanks, then the longest
// decimal or hexadecimal floating-point prefix (inf and nan included); 0.0 for NULL or no number.
double util_atof(const char *text);

// trunc(x) as a 32-bit integer: saturates at the 32-bit range, 0 for a value that is not a number.
// Inline: it sits on the per-phase-step path.
inline int32_t util_sat_i32(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (x <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(x);
}

// a + b saturated at the 32-bit range.
inline int32_t util_sat_add(int32_t a, int32_t b) {
  int32_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
}

// Writes x as printf's "%.<precision>g" in the C locale (precision 6 is "%lg") into buf, NUL
// terminated. Returns the number of characters written (0 when size is too small).
size_t util_format_g(char *buf, size_t size, double x, int precision);

// Largest magnitude of a histogram bin index taken from a sample value: an outlier can never
// force a huge allocation.
inline constexpr int32_t kHistBinLimit = 1000000;

// Histogram bin of value for a bin width: trunc(value / width). Returns 0 (no bin) when the
// quotient is not finite or its magnitude exceeds kHistBinLimit, else 1 with the bin in *bin.
int util_hist_bin(double value, double width, int32_t *bin);
