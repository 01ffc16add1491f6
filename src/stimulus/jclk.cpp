/*
 * Computes timing jitter or noise at a time t and keeps a queue of clock edges with their
 * intervals. The setters fill in terms; jclk_raw adds the source part, filtered when a filter is
 * set, to the duty-cycle and random terms. jclk_delta turns that sum into a change or a plain
 * value by the absolute flag, and jclk_jitter_at adds the frequency offset. jclk_edge_at uses
 * jclk_delta to grow the queue one edge ahead, unless edges come from outside. Evaluations move
 * the toggle, the generators and prev, so their order and number matter.
 */
#include "stimulus/jclk.h"

#include <cmath>

#include "channel/filtsig.h"
#include "channel/fltspec.h"
#include "foundation/list.h"
#include "foundation/owned.h"
#include "foundation/rbmap.h"
#include "foundation/sat.h"
#include "numerics/rng.h"
#include "numerics/special.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_interp.h"
#include "numerics/xytbl.h"
#include "stateye/param_format.h"
#include "stateye/pdf_list.h"

namespace {

constexpr double kEdgeSpanPeriods = 10.5;

double pi() { return std::acos(-1.0); }

bool all_finite(double a, double b, double c) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c);
}

// The source part as the filter's signal.
double filter_source(void *item, double t) {
  // The filter is fed the source part alone; jclk_raw would evaluate the filter again from inside
  // itself.
  return jclk_source_value(static_cast<jclk *>(item), t);
}

// The check comes before any write, so a refused tone leaves the item unchanged. A negative f
// passes and makes jclk_source_value use the random sine instead of the tone.
int set_tone(jclk *item, double ampl, double f, double degrees) {
  if (!all_finite(ampl, f, degrees)) return 0;
  item->ampl = ampl;
  item->freq = f;
  item->phase = 2.0 * pi() * degrees / 360.0;
  item->tone = sine_source;
  return 1;
}

double table_value(tlmx *table, double t) {
  const int32_t rows = tlmx_rows(table);
  if (rows < 1) return 0.0;
  const double t0 = tlmx_get(table, 0, 0);
  const double t1 = tlmx_get(table, rows - 1, 0);
  // The table repeats with its own length; one that does not ascend is read as it stands.
  const double at = t1 > t0 ? t0 + std::fmod(t - t0, t1 - t0) : t;
  return tlmx_interp(table, at, 0, 1, 0, nullptr, nullptr);
}

xytbl_entry *entry_at_or_before(jclk *item, double t, rbnode **node) {
  *node = xytbl_find_real(item->edges, t);
  return *node ? xytbl_iter_data(node) : nullptr;
}

}  // namespace

jclk *jclk_new(double T, void *owner) {
  auto *item = static_cast<jclk *>(mem_calloc(1, sizeof(jclk)));
  if (!item) return nullptr;
  obj_set_hooks(item, jclk_free);
  obj_set_owner(item, owner);
  item->period = T;
  item->interval = T;
  item->span = kEdgeSpanPeriods;
  return item;
}

void jclk_free(void *rec) {
  auto *item = static_cast<jclk *>(rec);
  obj_release(item->table);
  obj_release(item->edges);
  obj_release(item->filter);
  mem_free(item->dcd);
  obj_release(item->rj);
  obj_release(item->rsine);
  mem_free(item);
}

// Half of the peak-to-peak value is the amplitude: T = 100 ps and a = 0.1 give 5 ps.
int jclk_set_sine_ui(jclk *item, double a, double f, double degrees) {
  if (!item) return 0;
  return set_tone(item, 0.5 * item->period * a, f, degrees);
}

int jclk_set_sine_ppm(jclk *item, double a, double f, double degrees) {
  if (!item) return 0;
  return set_tone(item, a * 1e-6 * 0.5 / f, f, degrees);
}

int jclk_set_sine_noise(jclk *item, double v, double f, double degrees) {
  if (!item || !set_tone(item, v, f, degrees)) return 0;
  // The flag covers the whole item: it also stops jclk_delta from differencing and jclk_rj_value
  // from scaling by the period.
  item->absolute = 1;
  return 1;
}

// A second call overwrites the pair but leaves dcd_toggle alone, so the alternation goes on from
// the sign that was due.
int jclk_set_dcd(jclk *item, double d) {
  if (!item || d == 0.0 || !std::isfinite(d)) return 0;
  if (!item->dcd) {
    item->dcd = static_cast<double *>(mem_calloc(2, sizeof(double)));
    if (!item->dcd) return 0;
  }
  item->dcd[0] = d;
  item->dcd[1] = -d;
  return 1;
}

int jclk_set_dcd_ui(jclk *item, double x) {
  if (!item || x == 0.0) return 0;
  return jclk_set_dcd(item, item->period * x);
}

