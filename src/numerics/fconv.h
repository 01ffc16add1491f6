// The overlap-add convolution plan: a stream of blocks of columns (one column per signal)
// convolved with one fixed impulse per column. The impulse spectra are computed once; each block
// is transformed, multiplied by its column's spectrum and transformed back, and the tail that
// spills past the block is added into the start of the next block's output. Blocks may be shorter
// than the plan's block length (a short last block, or a stream cut as it arrives): the outputs
// of the first r rows of each block's result, r its row count, join into the linear convolution of
// the whole stream, and the rows of the last result beyond its block hold the tail that follows.
//
// Sizes are 64-bit where they count samples. Every operation accepts NULL and then returns NULL.
#pragma once

#include <cstdint>

#include "foundation/obj.h"

struct fft_plan;
struct tlmx;

struct fconv {
  obj_header hdr;     // destructor fconv_free
  tlmx *spectra;      // owned; real N x c: column i the packed spectrum of impulse column i
                      // zero-padded to N samples
  fft_plan *plan;     // owned; real plan of N points
  int64_t fft_size;   // N, a power of two, 2 .. kFftPlanMaxLength
  int64_t taps;       // L, the impulse length (rows of the impulse matrix), >= 1
  int64_t block_len;  // B = N - L > L, the most rows a block may have
  tlmx *running;      // owned; real N x c, the last block's whole output; NULL before the first
  int64_t last_rows;  // rows of the last block: its tail starts at that row of running; 0 before
                      // the first block
};

// New plan for the impulse matrix (L x c, real parts used). *block_len: the wanted block length
// in, the actual B out: a wanted length at or below L becomes 2 L, then N = `pow2_min2`(L +
// wanted) and B = N - L. NULL (and *block_len untouched) for NULL arguments, N above
// kFftPlanMaxLength or N x c above kTlmxMaxElements (both refused before allocating), or out of
// memory.
fconv *fconv_new(tlmx *impulse, int64_t *block_len);
// The outputs of the next block of the stream (real parts used): a new real B x c matrix whose
// first r rows (r the block's rows) continue the convolution of the stream, and whose rows after
// them hold what spills past the block so far. NULL for NULL arguments, a block of more than B
// rows or more than c columns (a block of fewer columns has zero signals in the others), or out
// of memory.
tlmx *fconv_run(fconv *plan, tlmx *block);
// New 1 x c matrix of the responses of the impulse columns to a constant input of row 0 of
// values (its real parts): each is the value times its column's sum of taps, taken as the last
// output of one block of at least 100 rows. Complex (imaginary parts 0) when values is. NULL for
// NULL arguments, other than c columns in values, or as `fconv_new`.
tlmx *fconv_dc_response(tlmx *impulse, tlmx *values);

// Zero-filled record with its destroy hook, or NULL.
fconv *fconv_alloc();
// Destroy hook: frees the plan, releases the spectra and the running output, frees the record
// (NULL: nothing). Release plans with obj_release.
void fconv_free(void *rec);
