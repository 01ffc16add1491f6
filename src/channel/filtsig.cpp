#include "channel/filtsig.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "channel/fltspec.h"
#include "channel/fltspec_impl.h"
#include "foundation/sat.h"
#include "numerics/blkflt.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_resample.h"

namespace {

// Samples a block holds beyond the impulse's length.
constexpr int32_t kBlockExtra = 10;

// Column 0 (the filtered values) and column 1 (the times) of the block, dense column-major.
double *block_values(const filtsig *f) { return static_cast<double *>(f->block->data); }
double *block_times(const filtsig *f) { return block_values(f) + f->block_len; }

// The next block: the last row of the current one becomes the previous sample and the new block
// starts one step after it (the first at time 0); the source fills column 0, the times advance
// by repeated addition, and column 0 is filtered in place. 0 when the block cannot be allocated.
int next_block(filtsig *f) {
  double start = 0.0;
  if (f->block) {
    f->prev_time = block_times(f)[f->block_len - 1];
    f->prev_value = block_values(f)[f->block_len - 1];
    start = f->prev_time + f->step;
  } else {
    f->block = tlmx_new(f->block_len, 2, 0, f);
    if (f->block && !f->block->data) {
      obj_release(f->block);
      f->block = nullptr;
    }
    if (!f->block) return 0;
  }
  double *values = block_values(f);
  double *times = block_times(f);
  double t = start;
  for (int32_t i = 0; i < f->block_len; ++i, t += f->step) {
    times[i] = t;
    values[i] = f->source(f->user, t);
  }
  return blkflt_run(f->filter, values, f->block_len);
}

// Linear interpolation of the block's values against its times, the end values held outside.
double block_value(const filtsig *f, double t) {
  const double *values = block_values(f);
  const double *times = block_times(f);
  const int32_t n = f->block_len;
  if (!(t > times[0])) return values[0];
  if (!(t < times[n - 1])) return values[n - 1];
  // The times lie one step apart up to rounding: start from the estimate, then settle so that
  // times[k] <= t < times[k + 1].
  auto k = static_cast<int64_t>((t - times[0]) * f->inv_step);
  if (k > n - 2) k = n - 2;
  while (k > 0 && times[k] > t) --k;
  while (k < n - 2 && times[k + 1] <= t) ++k;
  return values[k] + (values[k + 1] - values[k]) * ((t - times[k]) / (times[k + 1] - times[k]));
}

}  // namespace

filtsig *filtsig_new(tlmx *impulse, filtsig_source source, void *user, double dt) {
  if (!impulse || !source) return nullptr;
  obj_owned<tlmx> time(flt_to_time(impulse));
  obj_owned<tlmx> resampled(filtsig_resample_impulse(time.get(), dt));
  if (!resampled || resampled->rows < 2 || resampled->rows > INT32_MAX - kBlockExtra)
    return nullptr;
  const double step = tlmx_get(resampled.get(), 1, 0) - tlmx_get(resampled.get(), 0, 0);
  if (!(step > 0.0) || !std::isfinite(step)) return nullptr;
  std::vector<double> taps;
  try {
    taps.resize(static_cast<size_t>(resampled->rows));
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  for (int32_t row = 0; row < resampled->rows; ++row) taps[row] = tlmx_get(resampled.get(), row, 1);
  obj_owned<filtsig> f(static_cast<filtsig *>(mem_calloc(1, sizeof(filtsig))));
  if (!f) return nullptr;
  obj_set_hooks(f.get(), filtsig_free);
  if (!(f->filter = blkflt_new(0.0, taps.data(), resampled->rows))) return nullptr;
  obj_set_owner(f->filter, f.get());
  f->block_len = resampled->rows + kBlockExtra;
  f->step = step;
  f->inv_step = 1.0 / step;
  f->impulse = resampled.release();
  obj_set_owner(f->impulse, f.get());
  f->source = source;
  f->user = user;
  return f.release();
}

double filtsig_value(filtsig *f, double t) {
  if (!f) return 0.0;
  if (!f->block || t > block_times(f)[f->block_len - 1]) {
    if (!next_block(f) && !f->block) return 0.0;
  }
  const double first_time = block_times(f)[0];
  if (t >= f->prev_time && t <= first_time) {
    const double first_value = block_values(f)[0];
    const double width = first_time - f->prev_time;
    if (!(width > 0.0)) return first_value;
    return f->prev_value + (first_value - f->prev_value) * ((t - f->prev_time) / width);
  }
  return block_value(f, t);
}

tlmx *filtsig_resample_impulse(tlmx *table, double dt) {
  if (tlmx_rows(table) < 2 || !(dt > 0.0) || !std::isfinite(dt)) return nullptr;
  const double first = tlmx_get(table, 0, 0);
  const double step = tlmx_get(table, 1, 0) - first;
  if (!(step > 0.0)) return nullptr;
  if (step == dt) return tlmx_copy(table);
  const double span = (tlmx_get(table, table->rows - 1, 0) - first) / dt;
  // Counts beyond the grid bound are refused by the resampling; keep the + 1 from overflowing.
  const int64_t count = std::min(sat_i64(span), kTlmxGridMaxElems) + 1;
  return mx_resample_area(table, count, 1, 0);
}

void filtsig_free(void *rec) {
  auto *f = static_cast<filtsig *>(rec);
  if (!f) return;
  obj_release(f->impulse);
  obj_release(f->filter);
  obj_release(f->block);
  mem_free(f);
}
