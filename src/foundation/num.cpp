/*
 * Reads numbers with scale suffixes from text and writes doubles as short text. num_parse makes
 * two separate passes, one for the multiplier and one for the leading number, and multiplies the
 * results. num_to_text_short reads its own output back through num_parse to decide when it has
 * enough digits, so a change to reading also changes what is written. tree_string_to_double
 * applies the same reading to a tree atom and converts it in place.
 */
#include "foundation/num.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "foundation/obj.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"

namespace {

// The suffix table. It stays constant: the 'm' / 'M' decision is taken per lookup, which gives the
// same results as rewriting their rows and lets any thread read numbers.
constexpr num_suffix kSuffixes[] = {
    {'c', 1e-2},  {'C', 1e-2}, {'f', 1e-15}, {'F', 1e-15}, {'n', 1e-9}, {'N', 1e-9}, {'m', 1e-3},
    {'M', 1e-3},  {'u', 1e-6}, {'U', 1e-6},  {'p', 1e-12}, {'P', 1e-12}, {'x', 1e6}, {'g', 1e9},
    {'G', 1e9},   {'k', 1e3},  {'K', 1e3},   {'T', 1e12},  {'\0', 1.0},
};
// One row per letter case, so that the row handed out carries the letter that was met.
constexpr num_suffix kMegSuffixes[] = {{'m', 1e6}, {'M', 1e6}};

// Row index of every byte in kSuffixes, -1 for bytes that are no suffix letter.
constexpr std::array<int8_t, 256> kRowOf = [] {
  std::array<int8_t, 256> rows{};
  rows.fill(-1);
  // The loop stops at the row with the zero letter, so a string terminator keeps -1 and never
  // counts as a suffix. The letter 'k', for example, maps to row 15.
  for (int i = 0; kSuffixes[i].letter; ++i) rows[static_cast<unsigned char>(kSuffixes[i].letter)] = static_cast<int8_t>(i);
  return rows;
}();

constexpr int kMaxShortPrecision = 200;
constexpr int kShortPrecisionStep = 5;

bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The tests stop at the first mismatch, so a text that ends right after its 'm' is not read beyond
// the terminator.
bool begins_with_meg(const char *at) {
  return (at[1] == 'e' || at[1] == 'E') && (at[2] == 'g' || at[2] == 'G');
}

// A number that from_chars found out of range: infinite when its magnitude is above one, else
// zero, as strtod gives it. begin .. end is the matched text after the sign and any "0x".
double out_of_range_value(const char *begin, const char *end, bool hex) {
  // For "123e400" lead becomes 3 and the scale 403, which gives infinity. For "0.001e-400" the two
  // zeros after the point make lead -2 and the scale -402, which gives zero.
  int64_t lead = 0;  // position of the first significant digit relative to the point
  bool significant = false;
  bool after_point = false;
  const char *p = begin;
  for (; p < end; ++p) {
    if (*p == '.') {
      after_point = true;
      continue;
    }
    if (!(hex ? is_hex_digit(*p) : is_digit(*p))) break;
    if (significant) {
      if (!after_point) ++lead;
    } else if (*p != '0') {
      significant = true;
      if (!after_point) lead = 1;
    } else if (after_point) {
      --lead;
    }
  }
  int64_t exponent = 0;
  if (p < end && (*p == (hex ? 'p' : 'e') || *p == (hex ? 'P' : 'E'))) {
    ++p;
    bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    for (; p < end && is_digit(*p); ++p) {
      // Growth stops once the exponent has reached a million, so a long run of digits cannot
      // overflow; the sign of the scale is all that matters.
      if (exponent < 1000000) exponent = exponent * 10 + (*p - '0');
    }
    if (negative) exponent = -exponent;
  }
  // A hex digit spans four binary places and a 'p' exponent counts powers of two, so lead is
  // multiplied by four before the two are added.
  int64_t scale = hex ? lead * 4 + exponent : lead + exponent;
  return scale > 0 ? HUGE_VAL : 0.0;
}

// The leading number of text as atof reads it, in the C locale's form and without allocation.
double leading_number(const char *text) {
  while (is_c_space(*text)) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  if (*text == '-' || *text == '+') return 0.0;  // from_chars would take a second sign
  // The prefix counts only when a hex digit follows, directly or after a point; otherwise just the
  // "0" is read. It is skipped below because from_chars does not accept it.
  bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
             (is_hex_digit(text[2]) || (text[2] == '.' && is_hex_digit(text[3])));
  if (hex) text += 2;
  const char *end = text + std::strlen(text);
  double value = 0.0;
  auto result =
      std::from_chars(text, end, value, hex ? std::chars_format::hex : std::chars_format::general);
  // from_chars leaves value unchanged when the result is out of range, so the outcome is derived
  // from the matched text, which ends at result.ptr.
  if (result.ec == std::errc::result_out_of_range) {
    value = out_of_range_value(text, result.ptr, hex);
  } else if (result.ec != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

// value x 10^power, in two steps where 10^power alone would overflow or vanish.
double times_power_of_ten(double value, long power) {
  // A power of 315 would make pow infinite, so it is split into 157 and 158, whose factors are
  // both finite.
  if (power >= -300 && power <= 300) return value * std::pow(10.0, static_cast<double>(power));
  long half = power / 2;
  return value * std::pow(10.0, static_cast<double>(half)) *
         std::pow(10.0, static_cast<double>(power - half));
}

}  // namespace

double num_parse(const char *text) {
  if (!text) return 0.0;
  // "2.5k" gives 1000 times 2.5, that is 2500; "10meg" gives 1e6 times 10.
  double multiplier = num_suffix_multiplier(text);
  return multiplier * leading_number(text);
}

double num_suffix_multiplier(const char *text) {
  if (!text) return 1.0;
  // The first suffix letter in the text decides and later ones are ignored. The letter 'e' has no
  // row, so the exponent in "1e3" does not scale the number.
  for (const char *at = text; *at; ++at) {
    if (const num_suffix *row = num_suffix_row(at)) return row->multiplier;
  }
  return 1.0;
}

const num_suffix *num_suffix_row(const char *at) {
  if (!at) return nullptr;
  // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
  int row = kRowOf[static_cast<unsigned char>(*at)];
  if (row < 0) return nullptr;
  // Must come before the plain row is returned, or "3meg" would be read as 3 thousandths.
  if ((*at == 'm' || *at == 'M') && begins_with_meg(at)) return &kMegSuffixes[*at == 'm' ? 0 : 1];
  return &kSuffixes[row];
}

int str_is_number(const char *text) {
  if (!text) return 0;
  const char *p = text;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '+' || *p == '-') ++p;
  // A digit must come first, so ".5" and an empty text are refused. This also guarantees that last
  // below is not before first.
  if (!is_digit(*p)) return 0;
  const char *first = p;
  const char *last = first + std::strlen(first) - 1;
  while (last > first && (*last == ' ' || *last == '\t')) --last;
  const char *exponent = nullptr;
  const char *point = nullptr;
  // Trailing blanks are already cut off, so a blank met here lies inside the text, as in "1 2",
  // and refuses it. Other letters pass, which lets "10k" count as a number.
  for (const char *q = first; q < last; ++q) {
    switch (*q) {
      case ' ':
      case '\t':
      case '_':
      case ':':
      case ',':
        return 0;
      case 'e':
      case 'E':
        if (exponent) return 0;
        exponent = q;
        break;
      case '.':
        if (point) return 0;
        point = q;
        break;
      default:
        break;
    }
  }
  if (exponent) {
    const char *after = exponent + 1;
    // In "1e-5" this steps over the sign to reach the 5, the digit that the next test requires.
    if ((*after == '+' || *after == '-') && after != last) ++after;
    if (exponent == last || !is_digit(exponent[-1]) || !is_digit(*after)) return 0;
  }
  if (point) {
    char after = point[1];
    if (!is_digit(point[-1])) return 0;
    // An exponent may follow the point directly, so "1.e3" is accepted while "1.k3" is not.
    if (point != last && !is_digit(after) && after != 'e' && after != 'E') return 0;
  }
  return 1;
}

int32_t str_atoi(const char *text) {
  if (!text) return 0;
  while (is_c_space(*text)) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  int64_t value = 0;
  for (; is_digit(*text); ++text) {
    // Digits stop counting once value exceeds INT32_MAX, so it stays below about 2.2e10 and cannot
    // overflow 64 bits. The clamps below then settle the result, and "-2147483648" still comes out
    // exactly.
    if (value <= INT32_MAX) value = value * 10 + (*text - '0');
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

int32_t num_decimals(const char *text) {
  const char *point = text ? std::strchr(text, '.') : nullptr;
  if (!point) return 0;
  const char *end = std::strchr(point, 'e');
  if (!end) end = std::strchr(point, 'E');
  if (!end) end = point + std::strlen(point);
  // The length includes the point itself: "1.25" and "1.25e3" both give 3.
  return static_cast<int32_t>(end - point);
}

// Prints once to learn the exponent, finds the digits on the scaled mantissa and appends the
// exponent again. If the first print is "1.5e-07", the mantissa 1.5 is printed and the result is
// "1.5e-7". The caller owns the returned string.
char *num_to_text_short(double value) {
  char *printed = str_printf(num_format(), value);
  if (!printed) return nullptr;
  long exponent = 0;
  for (const char *at = printed + std::strlen(printed); at > printed; --at) {
    if (at[-1] == 'e' || at[-1] == 'E') {
      exponent = str_atoi(at);
      break;
    }
  }
  mem_free(printed);
  // The digits are found on the mantissa, so that the exponent comes out without sign or zeros.
  if (exponent != 0) value = times_power_of_ten(value, -exponent);
  char *best = nullptr;
  double previous = 0.0;
  // Precision grows until two successive texts read back as the same number. For 123456 without
  // exponent, 5 digits read back as 123460, while 10 and 15 digits both give 123456, so the loop
  // ends at 15. If it never settles, the last text is used.
  for (int precision = kShortPrecisionStep; precision < kMaxShortPrecision;
       precision += kShortPrecisionStep) {
    char format[16] = "%.";
    // The range leaves three bytes free at the end of the buffer for "lg" and its terminator.
    auto end = std::to_chars(format + 2, format + sizeof format - 3, precision).ptr;
    std::memcpy(end, "lg", 3);
    char *text = str_printf(format, value);
    if (!text) {
      mem_free(best);
      return nullptr;
    }
    double read = num_parse(text);
    bool stable = precision > kShortPrecisionStep && read == previous &&
                  num_decimals(text) < precision;
    // best owns just the latest text; the earlier one is released in each round.
    mem_free(best);
    best = text;
    if (stable) break;
    previous = read;
  }
  if (exponent == 0) return best;
  char *result = str_appendf(best, "e%ld", exponent);
  mem_free(best);
  return result;
}

int tree_string_to_double(tnode *atom, const double *value) {
  const char *text = tree_string(atom);
  if (!text) return 0;
  double number;
  // A given value replaces whatever the text says, and the text is then not checked for being
  // numeric; the atom must still hold a string.
  if (value) {
    number = *value;
  } else {
    if (!text_is_numeric(text)) return 0;
    number = num_parse(text);
  }
  // The new block is obtained before the old value is freed, so a failed allocation leaves the
  // atom as it was.
  auto *block = static_cast<double *>(mem_calloc(1, sizeof(double)));
  if (!block) return 0;
  *block = number;
  mem_free(atom->value);
  atom->value = block;
  atom->quoted = nullptr;
  obj_set_kind(atom, kNodeDouble);
  return 1;
}
