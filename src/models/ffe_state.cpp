#include "models/ffe_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "channel/ctle_build.h"
#include "foundation/owned.h"
#include "foundation/sat.h"
#include "foundation/tree.h"
#include "foundation/tree_find.h"
#include "models/ffe_ami.h"
#include "models/ffe_limits.h"
#include "models/ffe_params.h"
#include "models/ffe_train.h"
#include "numerics/blkflt.h"
#include "numerics/tdflt.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_stats.h"

namespace {

constexpr char kAdaptFileKeyword[] = "adapt_coeff_file";

// The sampled FIR of the taps, spacing samples apart, its history at zero.
tdflt *taps_filter(tlmx *taps, int64_t spacing) {
  return tdflt_from_taps(taps, nullptr, spacing, 0, 0.0);
}

// Samples between the state's FFE taps: its tap spacing, one UI for a state given none.
int64_t spacing_of(const ffe_state *state) {
  return state->tap_spacing > 0 ? state->tap_spacing : std::max<int64_t>(state->spb, 1);
}

// The block filter's impulse: tap i at row i x spacing, zeros between, up to the last tap; a
// single row (one tap) is padded with a 0, since the block filter needs two. With
// an RC tail of m samples the impulse runs m rows further and passes the RC low-pass, so that
// the decay after the last tap is part of it. NULL when it cannot be made (also when the RC
// low-pass refuses rc).
tlmx *block_impulse(tlmx *taps, int64_t spacing, double dt, double rc) {
  const int64_t ntaps = taps ? taps->rows : 0;
  if (ntaps < 1 || spacing < 1) return nullptr;
  const int64_t tail = ffe_rc_tail(dt, rc);
  const int64_t span = sat_add64(sat_mul64(ntaps - 1, spacing), 1);
  const int64_t rows = sat_add64(std::max<int64_t>(span, 2), tail);
  if (rows > kTlmxMaxElements) return nullptr;
  std::vector<double> u(static_cast<size_t>(rows), 0.0);
  for (int64_t i = 0; i < ntaps; ++i)
    u[static_cast<size_t>(i * spacing)] = tlmx_get(taps, static_cast<int32_t>(i), 0);
  if (tail > 0 && !ffe_rc_filter_block(dt, rc, u.data(), rows)) return nullptr;
  return tlmx_from_array(u.data(), static_cast<int32_t>(rows), 1);
}

int64_t integer_part(tnode *params, const char *name) {
  return sat_i64(ffe_param_number(params, name));
}

}  // namespace

// --- construction ---

ffe_state *ffe_state_new() {
  auto *state = static_cast<ffe_state *>(mem_calloc(1, sizeof(ffe_state)));
  if (!state) return nullptr;
  obj_set_hooks(state, ffe_state_free);
  obj_set_kind(state, kFfeStateKind);
  state->input_scale = 1.0;
  return state;
}

ffe_state *ffe_state_build(tlmx *taps, tlmx *limits, tlmx *widths, int qffe_dec, double dt,
                           double bit_time, int64_t main_index, tnode *logger_root) {
  return ffe_state_build_spaced(taps, limits, widths, qffe_dec, dt, bit_time, main_index,
                                logger_root, 0);
}

ffe_state *ffe_state_build_spaced(tlmx *taps, tlmx *limits, tlmx *widths, int qffe_dec, double dt,
                                  double bit_time, int64_t main_index, tnode *logger_root,
                                  int64_t tap_spacing) {
  if (!taps || !logger_root || !(dt > 0) || !(bit_time >= dt) || !std::isfinite(bit_time))
    return nullptr;
  obj_owned<ffe_state> state(ffe_state_new());
  if (!state) return nullptr;
  state->dt = dt;
  state->bit_time = bit_time;
  state->spb = sat_i64(bit_time / dt);
  state->tap_spacing = tap_spacing > 0 ? tap_spacing : state->spb;
  state->filter = taps_filter(taps, state->tap_spacing);
  state->taps = tlmx_copy(taps);
  if (!state->filter || !state->taps) return nullptr;
  if (limits && widths) {
    state->limits = tlmx_copy(limits);
    state->widths = tlmx_copy(widths);
    state->codes = ffe_taps_to_codes(taps, widths, limits, qffe_dec);
    if (!state->limits || !state->widths || !state->codes) return nullptr;
  }
  state->qffe_dec = qffe_dec ? 1 : 0;
  state->main_index = main_index;
  state->tree = tree_copy(logger_root);
  // The parameter tree is the root's last child: found by place, since its name may equal one of
  // the root's own lists.
  state->params = tree_tail(state->tree);
  if (!state->params) return nullptr;
  // Looked up once: every block asks for the adapt coefficient file, and a search of a parameter
  // tree holding a receiver chain costs more than filtering a block.
  state->adapt_node = tree_find(state->params, kAdaptFileKeyword);
  state->max_boost = ffe_param_number(state->params, "max_boost");
  state->boost_states = integer_part(state->params, "boost_states");
  state->min_conseq_states = integer_part(state->params, "min_conseq_states");
  state->learning_length = kFfeBoostLearningUis;
  state->first_sample = 1;
  state->rc = ffe_param_number(state->params, "rc");
  if (state->rc > 0) {
    if (ffe_rc_tail(dt, state->rc) > kFfeMaxRcTail) return nullptr;
    state->rc_filter = ctle_rc_filter(dt, state->rc, 0.0, 1.0);
    if (!state->rc_filter) return nullptr;
  }
  return state.release();
}

