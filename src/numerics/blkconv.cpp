#include "numerics/blkconv.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/owned.h"
#include "numerics/fft_conv.h"
#include "numerics/fft_plan.h"
#include "numerics/freq_resp.h"
#include "numerics/ring.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_polar.h"

namespace {

constexpr double kDefaultFactor = 5.0;
constexpr double kSmallestFactor = 1.5;

// The arrays handed to the FFT plan are aligned as the plan's own, so that it transforms them
// where they lie instead of copying them through its staging array.
constexpr std::align_val_t kArrayAlignment{64};

double *alloc_doubles(int64_t n) {
  const size_t bytes = static_cast<size_t>(n) * sizeof(double);
  auto *block = static_cast<double *>(::operator new(bytes, kArrayAlignment, std::nothrow));
  if (block) std::memset(block, 0, bytes);
  return block;
}

void free_doubles(double *block) {
  if (block) ::operator delete(block, kArrayAlignment);
}

// The FFT size for L taps and factor x, or -1 when it would exceed the plan's bound.
int64_t fft_size_for(double factor, int64_t taps) {
  if (taps < 1) return -1;
  if (!(factor > 1.0)) factor = kDefaultFactor;  // also NaN
  if (factor < kSmallestFactor) factor = kSmallestFactor;
  const double least = std::floor(1.5 * double(taps));
  if (least > double(kFftPlanMaxLength)) return -1;
  const int64_t a = pow2_ceil(static_cast<int64_t>(least));
  if (a > kBlkconvSizeCap) return a > kFftPlanMaxLength ? -1 : a;
  // B is never below A; at or beyond the cap it is the cap (also for an infinite factor).
  const double wanted = std::floor(factor * double(taps));
  if (wanted >= double(kBlkconvSizeCap)) return kBlkconvSizeCap;
  return pow2_ceil(static_cast<int64_t>(wanted));
}

void impulse_changed(blkconv *c) {
  fft_plan_run_copy(c->plan, c->impulse, c->impulse_spec, 1);
  c->spectrum_stale = 0;
}

// Transform the block in input_spec (forward in place), multiply by the impulse spectrum into the
// output block, transform that back in place and scale the outputs that are handed out.
void convolve_block(blkconv *c) {
  if (c->spectrum_stale) impulse_changed(c);
  fft_plan_run(c->plan, c->input_spec, 1);
  spec_mul_div(c->input_spec, c->impulse_spec, c->output, c->fft_size, 0);
  fft_plan_run(c->plan, c->output, -1);
  // N is a power of two, so multiplying by 1 / N is exact division.
  const double scale = 1.0 / double(c->fft_size);
  double *out = c->output + c->taps;
  for (int64_t q = 0; q < c->hop; ++q) out[q] *= scale;
}

}  // namespace

