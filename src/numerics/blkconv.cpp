#include "numerics/blkconv.h"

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

// Transform the block in input_spec (forward in place), multiply by the impulse spectrum into the
// output block, transform that back in place and scale the outputs that are handed out.
void convolve_block(blkconv *c) {
  fft_plan_run(c->plan, c->input_spec, 1);
  spec_mul_div(c->input_spec, c->impulse_spec, c->output, c->fft_size, 0);
  fft_plan_run(c->plan, c->output, -1);
  // N is a power of two, so multiplying by 1 / N is exact division.
  const double scale = 1.0 / double(c->fft_size);
  double *out = c->output + c->taps;
  for (int64_t q = 0; q < c->hop; ++q) out[q] *= scale;
}

// The block is complete: convolve it and keep its last L inputs as the next block's history.
void finish_block(blkconv *c) {
  std::memcpy(c->input_spec, c->input, size_t(c->fft_size) * sizeof(double));
  convolve_block(c);
  c->fill = 0;
  // Positions H .. N - 1 move down to 0 .. L - 1; the ranges overlap when H < L.
  std::memmove(c->input, c->input + c->hop, size_t(c->taps) * sizeof(double));
}

void impulse_changed(blkconv *c) { fft_plan_run_copy(c->plan, c->impulse, c->impulse_spec, 1); }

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
  impulse_changed(c);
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
  return 1;
}
