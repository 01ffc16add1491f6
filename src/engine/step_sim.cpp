/*
 * Simulates a two-level driver through a channel by adding up shifted pieces of its step response.
 * Construction integrates the response samples once into the running sum step; each later call
 * walks the ring of level changes from newest to oldest and then may record a new one. Times must
 * not go backwards from call to call, since the walk takes ring order for time order and stops at
 * the first change that is old enough.
 */
#include "engine/step_sim.h"

#include <cmath>
#include <vector>

#include "numerics/tlmx.h"
#include "numerics/tlmx_interp.h"

namespace {

// count <= kStepSimMaxSamples (checked by the callers) fits the allocator's 32-bit count.
double *doubles(int64_t count) {
  return static_cast<double *>(mem_calloc(static_cast<int32_t>(count), sizeof(double)));
}

// The object over samples scaled by scale; steps of `step_sim_new`.
step_sim *build(const double *samples, int64_t count, double scale, int64_t initial_level,
                const double *ref) {
  if (!samples || count < 1 || count > kStepSimMaxSamples || !std::isfinite(scale)) return nullptr;
  // One non-finite sample would spread through the running sum into every later step value.
  for (int64_t i = 0; i < count; ++i)
    if (!std::isfinite(samples[i])) return nullptr;
  if (ref && !(std::isfinite(ref[0]) && std::isfinite(ref[1]))) return nullptr;
  auto *sim = static_cast<step_sim *>(mem_calloc(1, sizeof(step_sim)));
  if (!sim) return nullptr;
  // The destructor is set before the arrays are allocated, so a partial failure can release the
  // object; the zeroed record leaves the missing arrays NULL.
  obj_set_hooks(sim, step_sim_free);
  sim->n = count;
  sim->resp = doubles(count);
  sim->step = doubles(count);
  sim->edges =
      static_cast<step_sim_edge *>(mem_calloc(static_cast<int32_t>(count), sizeof(step_sim_edge)));
  if (ref) sim->ref = doubles(2);
  if (!sim->resp || !sim->step || !sim->edges || (ref && !sim->ref)) {
    obj_release(sim);
    return nullptr;
  }
  sim->base = 0;
  const double base_value = samples[sim->base];
  double sum = 0.0;
  for (int64_t i = 0; i < count; ++i) {
    sim->resp[i] = samples[i];
    // Samples 1, 3, 2 with scale 1 give the steps 0, 2, 3; step[0] is 0 because the base is sample
    // 0.
    sum += (samples[i] - base_value) * scale;
    sim->step[i] = sum;
  }
  sim->edges[0] = {0, initial_level};
  sim->edge_first = 0;
  sim->edge_count = 1;
  sim->level = initial_level;
  if (ref) {
    sim->ref[0] = ref[0];
    sim->ref[1] = ref[1];
    sim->offset = ref[0] * (sim->step[count - 1] - sim->step[0]);
  }
  return sim;
}

void record_edge(step_sim *sim, int64_t time, int64_t level) {
  if (sim->edge_count < sim->n) {
    int64_t at = sim->edge_first + sim->edge_count;
    if (at >= sim->n) at -= sim->n;
    sim->edges[at] = {time, level};
    ++sim->edge_count;
  } else {
    // Full: the newest overwrites the oldest, which lies a whole response back and no longer
    // changes any output.
    sim->edges[sim->edge_first] = {time, level};
    if (++sim->edge_first == sim->n) sim->edge_first = 0;
  }
  sim->level = level;
}

}  // namespace

step_sim *step_sim_new(const double *samples, int64_t count, int64_t initial_level,
                       const double *ref) {
  return build(samples, count, 1.0, initial_level, ref);
}

step_sim *step_sim_from_table(tlmx *table, double dt, int64_t initial_level, const double *ref,
                              double *final_step, int64_t *base) {
  if (!table || tlmx_cols(table) < 2 || !(dt > 0.0) || !std::isfinite(dt)) return nullptr;
  const int32_t rows = tlmx_rows(table);
  const double first = tlmx_get(table, 0, 0);
  const double last = tlmx_get(table, rows - 1, 0);
  const double span = last - first;
  const double points = span / dt;
  // The range is checked on the double, because casting a NaN or an oversized value to an integer
  // is undefined.
  if (!std::isfinite(points) || points < 1.0 || points > static_cast<double>(kStepSimMaxSamples))
    return nullptr;
  // A span of 10.7 dt gives 10 points spaced 1.07 dt apart; the table's last time is not itself
  // sampled.
  const auto m = static_cast<int64_t>(points);
  std::vector<double> samples(static_cast<size_t>(m));
  for (int64_t i = 0; i < m; ++i)
    samples[static_cast<size_t>(i)] =
        tlmx_interp_xy(table, first + static_cast<double>(i) * span / static_cast<double>(m), 0);
  step_sim *sim = build(samples.data(), m, dt, initial_level, ref);
  if (sim && final_step) *final_step = sim->step[m - 1];
  if (sim && base) *base = sim->base;
  return sim;
}

double step_sim_value(step_sim *sim, int64_t time, int64_t level) {
  if (!sim) return 0.0;
  const int64_t n = sim->n;
  const double *step = sim->step;
  const step_sim_edge *edges = sim->edges;
  // S(i): the step at i samples after a change, held at its final value after n - 1.
  auto S = [step, n](int64_t i) { return step[i <= 0 ? 0 : (i >= n ? n - 1 : i)]; };
  double sum = 0.0;
  int64_t at = sim->edge_first + sim->edge_count - 1;
  if (at >= n) at -= n;
  double newer = S(0);  // S(t - f.time) of the next newer change
  const int64_t horizon = time - n;
  for (int64_t k = 0; k < sim->edge_count; ++k) {
    const step_sim_edge &e = edges[at];
    const double here = S(time - e.time);
    // With steps 0, 2, 3, a rise at 0 and a fall at 2, time 3 gives S(3) - S(1) = 3 - 2 = 1. Two
    // successive non-zero levels cancel at their border, so they act as one high stretch.
    if (e.level != 0) sum += here - newer;
    // From this change back, S stays at its final value, so older differences are zero and the
    // walk can end.
    if (e.time < horizon) break;
    newer = here;
    at = at == 0 ? n - 1 : at - 1;
  }
  if (sim->ref) sum *= sim->ref[1] - sim->ref[0];
  const double out = sum + sim->offset;
  if (level != sim->level) record_edge(sim, time, level);
  return out;
}

void step_sim_free(void *rec) {
  auto *sim = static_cast<step_sim *>(rec);
  if (!sim) return;
  mem_free(sim->resp);
  mem_free(sim->step);
  mem_free(sim->edges);
  mem_free(sim->ref);
  mem_free(sim);
}
