// Number text: reading numbers with the engineering multiplier letters of circuit-simulation
// practice (5n is 5e-9, 2.2meg is 2.2e6), plain integer conversion, the test of number form, and
// a short text of a double that reads back to the same value.
//
// The multiplier is chosen by the first character of the text, wherever it stands, that is a
// suffix letter: c C 1e-2, f F 1e-15, n N 1e-9, m M 1e-3 (1e6 when the text there begins with
// "meg" in any case), u U 1e-6, p P 1e-12, x 1e6 (lower case only), g G 1e9, k K 1e3, T 1e12
// (upper case only). So "5ns" and "5 nF" are 5e-9, "1e-9" has no multiplier, and "90deg" reads as
// 9e10. Numbers are read and written with a '.' whatever locale the host process has set.
#pragma once

#include <cstdint>

struct tnode;

// One row of the suffix table.
struct num_suffix {
  char letter;        // the suffix character
  double multiplier;  // the factor it applies
};

// The value of the leading number of text (as the C library's atof reads it: leading white space,
// sign, decimal or hexadecimal digits, exponent, "inf", "nan") times the multiplier of the text's
// first suffix letter. 0.0 for NULL, for an empty text and for a text without a leading number.
// Allocates nothing.
double num_parse(const char *text);
// Multiplier of the first character of text that is a suffix letter; 1.0 when there is none or
// text is NULL or empty.
double num_suffix_multiplier(const char *text);
// The suffix row of the character at `at` (an 'm' or 'M' row says 1e6 when the text there begins
// with "meg" in any case), or NULL when the character is no suffix letter or at is NULL. The row
// lives as long as the process.
const num_suffix *num_suffix_row(const char *at);

// 1 when text reads as a number, else 0 (also for NULL): after blanks, tabs and one sign comes a
// digit; up to the last non-blank character there is no blank, tab, '_', ':' or ',', at most one
// exponent letter, which follows a digit and is followed by a digit (after an optional sign), and
// at most one '.', which follows a digit and is followed by a digit or an exponent letter. Other
// letters may follow the digits ("5n", "10k"), but an exponent letter after a letter fails: "5meg"
// is no number although `num_parse` reads it. The last character itself is not examined, so "5."
// and "5e" are numbers.
int str_is_number(const char *text);
// Plain integer conversion as atoi does it (leading white space, sign, digits; no multipliers),
// saturating at the int32 range. 0 for NULL.
int32_t str_atoi(const char *text);
// Length of the fraction of a number text: the characters from its first '.' (the '.' counted)
// up to the first 'e' after it (or, when there is none, the first 'E') or to the end, so
// "1.250e+003" gives 4; 0 when text has no '.' or is NULL.
int32_t num_decimals(const char *text);
// New string: the shortest text, trying 5, 10, 15 ... significant digits of the mantissa in the
// process-wide number format's precision steps, that reads back stably, followed by the exponent
// as "e-7" or "e12" when there is one ("0", "0.1", "1.5e-7"). NULL on exhaustion.
char *num_to_text_short(double value);

// Turns a string atom into a double atom in place: the value is *value when value is given, else
// the text must begin with a number (`text_is_numeric`) and is read with `num_parse`. Returns 1;
// 0 for NULL, an atom that is not a string, a text that is no number, or exhaustion (the atom then
// stays unchanged).
int tree_string_to_double(tnode *atom, const double *value);