int jclk_set_table(jclk *item, tlmx *matrix, int absolute) {
  if (!item) return 0;
  tlmx *table = flt_to_time(matrix);
  if (!table) return 0;
  obj_release(item->table);
  item->table = table;
  // The mode is written either way, so absolute = 0 turns a noise item back to relative, whereas
  // jclk_set_pdf can only switch absolute mode on.
  item->absolute = absolute ? 1 : 0;
  return 1;
}

int jclk_set_filter(jclk *item, tlmx *filter_table, double dt) {
  if (!item) return 0;
  filtsig *filter = filtsig_new(filter_table, filter_source, item, dt);
  if (!filter) return 0;
  obj_release(item->filter);
  item->filter = filter;
  return 1;
}

int jclk_set_pdf(jclk *item, tlmx *table, int32_t seed, int absolute) {
  if (!item) return 0;
  // The new generator is held locally until its distribution is attached, so a failure leaves the
  // old rj in place.
  obj_owned<rng> generator(rng_new_seed(seed));
  if (!generator || (table && !rng_set_cdf(generator.get(), table))) return 0;
  obj_release(item->rj);
  item->rj = generator.release();
  item->rj_draw = rng_uniform_sym;
  if (absolute > 0) item->absolute = 1;
  return 1;
}

int jclk_set_ami_rj(jclk *item, tnode *entry) {
  if (!item) return 0;
  obj_owned<tlmx> table(param_format_table(entry, 0));
  if (!table) return 0;
  return jclk_set_pdf(item, table.get(), 1, 0);
}

int jclk_set_pdf_node(jclk *item, tnode *entry, int absolute) {
  if (!item) return 0;
  obj_owned<list> pdfs(pdf_list_from_node(entry, 1));
  list_item *cursor = nullptr;
  // merged is borrowed from the list, so pdfs must outlive the jclk_set_pdf call that copies the
  // distribution.
  auto *merged = static_cast<tlmx *>(list_first(pdfs.get(), &cursor));
  if (!merged) return 0;
  return jclk_set_pdf(item, merged, 1, absolute);
}

int jclk_set_three_point(jclk *item, double x) {
  // Written as !(x > 0.0) so that NaN is refused along with zero and negative values.
  if (!item || !(x > 0.0) || !std::isfinite(x)) return 0;
  obj_owned<tlmx> table(tlmx_new_checked(3, 2, 0, nullptr, kTlmxMaxElements));
  if (!table) return 0;
  const double points[3] = {-x, 0.0, x};
  for (int32_t row = 0; row < 3; ++row) {
    tlmx_set(table.get(), row, 0, points[row]);
    tlmx_set(table.get(), row, 1, 1.0 / 3.0);
  }
  return jclk_set_pdf(item, table.get(), 0, 0);
}

int jclk_set_freq_offset(jclk *item, double df) {
  if (!item) return 0;
  const double T = item->period;
  // T = 100 ps and df = 1 MHz give about -0.01 ps: a higher frequency shortens the period. df =
  // -1/T makes the divisor zero, which the check below refuses.
  const double offset = -T * T * df / (1.0 + T * df);
  if (!std::isfinite(offset)) return 0;
  item->offset = offset;
  return 1;
}

double jclk_jitter_at(jclk *item, double t) {
  if (!item) return 0.0;
  return jclk_delta(item, t) + item->offset;
}

// In relative mode raw values 3, 5, 0, 4 return 3, 2, 0, -1, whose sum is the latest displacement,
// 4. The zero leaves prev at 5; storing it would break that sum.
double jclk_delta(jclk *item, double t) {
  if (!item) return 0.0;
  const double raw = jclk_raw(item, t);
  if (raw == 0.0) return 0.0;
  double result = raw;
  if (item->started && !item->absolute) result = raw - item->prev;
  item->started = 1;
  item->prev = raw;
  return result;
}

// A call uses up one duty-cycle sign and one random draw when those terms are set, so asking twice
// for the same t can give two different values.
double jclk_raw(jclk *item, double t) {
  if (!item) return 0.0;
  const double source = item->filter ? filtsig_value(item->filter, t) : jclk_source_value(item, t);
  return source + jclk_dcd_value(item) + jclk_rj_value(item);
}

double jclk_source_value(jclk *item, double t) {
  if (!item) return 0.0;
  double value = item->table ? table_value(item->table, t) : 0.0;
  if (item->freq < 0.0) {
    if (!item->rsine) {
      item->rsine = rng_new_seed(1);
      item->rsine_draw = rng_uniform_sym;
    }
    // The sine of a uniform draw over a quarter turn either way spreads like a sine sampled at
    // random phases, within plus or minus ampl. If the generator could not be made, the term is
    // left out and the next call tries again.
    if (item->rsine) value += item->ampl * std::sin(pi() / 2.0 * item->rsine_draw(item->rsine));
  } else if (item->tone) {
    value += item->ampl * item->tone(item->freq, t, item->phase);
  }
  return value;
}

