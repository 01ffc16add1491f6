// The XTEA block cipher (64-bit blocks, 128-bit keys, 32 cycles) and what the library builds on
// it: byte streams enciphered block by block without chaining, cascades of such passes under the
// 16-byte keys cut from a key text, and the output-feedback uniform generator that the random
// generator record draws from.
//
// Byte order: a block is 8 bytes read as two unsigned 32-bit little-endian words, a key 16 bytes
// read as four. Streams handed in are read from their read position to their end; results are
// new memory streams without owner, released with obj_release.
#pragma once

#include <cstdint>

#include "foundation/list.h"
#include "foundation/stream.h"

// Bytes in one cipher block and in one key.
constexpr int32_t kXteaBlockBytes = 8;
constexpr int32_t kXteaKeyBytes = 16;

// --- blocks ---

// Enciphers the block in (2 words) into out (may be in) under key (4 words). Nothing happens when
// an argument is NULL.
void xtea_encipher(const uint32_t in[2], uint32_t out[2], const uint32_t key[4]);
// The inverse of `xtea_encipher`.
void xtea_decipher(const uint32_t in[2], uint32_t out[2], const uint32_t key[4]);
// Reads 16 key bytes as the four little-endian key words.
void xtea_key_words(const char bytes[16], uint32_t key[4]);
// Enciphers (encipher != 0) or deciphers count bytes in place, block by block, each block on its
// own; count must be a multiple of 8. 1; 0 for NULL arguments or a count that is negative or not
// a multiple of 8 (the bytes are then left alone).
int xtea_buffer(char *bytes, int64_t count, const uint32_t key[4], int encipher);

// --- streams ---

// New memory stream holding the rest of s enciphered (encipher != 0) or deciphered block by
// block; the last block is filled up with zero bytes first, so the output length is the input
// length rounded up to a multiple of 8 (an empty rest gives an empty stream). NULL when s or key
// is NULL or the output cannot be made.
stream *xtea_stream(stream *s, const uint32_t key[4], int encipher);
// The key text cut into 16-byte keys: a list of private, zero-filled copies of piece_size bytes
// each (piece i holds bytes piece_size x i onwards; a length of 0 gives one all-zero piece),
// released with its items by obj_release. NULL when piece_size <= 0, length < 0, the text is NULL
// while length > 0, or out of memory.
list *crypt_key_pieces(const char *key_text, int32_t piece_size, int32_t length);
// Passes the rest of s through `xtea_stream` once per key of the list (16-byte items): from the
// first key to the last when enciphering, from the last back to the first when deciphering. The
// intermediate streams are released. New memory stream, or NULL for a NULL stream, an empty or
// NULL key list or when a pass fails.
stream *crypt_cascade(stream *s, list *keys, int encipher);
// `crypt_cascade` under the 16-byte keys of the first key_len bytes of key_text; key_len 0 takes
// the text's length plus its terminating NUL. NULL for a NULL stream or key text, or a negative
// key_len.
stream *crypt_stream_key(stream *s, const char *key_text, int32_t key_len, int encipher);
// `crypt_stream_key` with key_len 0: a text of 15 characters is one key, one of 16 two keys.
stream *crypt_stream_text(stream *s, const char *key_text, int encipher);

// --- output feedback ---

// Replaces the state (2 words, first word low) by its encipherment (encipher != 0) or
// decipherment under key and returns it as a uniform value in [0, 1]: the 64-bit state divided by
// 2^64 - 1 (which rounds to 2^64 in double precision). -1.0 when state or key is NULL.
double xtea_ofb_uniform(uint32_t state[2], const uint32_t key[4], int encipher);
