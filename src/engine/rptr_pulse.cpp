// The repeater-chain pulse of the statistical eye.
#include "engine/rptr_pulse.h"

#include <algorithm>
#include <cstdint>

#include "channel/imp_fix.h"
#include "engine/chan_state.h"
#include "engine/chan_tree.h"
#include "engine/chan_tree_impl.h"
#include "foundation/owned.h"
#include "foundation/root.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "numerics/fft_conv.h"
#include "numerics/tlmx.h"

namespace {

// Largest table made here, as the channel impulse allows.
constexpr int64_t kMaxPulseValues = int64_t{1} << 28;

// New n x 1 matrix: column col of m times scale.
tlmx *column_scaled(tlmx *m, int32_t col, double scale) {
  const int32_t rows = tlmx_rows(m);
  tlmx *out = tlmx_new_checked(rows, 1, 0, nullptr, kMaxPulseValues);
  for (int32_t r = 0; out && r < rows; ++r) tlmx_set(out, r, 0, tlmx_get(m, r, col) * scale);
  return out;
}

// The rows of the cascade within its settling span at relerr (the cascade itself when the span
// cannot be had).
tlmx *settled_span(tlmx *cascade, double relerr, double dt) {
  const int32_t rows = tlmx_rows(cascade);
  // The span search reads time from column 0 and the value from column 1, so the one-column
  // cascade is first copied beside a time axis.
  obj_owned<tlmx> timed(tlmx_new_checked(rows, 2, 0, nullptr, kMaxPulseValues));
  if (!timed) return nullptr;
  for (int32_t r = 0; r < rows; ++r) {
    tlmx_set(timed.get(), r, 0, static_cast<double>(r) * dt);
    tlmx_set(timed.get(), r, 1, tlmx_get(cascade, r, 0));
  }
  int64_t first = 0;
  int64_t last = rows - 1;
  // A copy, not the argument, goes back here: the caller puts the result into the owner that still
  // holds the argument.
  if (!imp_relerr_span(timed.get(), relerr, &first, &last) || last < first)
    return tlmx_copy(cascade);
  // Both ends belong to the span: first 3 and last 10 keep 8 rows, and row 3 becomes row 0. Time
  // therefore starts again from zero at the first kept row.
  tlmx *kept = tlmx_new_checked(last - first + 1, 1, 0, nullptr, kMaxPulseValues);
  for (int64_t r = first; kept && r <= last; ++r)
    tlmx_set(kept, static_cast<int32_t>(r - first), 0, tlmx_get(cascade, static_cast<int32_t>(r), 0));
  return kept;
}

// Value of row r of column col, the last row's beyond the end.
double held(tlmx *m, int32_t r, int32_t col) {
  const int32_t rows = tlmx_rows(m);
  return tlmx_get(m, std::min(r, rows - 1), col);
}

}  // namespace

tlmx *chan_rptr_stat_pulse(void *node) {
  tnode *root = chan_state_cast(node) ? tree_root(chan_state_cast(node)) : tree_root(node);
  if (!chan_is_rptr(root)) return nullptr;
  chan_state *state = chan_state_of(root);
  // The negated comparison refuses a NaN time step along with zero and negative ones.
  if (!state || !state->impulse || !(state->view.dt > 0.0)) return nullptr;
  tlmx *own = state->impulse;
  const double dt = state->view.dt;

  // The repeater's own column enters unscaled; each upstream response carries one factor dt, which
  // turns the sum of a discrete convolution into an approximation of the integral.
  obj_owned<tlmx> cascade(column_scaled(own, 0, 1.0));
  for (tnode *up = chan_upstream(root); up && cascade; up = chan_upstream(up)) {
    chan_state *upstream = chan_state_of(up);
    if (!upstream || !upstream->impulse || !(upstream->view.dt > 0.0)) return nullptr;
    obj_owned<tlmx> response(column_scaled(upstream->impulse, 0, upstream->view.dt));
    if (!response) return nullptr;
    cascade.reset(conv(cascade.get(), response.get(), kConvFull));
    const double relerr =
        engine_impl::value_number(tree_find_child(options_controls(up), "relerr"));
    // Trimming after each stage limits growth: a full convolution of 100 rows with 50 gives 149. A
    // null from either step ends the loop and is caught below it.
    if (cascade && relerr > 0.0) cascade.reset(settled_span(cascade.get(), relerr, dt));
  }
  if (!cascade) return nullptr;

  const int32_t rows = std::max(tlmx_rows(cascade.get()), tlmx_rows(own));
  const int32_t cols = tlmx_cols(own);
  // One column more than the impulse, for the time: with 3 impulse columns the result holds time,
  // cascade and crosstalk columns 1 and 2, moved to 2 and 3.
  tlmx *pulse = tlmx_new_checked(rows, int64_t{cols} + 1, 0, nullptr, kMaxPulseValues);
  for (int32_t r = 0; pulse && r < rows; ++r) {
    tlmx_set(pulse, r, 0, static_cast<double>(r) * dt);
    tlmx_set(pulse, r, 1, held(cascade.get(), r, 0));
    for (int32_t c = 1; c < cols; ++c) tlmx_set(pulse, r, c + 1, held(own, r, c));
  }
  return pulse;
}
