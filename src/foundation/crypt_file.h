// Enciphered data files in the library's own layout: the writer that seals a payload and the
// reader that checks and opens it, both over memory streams (the caller reads the file into a
// stream first and writes the sealed stream out afterwards).
//
// The layout, with K the key length (a multiple of 16) and L the payload length before the zero
// fill, all enciphered with XTEA over 8-byte blocks:
//   marker block  32 bytes         the marker text, zero-filled, under the key derived from
//                                  (K | L, K & L)
//   length block  8 bytes          L then K, little-endian words, under key block A
//   key block     K bytes          the key bytes, under the key derived from (L, K)
//   payload       L rounded up     the data, zero-filled, under the key bytes taken as a key text
//                 to a multiple of 8
// The marker text and key blocks A and B are build settings (KORVEX_CRYPT_MARKER,
// KORVEX_CRYPT_KEY_A, KORVEX_CRYPT_KEY_B), the same for the writer and the reader. Every key
// needed to open a file can be derived from the file itself: the layout obscures data, it does
// not protect it.
//
// Results are new memory streams without owner, released with obj_release; buffers are freed
// with mem_free.
#pragma once

#include <cstdint>

#include "foundation/stream.h"

// Bytes of the marker block.
constexpr int32_t kCryptMarkerBlockBytes = 32;

// --- keys ---

// Writes the 16-byte key derived from (a, b) into out: four draws of an output-feedback generator
// with state (a, fixed word) and key (b, three fixed words), advancing by deciphering, each scaled
// to 32 bits, then enciphered in pairs with key block B. Nothing happens for a NULL out.
void crypt_derive_key(char out[16], uint32_t a, uint32_t b);
// New zero-filled copy of text in ((length / 16) + 1) x 16 bytes, so that at least one zero byte
// follows the text; the size goes to *length_out (may be NULL). NULL for NULL text, a text too
// long for a 32-bit size, or out of memory.
char *cryptfile_pad_key(const char *text, int32_t *length_out);
// New buffer holding the marker block for key length K and payload length L; its size (32) goes
// to *size_out (may be NULL). NULL when out of memory.
char *crypt_marker_block(uint32_t key_len, uint32_t payload_len, int32_t *size_out);

// --- writing ---

// Seals the whole payload stream (rewound first) into a new memory stream. With key bytes,
// key_len of them (a multiple of 16; 0 means 16) are stored and used; without (NULL), 16 bytes
// derived from (0, L). NULL for a NULL payload, a key length that is negative or not a multiple
// of 16, a payload longer than a memory stream holds, or out of memory.
stream *crypt_seal(stream *payload, const char *key, int32_t key_len);
// `crypt_seal` under the user key text padded by `cryptfile_pad_key`; NULL when either is NULL.
stream *crypt_seal_key(stream *payload, const char *key_text);
// `crypt_seal` with a derived key.
stream *crypt_seal_nokey(stream *payload);
// The payload (rewound first) with every carriage return removed, sealed by `crypt_seal_nokey`.
stream *crypt_seal_file(stream *payload);

// --- reading ---

// Opens a sealed file stream (rewound first) into a new memory stream holding the payload.
// key: NULL, or a key text that must match the stored key bytes once padded by
// `cryptfile_pad_key` (length included). On a failure the result is NULL and the stream is left
// rewound, so that a caller may read it as plain data. Only two failures add a message to
// *error_text (an earlier text stays in front; error_text may be NULL): a key that does not match
// (" The key does not match original key") and a payload shorter than the length block says
// (" Unable to decrypt - probable file corruption"). Every other failure is silent: a stream not
// in this layout, one that ends inside the marker, length or key block, a stored key length of 0,
// one that is not a multiple of 16 or one larger than the bytes left (refused before anything is
// allocated for it).
stream *crypt_open(stream *file, const char *key, char **error_text);
// `crypt_open` with the user key text; NULL when the stream or the key is NULL.
stream *crypt_open_key(stream *file, const char *key_text, char **error_text);
// `crypt_open` without key comparison and without error text.
stream *crypt_open_nokey(stream *file);
