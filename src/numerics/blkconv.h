// The streaming block convolver: an endless stream of samples convolved with a fixed impulse of
// L taps by overlap-save, the H outputs of each block of H = N - L new samples handed out at once.
// It is fed sample by sample through its own history, one whole window of the newest N inputs at
// a time from a ring, or, for the block FIR filter, which needs every sample's output as soon as
// the sample is in, as a stream over a ring. The pushed blocks and the stream are convolved
// through the impulse cut into parts, whose inputs' spectra are kept from block to block (see
// `blkconv_stream_run`); a ring window, and any block while a replacement spectrum is in force,
// is transformed as one window of N points, multiplied by the impulse spectrum and transformed
// back. The impulse can be replaced at any time, by a new impulse or by a spectrum, and takes
// effect from the next block (in the stream, from the next sample).
//
// Sizes and counts are 64-bit. Every operation accepts NULL and then returns 0 or NULL.
#pragma once

#include <cstdint>

#include "foundation/obj.h"

struct blkconv_stream;
struct fft_plan;
struct ring;
struct tlmx;

// The FFT size the size factor may not raise N beyond: pow2_ceil(35000). Only an impulse whose
// 1.5 L alone needs a larger power of two gets one.
constexpr int64_t kBlkconvSizeCap = 65536;

struct blkconv {
  obj_header hdr;         // destructor blkconv_free
  double *impulse;        // owned, N; the impulse in 0 .. L - 1, zeros after
  double *impulse_spec;   // owned, N; packed spectrum of impulse (or the replacement spectrum);
                          // after a new time impulse it is brought up to date by the next block
                          // or ring run (spectrum_stale)
  double *input_spec;     // owned, N; scratch: packed spectrum of a window of N points
  double *output;         // owned, N; L .. N - 1 hold the finished outputs of the last block or
                          // ring run; 0 .. L - 1 are never handed out (a window of N points,
                          // transformed back in place here, leaves its wrapped values there)
  double *input;          // owned, N; 0 .. L - 1 the history (the L inputs before the block),
                          // L .. N - 1 the new samples of the block being filled
  double *new_samples;    // input + L
  int64_t taps;           // L, >= 1
  int64_t fill;           // new samples pushed into the block being filled, 0 .. H - 1
  int64_t hop;            // H = N - L, new samples per block, >= 1
  int64_t fft_size;       // N, a power of two, 2 .. kFftPlanMaxLength
  fft_plan *plan;         // owned; real plan of N points
  uint8_t spectrum_stale;  // 1 while impulse_spec lags a new time impulse
  uint8_t spectrum_given;  // 1 while the impulse in force is a replacement spectrum
  blkconv_stream *stream;  // owned; the parts and the history of the pushed blocks and of the
                           // stream over a ring (blkconv_stream_run)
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

// The stream over r, a ring of N one-value blocks holding the newest inputs oldest first (the
// block FIR filter's input ring): filters count samples in place, oldest first, pushing them into
// r as count ring_push calls would and replacing each by its output, the sum over k of h(k)
// x(t - k) over the ring's inputs up to and including it. The stream goes on from the values the
// ring holds, whatever wrote them since the last call (a history window's take). Like the pushed
// blocks, it cuts the impulse into K parts of P taps and its input into blocks of P samples; each
// block is transformed together with the P inputs before it and the spectra of the last K blocks
// are kept, so that a block's outputs cost two transforms of 2 P points and K products however
// the stream is cut into calls. A long impulse is cut two ways, the second with blocks twice as
// long for long calls; a short one is a single part over windows of N points (blocks of H
// samples). While the impulse in force is a replacement spectrum, each stretch of up to H samples
// is convolved as one whole window of the ring (`blkconv_run_ring`). 1; 0 for NULL arguments,
// count < 1, a convolver without its stream (`blkconv_alloc`) or a ring of other than N one-value
// blocks.
int blkconv_stream_run(blkconv *c, ring *r, double *samples, int64_t count);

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
// Destroy hook: frees the five arrays, the plan, the stream and the record (NULL: nothing).
// Release convolvers with obj_release.
void blkconv_free(void *rec);
