// Code-group text: strings of '0' and '1' characters coded into 8b/10b code groups or decoded
// back, group by group, at the process-wide disparities of the shared coders (code8b10b.h), and
// the digit-string helpers with which groups are read and written as numbers. Group texts are
// written most significant bit first, so a code group reads j to a.
//
// Thread rule: `bits_code_text` holds the shared coders' mutex from its first group to its last,
// so a whole text is coded from a reset disparity whatever other threads do; `code_group_text`
// holds it for its one group. The digit helpers keep no state.
#pragma once

#include <cstdint>

// `bits_code_text` encoding (groups of 8 characters into groups of 10).
char *bits_8b_to_10b_text(const char *text);
// `bits_code_text` decoding (groups of 10 into groups of 8); *error_out (may be NULL) is 1 when
// some group was no code group or one of the other disparity, else 0.
char *bits_10b_to_8b_text(const char *text, int *error_out);
// Codes a text of '0' and '1' characters. The text is in list form when it holds '(' and cyclic
// when it also holds ".."; blanks, tabs, parentheses and every ".." are removed first. The
// characters are cut into groups of 8 (encoding) or 10 (decode set); each group becomes its
// `code_group_text`, groups separated by one blank; the last group may be shorter. The first
// group resets the shared disparity. In list form the result is "(" + its digits separated by
// single blanks + " .." when cyclic + ")". New text; NULL for NULL text, for a character other
// than '0' and '1' left after the removals, or when out of memory. *error_out as above.
char *bits_code_text(const char *text, int decode, int *error_out);
// One group: the text read as a binary number (first character most significant) is coded with
// `enc8b10b_shared` (K = 0) or decoded with `dec8b10b_shared`, the result written in binary and
// left-padded with '0' to 10 (encoding) or 8 (decoding) characters. reset != 0 resets the shared
// disparity first. *error_out (may be NULL) receives the decoder's error flag (0 when encoding).
// New text; NULL for NULL group or out of memory.
char *code_group_text(const char *group, int decode, int reset, int *error_out);

// Value of a digit string in base: the digits before a '.' carry base^(k-1) .. base^0, those
// after it base^-1, base^-2, ...; '0' .. '9' read by value, in base 16 'a' .. 'f' as 10 .. 15,
// every other character as 0. 0 for NULL or a base below 2.
double digits_to_value(const char *text, int base);
// text read in base_in with `digits_to_value` and written in base_out, down to the units: the
// digits of the largest power of base_out not above the value, zeros filled between and after.
// A value below 1 (0 included) gives an empty text; callers pad. New text; NULL for NULL text, a
// base_out outside 2 .. 16, a value that is not finite, or out of memory.
char *value_to_digits(const char *text, int base_in, int base_out);
// Text of one digit value: "0" .. "9" for 0 .. 9, "a" .. "e" for 10 .. 14, "f" above; "0" for a
// negative value. The text is a constant.
const char *digit_char(int32_t value);