// With no other term, relative mode turns the raw +d, -d, +d into changes of +d, -2d, +2d.
double jclk_dcd_value(jclk *item) {
  if (!item || !item->dcd) return 0.0;
  const double value = item->dcd[item->dcd_toggle ? 1 : 0];
  item->dcd_toggle = item->dcd_toggle ? 0 : 1;
  return value;
}

double jclk_rj_value(jclk *item) {
  if (!item || !item->rj || !item->rj_draw) return 0.0;
  const double draw = item->rj_draw(item->rj);
  // Relative draws are in periods: 0.01 at T = 100 ps becomes 1 ps.
  return item->absolute ? draw : draw * item->period;
}

int jclk_push_edge(jclk *item, double edge_time, double interval, int trim) {
  if (!item) return 0;
  xytbl *edges = xytbl_insert_real(item->edges, edge_time, interval);
  if (!edges) return 0;
  // The insert may have created the queue, so its result has to be stored before anything else
  // uses edges.
  item->edges = edges;
  if (trim) xytbl_trim_first(edges, edge_time - item->span * item->period);
  item->edge_count = sat_add64(item->edge_count, 1);
  return 1;
}

// With T = 100 and an empty queue, a call at t = 0 queues (0, 100), then a jitter change of 3
// makes the running interval 103 and queues (100, 103); it returns 100. A repeated call at 0 finds
// a later edge and adds nothing, so the jitter state advances once per new edge, not once per
// call.
double jclk_edge_at(jclk *item, double t, double *edge_time_out) {
  if (!item) return -1.0;
  if (xytbl_count(item->edges) == 0 && !jclk_push_edge(item, t, item->period, 0)) return -1.0;
  rbnode *node = nullptr;
  xytbl_entry *entry = entry_at_or_before(item, t, &node);
  if (!entry) return -1.0;
  const double time = xytbl_entry_x_re(entry);
  const double interval = xytbl_entry_y_re(entry);
  if (edge_time_out) *edge_time_out = time;
  if (item->external) {
    // The walk uses a copy of the node and removes at most one edge per call: with edges at 0, 100
    // and 200 and t = 250, the edge at 0 goes and the one at 100 stays.
    rbnode *cursor = node;
    xytbl_prev(&cursor);
    if (xytbl_entry *older = xytbl_prev(&cursor)) xytbl_remove(item->edges, older);
  } else if (!rbnode_next(node)) {
    item->interval += jclk_delta(item, time + item->period);
    jclk_push_edge(item, time + interval, item->interval, 1);
  }
  return interval;
}

int jclk_edge_external(jclk *item, double t) {
  if (!item) return -1;
  item->external = 1;
  if (xytbl_count(item->edges) > 0) {
    rbnode *node = nullptr;
    xytbl_entry *entry = entry_at_or_before(item, t, &node);
    if (!entry) return -1;
    // The queued edge learns how long its interval turned out; its time stays its key.
    const double time = xytbl_entry_x_re(entry);
    // An insert at a time already queued keeps the old entry, so the removal must come first. With
    // (0, 100) queued, an edge at 104 makes it (0, 104) and then queues (104, T).
    xytbl_remove(item->edges, entry);
    xytbl_insert_real(item->edges, time, t - time);
  }
  return jclk_push_edge(item, t, item->period, 0) ? 1 : -1;
}

// Unlike jclk_edge_external, this leaves the earlier entry alone and gives the measured distance
// to the new edge: after an edge at 0, t = 104 without an interval queues (104, 104). A given
// interval still needs an edge at or before t once the queue holds any.
int jclk_edge_external_interval(jclk *item, double t, const double *interval) {
  if (!item) return -1;
  item->external = 1;
  double value = interval ? *interval : item->period;
  if (xytbl_count(item->edges) > 0) {
    rbnode *node = nullptr;
    xytbl_entry *entry = entry_at_or_before(item, t, &node);
    if (!entry) return -1;
    if (!interval) value = t - xytbl_entry_x_re(entry);
  }
  return jclk_push_edge(item, t, value, 0) ? 1 : -1;
}

// The edge keeps its time; the longer interval moves the edge that jclk_edge_at later derives from
// it. (100, 103) with d = 2 becomes (100, 105), so the next edge falls at 205. The running
// interval of the item is not touched, so the shift does not carry into later intervals.
int jclk_shift_edge(jclk *item, double t, double d) {
  if (!item) return 0;
  rbnode *node = nullptr;
  if (!entry_at_or_before(item, t, &node)) return 0;
  xytbl_entry *after = xytbl_next(&node);
  if (!after) return 0;
  const double time = xytbl_entry_x_re(after);
  const double interval = xytbl_entry_y_re(after) + d;
  xytbl_remove(item->edges, after);
  return xytbl_insert_real(item->edges, time, interval) ? 1 : 0;
}