int ffe_state_set_input_scale(ffe_state *state, double gain) {
  if (!state || !std::isfinite(gain)) return 0;
  state->input_scale = gain;
  return 1;
}

int64_t ffe_rc_tail(double dt, double rc) {
  if (!(dt > 0) || !(rc > 0)) return 0;
  return sat_i64(static_cast<double>(kFfeRcTailTimeConstants) * rc / dt);
}

ffe_state *ffe_state_from_handle(void *handle) {
  return handle && obj_kind(handle) == kFfeStateKind ? static_cast<ffe_state *>(handle) : nullptr;
}

void ffe_close_adapt_file(ffe_state *state) {
  if (!state) return;
  tnode *node = state->adapt_node;
  tnode *atom = nullptr;
  auto *file = static_cast<FILE *>(tree_first_userdata(node, &atom));
  if (!file) return;
  std::fclose(file);
  tree_remove(node, atom);
}

void ffe_state_free(void *rec) {
  auto *state = static_cast<ffe_state *>(rec);
  if (!state) return;
  ffe_close_adapt_file(state);
  obj_release(state->filter);
  obj_release(state->rc_filter);
  obj_release(state->block_filter);
  obj_release(state->taps);
  obj_release(state->codes);
  obj_release(state->limits);
  obj_release(state->widths);
  obj_release(state->dfe);
  obj_release(state->chain);
  obj_release(state->impulse);
  mem_free(state->reply);
  obj_release(state->tree);
  mem_free(state);
}

int ffe_state_close(ffe_state *state) {
  obj_release(state);
  return 1;
}

tdflt *ffe_state_filter(ffe_state *state) { return state ? state->filter : nullptr; }

// --- filtering ---

int ffe_train_step(ffe_state *state, tlmx *increments, double first_sample) {
  if (!state || !state->taps) return 0;
  ffe_adapt_file(state);
  const int changed = ffe_train_increments(state, increments);
  // The sampled filter is the one that runs: the block filter, whose impulse reaches up to
  // kFfeMaxRcTail samples past the taps, is made only for a state without one.
  if (state->filter) {
    if (!changed) return 0;
    obj_owned<tdflt> fresh(taps_filter(state->taps, spacing_of(state)));
    tdflt_copy_coeffs(state->filter, fresh.get());
    return 1;
  }
  if (!changed && state->block_filter) return 0;
  obj_owned<tlmx> impulse(block_impulse(state->taps, spacing_of(state), state->dt, state->rc));
  if (!impulse) return 0;
  if (!state->block_filter)
    state->block_filter = blkflt_new(first_sample, mx_data(impulse.get()), impulse->rows);
  else
    blkflt_set_impulse(state->block_filter, impulse.get(), 0);
  return state->block_filter ? 1 : 0;
}

int ffe_getwave_block(double *wave, int64_t n, double *, ffe_state *state, tlmx *increments) {
  if (!state) return 1;
  if (!wave || n < 1) return 0;
  // The input scale is the signal's gain as it enters the model, on either filter path: the
  // block filter is primed with the scaled first sample too.
  const double scale = state->input_scale;
  ffe_train_step(state, increments, wave[0] * scale);
  if (!state->filter && !state->block_filter) return 0;
  if (scale != 1.0)
    for (int64_t i = 0; i < n; ++i) wave[i] *= scale;
  ffe_boost_block(state, wave, n);
  if (state->filter) {
    tdflt_run_block(state->filter, wave, n);
    if (state->rc_filter) tdflt_run_block(state->rc_filter, wave, n);
  } else {
    blkflt_run(state->block_filter, wave, n);
  }
  state->total_samples = sat_add64(state->total_samples, n);
  return 1;
}

int ffe_filter_block(double *wave, int64_t n, double *clock_times, ffe_state *state) {
  return ffe_getwave_block(wave, n, clock_times, state, nullptr);
}

// --- boost ---

int ffe_boost_enabled(const ffe_state *state) {
  return state && state->boost_states > 0 && state->max_boost > 0 ? 1 : 0;
}

int ffe_boost_block(ffe_state *state, double *wave, int64_t n) {
  if (!state || !wave) return 0;
  if (!ffe_boost_enabled(state)) return 1;
  for (int64_t i = 0; i < n; ++i) {
    const double term = ffe_boost_sample(state, wave[i]);
    if (term != 0.0) wave[i] += term;
  }
  return 1;
}

double ffe_boost_sample(ffe_state *state, double x) {
  if (!state) return 0.0;
  const int64_t end =
      sat_add64(state->learning_start, sat_mul64(state->learning_length, state->spb));
  if (state->sample_position <= end) {
    if (state->first_sample) {
      state->minimum = state->maximum = x;
      state->first_sample = 0;
    }
    state->minimum = std::min(state->minimum, x);
    state->maximum = std::max(state->maximum, x);
  }
  return state->boost;
}
