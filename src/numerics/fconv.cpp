/*
 * Filters a stream of sample blocks through fixed impulses in the frequency domain. fconv_new
 * settles the transform size and stores one spectrum per impulse column; fconv_run multiplies each
 * block's spectrum by it and adds the tail left by the block before. That tail lives in the plan
 * as running and last_rows, so a plan serves one stream and its blocks must come in order.
 * fconv_dc_response takes the same two steps once, with a temporary plan and a constant block.
 */
#include "numerics/fconv.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/owned.h"
#include "numerics/fft_array.h"
#include "numerics/fft_conv.h"
#include "numerics/fft_plan.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"

namespace {

// Wanted block length of the DC response: B >= 100, and B >= 2 L for longer impulses.
constexpr int64_t kDcBlock = 100;

// New dense real rows x cols matrix without owner, or NULL.
tlmx *new_real(int64_t rows, int32_t cols) {
  // Dividing the limit by cols, instead of multiplying rows by cols, keeps the size test itself
  // from overflowing; the cols test before it rules out a zero divisor.
  if (rows < 1 || cols < 1 || rows > kTlmxMaxElements / cols) return nullptr;
  obj_owned<tlmx> m(tlmx_new(static_cast<int32_t>(rows), cols, 0, nullptr));
  return m && m->data ? m.release() : nullptr;
}

}  // namespace

fconv *fconv_alloc() {
  auto *p = static_cast<fconv *>(mem_calloc(1, sizeof(fconv)));
  if (p) obj_set_hooks(p, fconv_free);
  return p;
}

void fconv_free(void *rec) {
  auto *p = static_cast<fconv *>(rec);
  if (!p) return;
  fft_plan_free(p->plan);
  obj_release(p->spectra);
  obj_release(p->running);
  mem_free(p);
}

fconv *fconv_new(tlmx *impulse, int64_t *block_len) {
  if (!impulse || !block_len) return nullptr;
  const int64_t taps = impulse->rows;
  const int32_t cols = impulse->cols;
  int64_t wanted = *block_len;
  // Wanted ends up above taps and rounding N up can only add to it, so B > L holds. With 60 taps
  // and 50 wanted, wanted becomes 120, N is 256 and B is 196.
  if (taps >= wanted) wanted = 2 * taps;
  if (wanted > kFftPlanMaxLength) return nullptr;
  const int64_t n = pow2_min2(taps + wanted);
  if (n > kFftPlanMaxLength || n > kTlmxMaxElements / cols) return nullptr;
  obj_owned<fconv> p(fconv_alloc());
  if (!p) return nullptr;
  p->taps = taps;
  p->fft_size = n;
  p->block_len = n - taps;
  if (!(p->plan = fft_plan_new_real(n)) || !(p->spectra = new_real(n, cols))) return nullptr;
  obj_set_owner(p->spectra, p.get());
  std::vector<double> buffer(static_cast<size_t>(n));
  for (int32_t col = 0; col < cols; ++col) {
    std::fill(buffer.begin(), buffer.end(), 0.0);
    for (int32_t row = 0; row < impulse->rows; ++row)
      buffer[size_t(row)] = tlmx_get(impulse, row, col);
    fft_plan_run_copy(p->plan, buffer.data(), mx_col(p->spectra, col), 1);
  }
  *block_len = p->block_len;
  return p.release();
}

tlmx *fconv_run(fconv *plan, tlmx *block) {
  if (!plan || !block || block->rows > plan->block_len || block->cols > plan->spectra->cols)
    return nullptr;
  const int64_t n = plan->fft_size, taps = plan->taps, rows = block->rows;
  const int32_t cols = plan->spectra->cols;
  if (!plan->running) {
    if (!(plan->running = new_real(n, cols))) return nullptr;
    obj_set_owner(plan->running, plan);
  }
  obj_owned<tlmx> result(new_real(plan->block_len, cols));
  if (!result) return nullptr;
  std::vector<double> signal(static_cast<size_t>(n)), product(static_cast<size_t>(n));
  // N is a power of two, so multiplying by 1 / N is exact division.
  const double scale = 1.0 / double(n);
  for (int32_t col = 0; col < cols; ++col) {
    std::fill(signal.begin(), signal.end(), 0.0);
    for (int32_t row = 0; row < rows; ++row) signal[size_t(row)] = tlmx_get(block, row, col);
    fft_plan_run(plan->plan, signal.data(), 1);
    // A block has at most N - L rows, so its convolution of rows + L - 1 samples fits in N and the
    // circular product does not wrap around.
    spec_mul_div(signal.data(), mx_col(plan->spectra, col), product.data(), n, 0);
    fft_plan_run(plan->plan, product.data(), -1);
    double *running = mx_col(plan->running, col);
    // The previous block's tail starts at that block's own length, whatever this one's is.
    const double *tail = running + plan->last_rows;
    for (int64_t j = 0; j < n; ++j) product[size_t(j)] *= scale;
    // The old tail must be read before running is overwritten below. It ends at last_rows + L <=
    // N, and as running already includes earlier tails, blocks shorter than the impulse still pass
    // all their spill on.
    if (plan->last_rows > 0)
      for (int64_t j = 0; j < taps; ++j) product[size_t(j)] += tail[j];
    std::memcpy(running, product.data(), size_t(n) * sizeof(double));
    std::memcpy(mx_col(result.get(), col), running, size_t(plan->block_len) * sizeof(double));
  }
  // Set after the loop because every column needs the previous block's length to find its tail.
  plan->last_rows = rows;
  return result.release();
}

tlmx *fconv_dc_response(tlmx *impulse, tlmx *values) {
  if (!impulse || !values || values->cols != impulse->cols) return nullptr;
  int64_t block_len = kDcBlock;
  obj_owned<fconv> plan(fconv_new(impulse, &block_len));
  if (!plan) return nullptr;
  obj_owned<tlmx> block(new_real(block_len, impulse->cols));
  if (!block) return nullptr;
  for (int32_t col = 0; col < impulse->cols; ++col) {
    const double level = tlmx_get(values, 0, col);
    for (int64_t row = 0; row < block_len; ++row)
      tlmx_set(block.get(), static_cast<int32_t>(row), col, level);
  }
  obj_owned<tlmx> out(fconv_run(plan.get(), block.get()));
  obj_owned<tlmx> response(out ? tlmx_new(1, impulse->cols, values->is_complex, nullptr) : nullptr);
  if (!response || !response->data) return nullptr;
  // B exceeds the impulse length, so the last row has every tap under the constant. Taps 1, 2, 3
  // and value 2 give N = 128, B = 125 and a response of 12 from row 124.
  for (int32_t col = 0; col < impulse->cols; ++col)
    tlmx_set(response.get(), 0, col, tlmx_get(out.get(), static_cast<int32_t>(block_len - 1), col));
  return response.release();
}
