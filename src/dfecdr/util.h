// Small helpers shared by the CDR and the DFE: rounding a time onto the phase grid, keyword text
// comparison and copy, locale-independent number text in both directions, the bounds on sizes
// taken from parameter text and the guard on histogram bins taken from sample values. The
// saturating conversions they use are in foundation/sat.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Number of steps nearest to x (ties go to the smaller magnitude), with the sign of x; 0 when
// step <= 0 or x is not a number; saturates at the 64-bit range.
int64_t round_to_step(double x, double step);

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

// A real keyword value as util_atof reads it: 1 with the value in *out, or 0 (*out untouched) for
// NULL text or a value that is not finite ("nan", "inf", 1e999), which the keyword readers take
// as a missing value.
int util_read_real(const char *text, double *out);
// util_read_real's value, or 0.0 when it refuses the text: a list value that is not finite counts
// but stays 0.
double util_real_or_zero(const char *text);

// Writes x as printf's "%.<precision>g" in the C locale (precision 6 is "%lg") into buf, NUL
// terminated. Returns the number of characters written (0 when size is too small).
size_t util_format_g(char *buf, size_t size, double x, int precision);

// Largest magnitude of a histogram bin index taken from a sample value: an outlier can never
// force a huge allocation.
inline constexpr int32_t kHistBinLimit = 1000000;

// Bounds on what parameter text may ask for, far above any real use. A larger value is refused
// before anything is allocated: the parse reports the keyword and the bound, and drelan2's
// AMI_Init fails with that message.
inline constexpr int32_t kMaxTaps = 4096;          // "ndfe", "bwd"; values of "lbwd", "ldfe",
                                                   // "dfein", "coeffoutid"
inline constexpr int32_t kMaxStepsPerUi = 4096;    // "res"
inline constexpr int32_t kMaxLevels = 256;         // "cdr_pam", "dfe_pam"
inline constexpr int32_t kMaxSubvotes = 4096;      // values of "dfe_tapcntrl_votercnt"
inline constexpr int32_t kMaxCaptureLen = 1 << 20; // "cdr_IQsample"
// Phase steps one input sample may complete (sample_interval / phase step): bounds the work of
// a sample. Checked when the resampler is started.
inline constexpr double kMaxStepsPerSample = 65536;
// UIs of one gap between external ticks that the fill may create: a stray far-future time is
// not filled.
inline constexpr int64_t kMaxFillUis = 65536;

// Size of the text of a parse refusal kept in a record.
inline constexpr size_t kRefusalSize = 160;
// Writes "<what> <value> is beyond the bound of <bound> <unit>" into refusal (kRefusalSize
// bytes) unless it already holds a text: the first refusal of a parse is the one reported.
void util_refuse(char *refusal, const char *what, int64_t value, int64_t bound, const char *unit);

// Histogram bin of value for a bin width: trunc(value / width). Returns 0 (no bin) when the
// quotient is not finite or its magnitude exceeds kHistBinLimit, else 1 with the bin in *bin.
int util_hist_bin(double value, double width, int32_t *bin);