// --- The stream over a ring ---
//
// The stream cuts the impulse into K parts of Q taps and the input into consecutive blocks of B
// samples (Q = B when K > 1). The window of block m is the Q inputs before it and the block itself,
// M = Q + B points, and the block's output q (0 <= q < B) is window position Q + q of the circular
// convolution with part 0 (taps 0 .. Q - 1), which no wrap reaches, plus the share of the older
// blocks: part k (taps k Q .. k Q + Q - 1) over the window of block m - k, k = 1 .. K - 1. The
// spectra of the windows of the last K blocks are kept, so a block costs one forward transform,
// the products with the K parts and one backward transform. A stretch of a block, where a call
// begins or ends inside one, is convolved at once, the older blocks' share kept for the rest of
// the block: the part of the window not yet filled reads as zeros, which reach no output before
// them. A few samples are summed directly over the L taps.
//
// A long impulse is cut two ways: into blocks of about L / 4 samples, at most 1024 (unless that
// makes more than 16 parts), for short calls, and into blocks twice as long, half as many parts,
// for long calls. The stream changes from one cut to the other when two calls in a row want it,
// the new cut's first block starting at the newest input. A short impulse is one part over
// windows of the convolver's N points.
//
// Spectra are in the plan's packed order. The parts' spectra are held with each bin's real and
// imaginary parts spread over four values (re, re, -im, im), so that a product of a packed bin
// (a, b) is (a, b) x (re, re) + (b, a) x (-im, im), element by element.
struct blkconv_cut {
  int64_t parts;            // K >= 1
  int64_t span;             // Q: taps per part, inputs before a block in its window (B for K > 1)
  int64_t block;            // B: new samples per block, >= 1
  int64_t size;             // M = Q + B, a power of two
  int64_t kept;             // R = K Q >= L: the inputs before a block that the kept spectra and the
                            // block's outputs rest on
  double stretch_cost;      // a stretch through the transforms, in multiply-adds (sum_directly)
  fft_plan *plan;           // owned; real plan of M points
  double *part_spec;        // owned, K x 2 M; spread spectra of the K parts of the impulse, divided
                            // by M
  double *block_spec;       // owned, K x M; packed spectra of the windows of the last K blocks,
                            // slot head the block being filled (scratch until it is complete)
  double *older;            // owned, M; packed: the older blocks' share of the block being filled
  double *product;          // owned, M; scratch: the packed spectrum of a stretch's outputs, then
                            // the outputs at Q + fill ..
  int64_t fill;             // samples of the block in, 0 .. B - 1
  int64_t head;             // slot of the block being filled, 0 .. K - 1
  uint8_t parts_stale;      // 1 while part_spec lags the convolver's impulse
  uint8_t older_valid;      // 1 when older holds the share of the block being filled
  uint8_t block_spec_done;  // 1 when slot head holds the spectrum of the complete window
};

struct blkconv_stream {
  blkconv_cut cut[2];       // [0] the cut for short calls, [1] for long calls (cuts = 2)
  int64_t cuts;             // 1 or 2
  int64_t active;           // the cut in use, 0 .. cuts - 1
  int64_t wanted;           // the cut the last call wanted, -1 before the first call
  int64_t kept;             // the larger R of the cuts
  double *line;             // owned, capacity; the inputs, the newest just before now
  int64_t capacity;         // 3 kept + the longer B
  int64_t now;              // line index after the newest input, >= kept
};

