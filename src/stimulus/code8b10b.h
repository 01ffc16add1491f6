// The 8b/10b transmission code: a byte (or one of the twelve special characters) becomes a
// 10-bit code group chosen by the running disparity, and a code group becomes its byte again.
// Both directions are table-driven; the tables are built at compile time from the 5b/6b and 3b/4b
// sub-block tables of the code.
//
// Code groups are stored with bit a of the notation abcdei fghj in bit 0 and bit j in bit 9, so
// D0.0 at negative disparity (100111 0100) is 185 and K28.5 at negative disparity is 380. Bytes
// are HGF EDCBA with A the least significant bit: Dx.y has x = EDCBA and y = HGF. A running
// disparity is 0 (negative) or 1 (positive); any non-zero value counts as positive.
//
// Decoding: every code group decodes at its own running disparity to its byte and K flag without
// error; the other x.7 form (primary or alternate) of a data group and of K28.7 is accepted
// without error too, except that the alternate form of D23/27/29/30.7 is K23/27/29/30.7 and
// decodes as K. A group received at the wrong disparity gives its byte and K flag with the error
// flag set and leaves the disparity it leaves at its own. A value that is no code group gives
// byte 0, K 0, the error flag, and the disparity its own sub-blocks leave.
//
// Thread rule: `enc8b10b` and `dec8b10b` keep no state of their own (the caller holds the
// disparity) and may run in any thread. The two shared disparities of `enc8b10b_shared` and
// `dec8b10b_shared`, one for each direction, are process-wide: each call holds one mutex for its
// whole work, so calls from several threads are safe, but threads that code at the same time
// carry one another's disparity along.
#pragma once

#include <cstdint>

// Encodes byte (taken mod 256) as a data group (K = 0) or as a special character (K != 0: the
// bytes of K28.0 .. K28.7, K23.7, K27.7, K29.7 and K30.7; any other byte with K set gives that
// byte's data group) at the running disparity *rd. When *reset is set, *rd becomes 0 first and
// *reset is cleared. *code receives the group, *rd the disparity after it. reset and code may be
// NULL; a NULL rd codes from negative disparity and keeps nothing. Returns 1.
int enc8b10b(int32_t *reset, int32_t *rd, int K, int byte, int32_t *code);
// Decodes code (taken mod 1024) received at the running disparity *rd: *K_out, *byte_out and
// *error_out (1 when the value is no code group or one of the other disparity) receive the
// result, *rd the disparity after it. reset as for `enc8b10b`; every out pointer may be NULL.
// Returns 1.
int dec8b10b(int32_t *reset, int32_t *rd, int code, int32_t *K_out, int32_t *byte_out,
             int32_t *error_out);

// `enc8b10b` and `dec8b10b` at the process-wide disparity of their direction. A set *reset zeroes
// that disparity but stays set.
int enc8b10b_shared(const int32_t *reset, int K, int byte, int32_t *code);
int dec8b10b_shared(const int32_t *reset, int code, int32_t *K_out, int32_t *byte_out,
                    int32_t *error_out);
