// The streaming block convolver: an endless stream of samples convolved with a fixed impulse of
// L taps by overlap-save. The impulse spectrum is computed once; each block of H = N - L new
// samples is transformed together with the L inputs before it, multiplied by the impulse
// spectrum and transformed back, and the H outputs no circular wrap reaches are handed out. It is
// fed sample by sample through its own history, or one whole window of the newest N inputs at a
// time from a ring (the block FIR filter). The impulse can be replaced at any time, by a new
// impulse or by a spectrum, and takes effect from the next block.
//
// Sizes and counts are 64-bit. Every operation accepts NULL and then returns 0 or NULL.
#pragma once

#include <cstdint>

#include "foundation/obj.h"

struct fft_plan;
struct ring;
struct tlmx;

// The FFT size the size factor may not raise N beyond: pow2_ceil(35000). Only an impulse whose
// 1.5 L alone needs a larger power of two gets one.
constexpr int64_t kBlkconvSizeCap = 65536;

struct blkconv {
  obj_header hdr;         // destructor blkconv_free
  double *impulse;        // owned, N; the impulse in 0 .. L - 1, zeros after
  double *impulse_spec;   // owned, N; packed spectrum of impulse (or the replacement spectrum)
  double *input_spec;     // owned, N; scratch: packed spectrum of the block's input
  double *output;         // owned, N; the product of the two spectra, transformed back in place:
                          // L .. N - 1 hold the finished outputs, divided by N; 0 .. L - 1 are
                          // wrapped and never handed out
  double *input;          // owned, N; 0 .. L - 1 the history (the L inputs before the block),
                          // L .. N - 1 the new samples of the block being filled
  double *new_samples;    // input + L
  int64_t taps;           // L, >= 1
  int64_t fill;           // new samples pushed into the block being filled, 0 .. H - 1
  int64_t hop;            // H = N - L, new samples per block, >= 1
  int64_t fft_size;       // N, a power of two, 2 .. kFftPlanMaxLength
  fft_plan *plan;         // owned; real plan of N points
};

// Smallest power of two (1, 2, 4, ...) not below n; -1 when n <= 0 or n is above 2^62.
int64_t pow2_ceil(int64_t n);
// N / L of the convolver `blkconv_new` makes for L taps and size factor x (x <= 1 or NaN means
// 5): N = pow2_ceil(1.5 L) when that exceeds kBlkconvSizeCap, otherwise the smaller of
// pow2_ceil(max(x, 1.5) L) and kBlkconvSizeCap. 0 for taps < 1.
double blkconv_size_factor(double factor, int64_t taps);

// New convolver for the taps values of impulse (taps >= 1), its FFT size chosen from the size
// factor as `blkconv_size_factor` says, history zero. *hop_out (optional) := H. A pre-fill value
// other than 0 (NaN included) is pushed H times, so one block is complete at once. NULL for a
// NULL impulse, taps < 1, an FFT size above kFftPlanMaxLength (refused before allocating), no
// room for new samples (one tap with a factor between 1 and 2 gives N = L = 1) or out of memory.
blkconv *blkconv_new(const double *impulse, int64_t taps, double factor, double prefill,
                     int64_t *hop_out);

// Pushes one sample into the block being filled. 1 when it completed the block (its H outputs
// are then ready), else 0 (0 for NULL).
int blkconv_push(blkconv *c, double sample);
// Pushes count samples in order; the result of the last push (0 when count < 1 or samples is
// NULL). Only the last completed block's outputs stay available.
int blkconv_push_n(blkconv *c, const double *samples, int64_t count);
// The H outputs of the last completed block (the output block from position L), *count
// (optional) := H; NULL with *count := 0 while a block is partly filled. Before any block is
// complete these are H zeros. NULL, *count untouched, for NULL.
const double *blkconv_output(blkconv *c, int64_t *count);
// Convolves the window of the newest N inputs held in r, N one-value blocks (the first value of
// each block is read, oldest first): afterwards output positions L .. N - 1 hold the outputs of
// the newest H inputs, the last one the newest. Leaves the fill and the history alone. 1; 0 for
// NULL or when r does not hold exactly N blocks.
int blkconv_run_ring(blkconv *c, ring *r);

// The output block, N values (NULL for NULL).
const double *blkconv_outbuf(const blkconv *c);
// N; 0 for NULL.
int64_t blkconv_fftsize(const blkconv *c);

// Replaces the impulse from the next block on; the history stays. A matrix of more than one
// column or a complex one is taken as a spectrum (`blkconv_set_impulse_spectrum`), otherwise as
// an impulse (`blkconv_set_impulse_time`). 1, or 0 with the old impulse in force.
int blkconv_set_impulse(blkconv *c, tlmx *g);
// New impulse from column 0 of g (real parts), zero-padded to L taps. 1; 0 for NULL arguments or
// more than L rows.
int blkconv_set_impulse_time(blkconv *c, tlmx *g);
// New impulse spectrum from a one-sided spectrum g of r rows from zero frequency up (complex, or
// real (re, im) column pairs made complex by `tlmx_ri_to_complex`; its first column is used):
// resampled linearly to N / 2 rows and packed (`spec_pack`, the Nyquist value 0). The values are
// the unscaled forward transform of the impulse; the impulse array stays as it was. 1; 0, the old
// spectrum kept, for NULL arguments, r above L / 2, r = 1 (one value cannot be resampled) or out
// of memory.
int blkconv_set_impulse_spectrum(blkconv *c, tlmx *g);

// Zero-filled record with its destroy hook installed, or NULL.
blkconv *blkconv_alloc();
// Destroy hook: frees the five arrays, the plan and the record (NULL: nothing). Release
// convolvers with obj_release.
void blkconv_free(void *rec);