namespace {

// Blocks of the short cut: at most kShortBlock samples, K about kShortParts (more for an impulse
// longer than kShortBlock x kMostParts); the long cut has blocks twice as long. An impulse whose
// short blocks would be below kShortestBlock is one part over the convolver's N points.
constexpr int64_t kShortBlock = 1024;
constexpr int64_t kShortParts = 4;
constexpr int64_t kMostParts = 16;
constexpr int64_t kShortestBlock = 128;

// A call of at least this many long blocks wants the long cut.
constexpr int64_t kLongCallBlocks = 2;

// The cost of a stretch through the transforms, in multiply-adds of the direct sum: a transform
// pair of M points costs about M log2 M of them, the copies and the products about 2 M more, and
// every stretch about kStretchCost whatever its size. A stretch is summed directly over the L
// taps when that is cheaper.
constexpr double kStretchCost = 400.0;
constexpr double kPointCost = 2.0;

int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

double log2_of(int64_t pow2) {
  int64_t bits = 0;
  while ((int64_t{1} << bits) < pow2) ++bits;
  return double(bits);
}

void cut_sizes(blkconv_cut *cut, int64_t parts, int64_t span, int64_t block) {
  cut->parts = parts;
  cut->span = span;
  cut->block = block;
  cut->size = span + block;
  cut->kept = parts * span;
  const double size = double(cut->size), transform = 0.5 * size * log2_of(cut->size);
  cut->stretch_cost = 2.0 * transform + kPointCost * size + kStretchCost;
}

// The cuts for L taps over a ring of N inputs (H = N - L >= 1 new samples per window).
void choose_cuts(blkconv_stream *s, int64_t taps, int64_t fft_size) {
  int64_t part = pow2_ceil(ceil_div(taps, kShortParts));
  part = std::min(part, std::max(kShortBlock, pow2_ceil(ceil_div(taps, kMostParts))));
  // The ring must hold what the kept spectra rest on and one block more, for either cut.
  const int64_t parts = ceil_div(taps, part), long_parts = ceil_div(taps, 2 * part);
  s->cuts = 1;
  if (part < kShortestBlock || parts < 2 || (parts + 1) * part > fft_size) {
    cut_sizes(&s->cut[0], 1, taps, fft_size - taps);
  } else {
    cut_sizes(&s->cut[0], parts, part, part);
    if (long_parts >= 2 && (long_parts + 1) * 2 * part <= fft_size) {
      cut_sizes(&s->cut[1], long_parts, 2 * part, 2 * part);
      s->cuts = 2;
    }
  }
  s->kept = s->cut[0].kept;
  int64_t longest = s->cut[0].block;
  if (s->cuts == 2) {
    s->kept = std::max(s->kept, s->cut[1].kept);
    longest = s->cut[1].block;
  }
  s->capacity = 3 * s->kept + longest;
}

void cut_free(blkconv_cut *cut) {
  fft_plan_free(cut->plan);
  for (double *array : {cut->part_spec, cut->block_spec, cut->older, cut->product})
    free_doubles(array);
}

bool cut_alloc(blkconv_cut *cut) {
  cut->part_spec = alloc_doubles(cut->parts * 2 * cut->size);
  cut->block_spec = alloc_doubles(cut->parts * cut->size);
  cut->older = alloc_doubles(cut->size);
  cut->product = alloc_doubles(cut->size);
  cut->plan = fft_plan_new_real(cut->size);
  cut->parts_stale = 1;
  return cut->part_spec && cut->block_spec && cut->older && cut->product && cut->plan;
}

void stream_free(blkconv_stream *s) {
  if (!s) return;
  for (blkconv_cut &cut : s->cut) cut_free(&cut);
  free_doubles(s->line);
  delete s;
}

blkconv_stream *stream_new(int64_t taps, int64_t fft_size) {
  auto *s = new (std::nothrow) blkconv_stream{};
  if (!s) return nullptr;
  choose_cuts(s, taps, fft_size);
  bool made = (s->line = alloc_doubles(s->capacity)) != nullptr;
  for (int64_t i = 0; i < s->cuts && made; ++i) made = cut_alloc(&s->cut[i]);
  if (!made) {
    stream_free(s);
    return nullptr;
  }
  // An empty history: the zero-filled line, and the zero spectra of its windows.
  s->now = s->kept;
  s->wanted = -1;
  return s;
}

bool ring_fits(const blkconv *c, const ring *r) {
  return ring_block_len(r) == 1 && ring_blocks(r) == c->fft_size;
}

// Where the newest count values of a ring of one-value blocks begin.
int64_t newest_from(const ring *r, int64_t count) {
  const int64_t at = r->write_pos - count;
  return at < 0 ? at + r->capacity : at;
}

// The newest count values of r, oldest first, into to.
void read_newest(const ring *r, int64_t count, double *to) {
  const int64_t from = newest_from(r, count);
  const int64_t first = std::min(count, r->capacity - from);
  std::memcpy(to, r->data + from, size_t(first) * sizeof(double));
  std::memcpy(to + first, r->data, size_t(count - first) * sizeof(double));
}

// Whether the newest count values of r are, bit for bit, those of values.
bool newest_equal(const ring *r, int64_t count, const double *values) {
  const int64_t from = newest_from(r, count);
  const int64_t first = std::min(count, r->capacity - from);
  return std::memcmp(values, r->data + from, size_t(first) * sizeof(double)) == 0 &&
         std::memcmp(values + first, r->data, size_t(count - first) * sizeof(double)) == 0;
}

// Pushes count values into a ring of one-value blocks as count ring_push calls would.
void push_values(ring *r, const double *values, int64_t count) {
  if (count >= r->capacity) {
    values += count - r->capacity;
    count = r->capacity;
  }
  const int64_t to_end = std::min(count, r->capacity - r->write_pos);
  std::memcpy(r->data + r->write_pos, values, size_t(to_end) * sizeof(double));
  std::memcpy(r->data, values + to_end, size_t(count - to_end) * sizeof(double));
  r->write_pos += count;
  if (r->write_pos >= r->capacity) r->write_pos -= r->capacity;
}

// The packed spectrum of M points (M even) spread, times scale: positions 0 and 1 hold the real
// X0 and X(M/2); bin k (1 <= k < M / 2) positions 4k - 2 .. 4k + 1 hold (re, re, -im, im).
void spread_spectrum(const double *__restrict packed, double *__restrict spread, int64_t m,
                     double scale) {
  spread[0] = packed[0] * scale;
  spread[1] = packed[m - 1] * scale;
  for (int64_t k = 1; 2 * k < m; ++k) {
    const double re = packed[2 * k - 1] * scale, im = packed[2 * k] * scale;
    double *bin = spread + 4 * k - 2;
    bin[0] = re;
    bin[1] = re;
    bin[2] = -im;
    bin[3] = im;
  }
}

// Packed spectra of M points, h spread: out = x0 h0, plus x1 h1 with Two, plus `plus` with Plus
// (plus may be out itself).
template <bool Two, bool Plus>
void multiply_spread(const double *__restrict x0, const double *__restrict h0,
                     const double *__restrict x1, const double *__restrict h1, const double *plus,
                     double *out, int64_t m) {
  double first = x0[0] * h0[0], last = x0[m - 1] * h0[1];
  if (Two) {
    first += x1[0] * h1[0];
    last += x1[m - 1] * h1[1];
  }
  if (Plus) {
    first += plus[0];
    last += plus[m - 1];
  }
  for (int64_t k = 1; 2 * k < m; ++k) {
    const double a = x0[2 * k - 1], b = x0[2 * k];
    const double *bin = h0 + 4 * k - 2;
    double re = a * bin[0] + b * bin[2];
    double im = b * bin[1] + a * bin[3];
    if (Two) {
      const double c = x1[2 * k - 1], d = x1[2 * k];
      const double *bin1 = h1 + 4 * k - 2;
      re += c * bin1[0] + d * bin1[2];
      im += d * bin1[1] + c * bin1[3];
    }
    if (Plus) {
      re += plus[2 * k - 1];
      im += plus[2 * k];
    }
    out[2 * k - 1] = re;
    out[2 * k] = im;
  }
  out[0] = first;
  out[m - 1] = last;
}

// sum over j = 0 .. n - 1 of h[j] newest[-j].
double dot_backwards(const double *__restrict h, const double *__restrict newest, int64_t n) {
  double sum[4] = {0.0, 0.0, 0.0, 0.0};
  int64_t j = 0;
  for (; j + 4 <= n; j += 4)
    for (int64_t lane = 0; lane < 4; ++lane) sum[lane] += h[j + lane] * newest[-(j + lane)];
  for (; j < n; ++j) sum[0] += h[j] * newest[-j];
  return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

// The kept spectrum of block m - back (m the block being filled).
double *slot(blkconv_cut *cut, int64_t back) {
  const int64_t at = (cut->head - back + cut->parts) % cut->parts;
  return cut->block_spec + at * cut->size;
}

// The window of the block beginning at line index first (Q inputs before it and `known` of its
// samples, zeros after), transformed into spectrum.
void transform_window(const blkconv_stream *s, blkconv_cut *cut, int64_t first, int64_t known,
                      double *spectrum) {
  const int64_t filled = cut->span + known;
  std::memcpy(spectrum, s->line + first - cut->span, size_t(filled) * sizeof(double));
  std::memset(spectrum + filled, 0, size_t(cut->size - filled) * sizeof(double));
  fft_plan_run(cut->plan, spectrum, 1);
}

// The cut starts a block at the newest input: the spectra of the K - 1 blocks before it are made
// from the line.
void cut_restart(const blkconv_stream *s, blkconv_cut *cut) {
  cut->fill = 0;
  cut->head = 0;
  for (int64_t back = 1; back < cut->parts; ++back)
    transform_window(s, cut, s->now - back * cut->block, cut->block, slot(cut, back));
  cut->older_valid = 0;
  cut->block_spec_done = 0;
}

// The history from the ring: its newest values become the line's, the cut in use starts anew.
void stream_resync(blkconv_stream *s, const ring *r) {
  read_newest(r, s->kept, s->line);
  s->now = s->kept;
  cut_restart(s, &s->cut[s->active]);
}

void transform_parts(const blkconv *c, blkconv_cut *cut) {
  // Dividing the parts by M (a power of two, so exactly) leaves the outputs unscaled.
  const double scale = 1.0 / double(cut->size);
  for (int64_t k = 0; k < cut->parts; ++k) {
    std::memcpy(cut->product, c->impulse + k * cut->span, size_t(cut->span) * sizeof(double));
    std::memset(cut->product + cut->span, 0, size_t(cut->size - cut->span) * sizeof(double));
    fft_plan_run(cut->plan, cut->product, 1);
    spread_spectrum(cut->product, cut->part_spec + k * 2 * cut->size, cut->size, scale);
  }
  cut->parts_stale = 0;
  cut->older_valid = 0;
}

// out = (or +=, with add) the sum over k = from .. K - 1 of the kept spectrum of block m - k
// through part k, two parts per pass.
void sum_parts(blkconv_cut *cut, int64_t from, double *out, bool add) {
  const int64_t spread = 2 * cut->size;
  for (int64_t k = from; k < cut->parts; k += 2) {
    const double *x0 = slot(cut, k), *h0 = cut->part_spec + k * spread;
    const bool two = k + 1 < cut->parts;
    const double *x1 = two ? slot(cut, k + 1) : nullptr;
    const double *h1 = two ? h0 + spread : nullptr;
    const bool plus = add || k > from;
    if (two && plus)
      multiply_spread<true, true>(x0, h0, x1, h1, out, out, cut->size);
    else if (two)
      multiply_spread<true, false>(x0, h0, x1, h1, nullptr, out, cut->size);
    else if (plus)
      multiply_spread<false, true>(x0, h0, nullptr, nullptr, out, out, cut->size);
    else
      multiply_spread<false, false>(x0, h0, nullptr, nullptr, nullptr, out, cut->size);
  }
}

// Whether k outputs are cheaper as direct sums over the L taps than through the transforms. Single
// samples, as queued replacements filter them while they change the impulse sample by sample,
// always are; the parts are then transformed only once the impulse stays.
bool sum_directly(const blkconv *c, const blkconv_cut *cut, int64_t k) {
  return double(k) * double(c->taps) <= cut->stretch_cost;
}

// The k newest inputs (within the block being filled), their outputs into out.
void cut_stretch(const blkconv *c, const blkconv_stream *s, blkconv_cut *cut, double *out,
                 int64_t k) {
  const double *newest = s->line + s->now - k;
  if (sum_directly(c, cut, k)) {
    for (int64_t i = 0; i < k; ++i) out[i] = dot_backwards(c->impulse, newest + i, c->taps);
    cut->block_spec_done = 0;
    return;
  }
  if (cut->parts_stale) transform_parts(c, cut);
  const int64_t first = s->now - k - cut->fill;
  transform_window(s, cut, first, cut->fill + k, slot(cut, 0));
  if (k == cut->block) {
    // A whole block: all parts in one go.
    sum_parts(cut, 0, cut->product, false);
  } else if (cut->parts > 1) {
    // Part of a block: the older blocks' share is kept for the rest of it.
    if (!cut->older_valid) {
      sum_parts(cut, 1, cut->older, false);
      cut->older_valid = 1;
    }
    multiply_spread<false, true>(slot(cut, 0), cut->part_spec, nullptr, nullptr, cut->older,
                                 cut->product, cut->size);
  } else {
    multiply_spread<false, false>(slot(cut, 0), cut->part_spec, nullptr, nullptr, nullptr,
                                  cut->product, cut->size);
  }
  fft_plan_run(cut->plan, cut->product, -1);
  std::memcpy(out, cut->product + cut->span + cut->fill, size_t(k) * sizeof(double));
  cut->block_spec_done = cut->fill + k == cut->block;
}

// The line moves down, keeping the newest inputs, once a block of the cut would not fit.
void make_room(blkconv_stream *s, const blkconv_cut *cut) {
  if (s->now + cut->block <= s->capacity) return;
  std::memmove(s->line, s->line + s->now - s->kept, size_t(s->kept) * sizeof(double));
  s->now = s->kept;
}

// The block is complete: its window's spectrum joins the kept ones, the next block begins.
void cut_next_block(blkconv_stream *s, blkconv_cut *cut) {
  if (cut->parts > 1) {
    if (!cut->block_spec_done)
      transform_window(s, cut, s->now - cut->block, cut->block, slot(cut, 0));
    cut->head = (cut->head + 1) % cut->parts;
  }
  cut->block_spec_done = 0;
  cut->older_valid = 0;
  cut->fill = 0;
  make_room(s, cut);
}

// The cut a call of count samples is run with: the one it wants once two calls in a row (or the
// first call) want it.
void choose_cut(blkconv_stream *s, int64_t count) {
  if (s->cuts < 2) return;
  const int64_t want = count >= kLongCallBlocks * s->cut[1].block ? 1 : 0;
  const bool change = want != s->active && (s->wanted < 0 || s->wanted == want);
  s->wanted = want;
  if (!change) return;
  s->active = want;
  make_room(s, &s->cut[want]);
  cut_restart(s, &s->cut[want]);
}

// The count samples of in through the stream, their outputs into out (which may be in).
void stream_filter(const blkconv *c, blkconv_stream *s, const double *in, double *out,
                   int64_t count) {
  choose_cut(s, count);
  blkconv_cut *cut = &s->cut[s->active];
  while (count > 0) {
    const int64_t k = std::min(count, cut->block - cut->fill);
    std::memcpy(s->line + s->now, in, size_t(k) * sizeof(double));
    s->now += k;
    cut_stretch(c, s, cut, out, k);
    cut->fill += k;
    if (cut->fill == cut->block) cut_next_block(s, cut);
    in += k;
    out += k;
    count -= k;
  }
}

// The history from n values, the newest last (zeros before them): the cut in use starts anew.
void stream_reload(blkconv_stream *s, const double *history, int64_t n) {
  std::memset(s->line, 0, size_t(s->kept - n) * sizeof(double));
  std::memcpy(s->line + s->kept - n, history, size_t(n) * sizeof(double));
  s->now = s->kept;
  cut_restart(s, &s->cut[s->active]);
}

// The block is complete: its H outputs, and its last L inputs kept as the next block's history.
// A time impulse convolves the block through the stream, which goes on from the pushes before
// (read again from the history when the stream has run over a ring or whole windows since); a
// replacement spectrum convolves the whole buffer as one window.
void finish_block(blkconv *c) {
  blkconv_stream *s = c->stream;
  if (s && !c->spectrum_given) {
    const size_t history = size_t(c->taps) * sizeof(double);
    if (std::memcmp(s->line + s->now - c->taps, c->input, history) != 0)
      stream_reload(s, c->input, c->taps);
    stream_filter(c, s, c->new_samples, c->output + c->taps, c->hop);
  } else {
    std::memcpy(c->input_spec, c->input, size_t(c->fft_size) * sizeof(double));
    convolve_block(c);
  }
  c->fill = 0;
  // Positions H .. N - 1 move down to 0 .. L - 1; the ranges overlap when H < L.
  std::memmove(c->input, c->input + c->hop, size_t(c->taps) * sizeof(double));
}

// While a replacement spectrum is in force: stretches of up to H samples through the ring, each
// convolved as one window.
void stream_windows(blkconv *c, ring *r, double *samples, int64_t count) {
  for (int64_t done = 0; done < count; done += c->hop) {
    const int64_t k = std::min(c->hop, count - done);
    push_values(r, samples + done, k);
    blkconv_run_ring(c, r);
    std::memcpy(samples + done, c->output + c->fft_size - k, size_t(k) * sizeof(double));
  }
}

}  // namespace

int64_t pow2_ceil(int64_t n) {
  if (n <= 0 || n > (int64_t{1} << 62)) return -1;
  int64_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

double blkconv_size_factor(double factor, int64_t taps) {
  const int64_t n = fft_size_for(factor, taps);
  return n < 1 ? 0.0 : double(n) / double(taps);
}

blkconv *blkconv_alloc() {
  auto *c = static_cast<blkconv *>(mem_calloc(1, sizeof(blkconv)));
  if (c) obj_set_hooks(c, blkconv_free);
  return c;
}

void blkconv_free(void *rec) {
  auto *c = static_cast<blkconv *>(rec);
  if (!c) return;
  free_doubles(c->impulse);
  free_doubles(c->impulse_spec);
  free_doubles(c->input_spec);
  free_doubles(c->output);
  free_doubles(c->input);
  fft_plan_free(c->plan);
  stream_free(c->stream);
  mem_free(c);
}

blkconv *blkconv_new(const double *impulse, int64_t taps, double factor, double prefill,
                     int64_t *hop_out) {
  if (!impulse || taps < 1) return nullptr;
  const int64_t n = fft_size_for(factor, taps);
  // A size refused by the plan's bound is -1; one tap with a factor below 2 would leave no new
  // samples per block (N = L = 1).
  if (n < 1 || n <= taps) return nullptr;
  obj_owned<blkconv> c(blkconv_alloc());
  if (!c) return nullptr;
  double **arrays[] = {&c->impulse, &c->impulse_spec, &c->input_spec, &c->output, &c->input};
  for (double **array : arrays)
    if (!(*array = alloc_doubles(n))) return nullptr;
  c->taps = taps;
  c->fft_size = n;
  c->hop = n - taps;
  std::memcpy(c->impulse, impulse, size_t(taps) * sizeof(double));
  c->new_samples = c->input + taps;
  if (!(c->plan = fft_plan_new_real(n))) return nullptr;
  if (!(c->stream = stream_new(taps, n))) return nullptr;
  impulse_changed(c.get());
  if (hop_out) *hop_out = c->hop;
  if (prefill != 0.0 || std::isnan(prefill))
    for (int64_t k = 0; k < c->hop; ++k) blkconv_push(c.get(), prefill);
  return c.release();
}

int blkconv_push(blkconv *c, double sample) {
  if (!c) return 0;
  c->new_samples[c->fill++] = sample;
  if (c->fill < c->hop) return 0;
  finish_block(c);
  return 1;
}

int blkconv_push_n(blkconv *c, const double *samples, int64_t count) {
  if (!c || !samples || count < 1) return 0;
  int done = 0;
  while (count > 0) {
    // Whole stretches up to the end of the block at once.
    const int64_t room = c->hop - c->fill;
    const int64_t take = count < room ? count : room;
    std::memcpy(c->new_samples + c->fill, samples, size_t(take) * sizeof(double));
    c->fill += take;
    samples += take;
    count -= take;
    done = c->fill == c->hop;
    if (done) finish_block(c);
  }
  return done;
}

const double *blkconv_output(blkconv *c, int64_t *count) {
  if (!c) return nullptr;
  if (c->fill != 0) {
    if (count) *count = 0;
    return nullptr;
  }
  if (count) *count = c->hop;
  return c->output + c->taps;
}

int blkconv_run_ring(blkconv *c, ring *r) {
  if (!c || !r || ring_blocks(r) != c->fft_size) return 0;
  // The window goes straight into the scratch spectrum, so the history stays as it was.
  if (r->block_len == 1) {
    const size_t older = size_t(r->capacity - r->write_pos);
    std::memcpy(c->input_spec, r->data + r->write_pos, older * sizeof(double));
    std::memcpy(c->input_spec + older, r->data, size_t(r->write_pos) * sizeof(double));
  } else {
    int64_t pos = 0, i = 0;
    for (double *block = ring_first(r, &pos); block; block = ring_next(r, &pos))
      c->input_spec[i++] = *block;
  }
  convolve_block(c);
  return 1;
}

int blkconv_stream_run(blkconv *c, ring *r, double *samples, int64_t count) {
  if (!c || !r || !samples || count < 1 || !c->stream || !ring_fits(c, r)) return 0;
  if (c->spectrum_given) {
    stream_windows(c, r, samples, count);
    return 1;
  }
  blkconv_stream *s = c->stream;
  // The kept spectra rest on the newest inputs as the stream left them; a ring rewritten since
  // (or run through whole windows, or a stream of pushes in between) is read again.
  const int64_t rests_on = s->kept + s->cut[s->active].fill;
  if (!newest_equal(r, rests_on, s->line + s->now - rests_on)) stream_resync(s, r);
  push_values(r, samples, count);
  stream_filter(c, s, samples, samples, count);
  return 1;
}

const double *blkconv_outbuf(const blkconv *c) { return c ? c->output : nullptr; }

int64_t blkconv_fftsize(const blkconv *c) { return c ? c->fft_size : 0; }

int blkconv_set_impulse(blkconv *c, tlmx *g) {
  if (!c) return 0;
  if (g && (g->cols > 1 || g->is_complex)) return blkconv_set_impulse_spectrum(c, g);
  return blkconv_set_impulse_time(c, g);
}

int blkconv_set_impulse_time(blkconv *c, tlmx *g) {
  if (!c || !g || g->rows > c->taps) return 0;
  for (int64_t i = 0; i < c->taps; ++i)
    c->impulse[i] = i < g->rows ? tlmx_get(g, static_cast<int32_t>(i), 0) : 0.0;
  // Transformed when first needed: queued replacements change the impulse at every sample.
  c->spectrum_stale = 1;
  c->spectrum_given = 0;
  if (c->stream)
    for (blkconv_cut &cut : c->stream->cut) cut.parts_stale = 1;
  return 1;
}

int blkconv_set_impulse_spectrum(blkconv *c, tlmx *g) {
  if (!c || !g || g->rows > c->taps / 2 || !c->impulse_spec) return 0;
  // A single value has no second row to interpolate towards: refused, the old spectrum stays.
  if (g->rows < 2) return 0;
  obj_owned<tlmx> pairs(g->is_complex ? nullptr : tlmx_ri_to_complex(g));
  tlmx *spectrum = g->is_complex ? g : pairs.get();
  const int64_t half = c->fft_size / 2;
  obj_owned<tlmx> resampled(tlmx_resample_rows(spectrum, half, 0));
  obj_owned<tlmx> packed(spec_pack(resampled.get()));
  const double *first = packed ? mx_col(packed.get(), 0) : nullptr;
  if (!first || packed->rows != c->fft_size) return 0;
  std::memcpy(c->impulse_spec, first, size_t(c->fft_size) * sizeof(double));
  c->spectrum_stale = 0;
  c->spectrum_given = 1;
  return 1;
}
