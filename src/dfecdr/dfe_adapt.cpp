#include "dfecdr/dfe_adapt.h"

#include <cmath>
#include <cstring>

#include "dfecdr/arr.h"
#include "dfecdr/dfe_step.h"
#include "foundation/sat.h"

namespace {

enum Voter : int32_t { kData = 0, kEdge = 1, kPrecursor = 2 };

int32_t sign_of(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// a is a multiple of n (0 being the only multiple of 0).
bool multiple_of(int64_t a, int32_t n) { return n == 0 ? a == 0 : a % n == 0; }

// |c|^power, exact for the common power 1.
double error_power(double c, double power) {
  const double m = std::fabs(c);
  return power == 1 ? m : std::pow(m, power);
}

bool adapt_delay_runs(const dfe_state *dfe) {
  return dfe->adapt_delay > 0 && dfe->res > 0 && dfe->step_count / dfe->res < dfe->adapt_delay;
}

arr *ensure(arr **slot, int32_t rows, int32_t cols) {
  if (*slot == nullptr) *slot = arr_new(rows, cols);
  return *slot;
}

arr *voter_of(dfe_state *dfe, int32_t voter) { return voter == kData ? dfe->data_voter : dfe->edge_voter; }

// Sub-votes per vote of a voter (1 without votercnt) and its update period (0 without update_freq).
int32_t subvotes(const dfe_state *dfe, int32_t voter) {
  return dfe->votercnt != nullptr ? arr_get_int(dfe->votercnt, voter, 0) : 1;
}
int32_t period(const dfe_state *dfe, int32_t voter) {
  return dfe->update_freq != nullptr ? arr_get_int(dfe->update_freq, voter, 0) : 0;
}

// Agreeing and disagreeing sub-votes of one tap. Without votercnt each is a single bit and the
// first sub-vote that sets either ends the count.
struct Tally {
  int32_t agree = 0;
  int32_t disagree = 0;
  bool counting;  // votercnt exists

  // Returns false when the count is complete.
  bool add(bool a, bool d) {
    if (counting) {
      agree += a ? 1 : 0;
      disagree += d ? 1 : 0;
      return true;
    }
    agree = (agree != 0 || a) ? 1 : 0;
    disagree = (disagree != 0 || d) ? 1 : 0;
    return agree == 0 && disagree == 0;
  }
  int32_t balance() const { return agree - disagree; }
};

// Accumulates one tap's vote into its voter row: integrating voters sum the signs; the others
// follow accum_mode, starting afresh once the tap has fired.
void voter_update(dfe_state *dfe, arr *voter, int32_t tap, const Tally &t) {
  const int32_t v = sign_of(t.balance());
  if (dfe->integ_voter) {
    arr_add(voter, tap, 0, v);
    return;
  }
  const bool fired = arr_get(voter, tap, 1) != 0;
  double value;
  if (dfe->accum_mode == 1) value = fired ? t.balance() : arr_get(voter, tap, 0) + t.balance();
  else if (dfe->accum_mode == 2) value = fired ? v : arr_get(voter, tap, 0) + v;
  else value = v;
  arr_set(voter, tap, 0, value);
  if (fired) arr_set(voter, tap, 1, 0);
}

// Per-tap weight of an update: 1 - weight_i (centre) or weight_i (edge) with per-tap edge
// weights, else the scalar one.
double tap_weight(const dfe_state *dfe, int32_t tap, bool edge, double scalar) {
  if (dfe->edgeadaptweights == nullptr) return scalar;
  const double w = arr_get(dfe->edgeadaptweights, tap, 0);
  return edge ? w : 1 - w;
}

// Voter step mode: each tap whose voter fires moves by its fixed step.
void voter_steps(dfe_state *dfe, int32_t voter, bool edge, double scalar) {
  if (!(dfe->ndfe > 0 && dfe->ndfe < dfe->ui_count)) return;
  for (int32_t i = 0; i < dfe->ndfe; ++i) {
    const double b = tap_weight(dfe, i, edge, scalar);
    if (!(b > 0)) continue;
    const int32_t s = dfe_tap_vote(dfe, i, voter);
    if (s != 0) dfe->taps[i] = dfe_limit_tap(dfe, dfe->taps[i] - arr_get(dfe->tapsdv, i, 0) * dfe->mu * s * b, i);
  }
}

}  // namespace

void dfe_vote_data(dfe_state *dfe) {
  if (dfe == nullptr || dfe->samples == nullptr) return;
  if (ensure(&dfe->data_voter, dfe->ndfe, 2) == nullptr || ensure(&dfe->data_capture, dfe->ndfe, 1) == nullptr) return;
  arr *s = dfe->samples;
  const int32_t n = subvotes(dfe, kData);
  const int32_t p = period(dfe, kData);
  for (int32_t i = 0; i < dfe->ndfe; ++i) {
    Tally t{0, 0, dfe->votercnt != nullptr};
    for (int32_t j = 0; j < n; ++j) {
      const double err = arr_get(s, j, 0) - arr_get(s, j, 1);
      const double x = arr_get(s, i + j + 1, 0);
      const bool differ = (err > 0) != (x > 0);
      const bool counts = dfe->usetaplms != 2 || arr_get(s, j, 0) > 0;
      const bool more = !counts || t.add(!differ, differ);
      if (j == 0) arr_set(dfe->data_capture, i, 0, t.balance());
      if (!more) break;
    }
    if (p != 0 && !multiple_of(dfe->ui_count, n)) continue;
    voter_update(dfe, dfe->data_voter, i, t);
  }
  arr_set(dfe->vote_steps, kData, 0, static_cast<double>(dfe->step_count));
}

void dfe_vote_edge(dfe_state *dfe) {
  if (dfe == nullptr || dfe->decisions == nullptr || dfe->edges == nullptr) return;
  if (dfe_edge_error(dfe, 0) == 0) return;  // no usable edge at the newest tick
  if (ensure(&dfe->edge_voter, dfe->ndfe, 2) == nullptr || ensure(&dfe->edge_capture, dfe->ndfe, 1) == nullptr) return;
  arr *dec = dfe->decisions;
  const int32_t n = subvotes(dfe, kEdge);
  const int32_t p = period(dfe, kEdge);
  for (int32_t i = 0; i < dfe->ndfe; ++i) {
    const int32_t off = dfe->tap_delay != nullptr && sat_i32(arr_get(dfe->tap_delay, i, 0)) >= 1 ? 2 : 1;
    Tally t{0, 0, dfe->votercnt != nullptr};
    for (int32_t j = 0; j < n; ++j) {
      const double e = dfe_edge_error(dfe, j);
      bool more = true;
      if (e != 0) {
        const double x = arr_get(dec, off + j + i, 0);
        const bool same = (x > 0 && e >= 0) || (x <= 0 && e < 0);
        if (dfe->usetaplms != 2 || arr_get(dec, j, 0) > 0) more = t.add(!same, same);
      }
      if (j == 0) arr_set(dfe->edge_capture, i, 0, t.balance());
      if (!more) break;
    }
    if (p != 0 && !multiple_of(dfe->ui_count, n)) continue;
    voter_update(dfe, dfe->edge_voter, i, t);
    arr_set(dfe->vote_steps, kEdge, 0, static_cast<double>(dfe->step_count));
  }
}

void dfe_vote_precursor(dfe_state *dfe) {
  if (dfe == nullptr || dfe->samples == nullptr) return;
  if (ensure(&dfe->precursor_capture, dfe->precursor_taps, 1) == nullptr) return;
  arr *s = dfe->samples;
  const double a = arr_get(s, 0, 0);
  for (int32_t i = 0; i < dfe->precursor_taps; ++i) {
    int32_t agree = 0, disagree = 0;
    for (int32_t b = i + 1; b <= i + dfe->precursor_span; ++b) {
      const double err = arr_get(s, b, 0) - arr_get(s, b, 1);
      if (a > 0) (err > 0 ? agree : disagree) += 1;
      else if (dfe->usetaplms != 2) (err <= 0 ? agree : disagree) += 1;
    }
    arr_set(dfe->precursor_capture, i, 0, sign_of(agree - disagree));
  }
  arr_set(dfe->vote_steps, kPrecursor, 0, static_cast<double>(dfe->step_count));
}

int dfe_update_gate(dfe_state *dfe, int32_t voter) {
  if (dfe == nullptr) return 0;
  if (dfe->update_freq == nullptr || dfe->integ_voter) return 1;
  const int32_t p = period(dfe, voter);
  if (p != 0 && !multiple_of(dfe->ui_count, p)) return 0;
  if (arr *v = voter_of(dfe, voter))
    for (int32_t row = arr_row_lo(v); row <= arr_row_hi(v); ++row) arr_set(v, row, 1, 1);
  return 1;
}

int32_t dfe_tap_vote(dfe_state *dfe, int32_t tap, int32_t voter) {
  if (dfe == nullptr) return 0;
  if (dfe->integ_voter) return dfe_vote_fire(dfe, tap, voter);
  return sign_of(std::trunc(arr_get(voter_of(dfe, voter), tap, 0)));
}

int32_t dfe_vote_fire(dfe_state *dfe, int32_t tap, int32_t voter) {
  if (dfe == nullptr || !dfe->integ_voter) return 0;
  arr *v = voter_of(dfe, voter);
  const double c = std::trunc(arr_get(v, tap, 0));
  const int32_t threshold = dfe->update_freq != nullptr ? arr_get_int(dfe->update_freq, voter, 1) : 0;
  if (std::fabs(c) < threshold) return 0;
  arr_set(v, tap, 0, 0);
  return sign_of(c);
}

void dfe_lms_centre(dfe_state *dfe) {
  if (dfe == nullptr || dfe->taps == nullptr || dfe->dfein_fixed || adapt_delay_runs(dfe)) return;
  const double scalar = dfe->edgeandcenteradapt ? 1.0 : 1 - dfe->edgeadapt;
  if (dfe->edgeadaptweights == nullptr && !(scalar > 0)) return;
  if (!dfe_update_gate(dfe, kData)) return;
  const double c = dfe_centre_error(dfe, nullptr, 0);
  dfe->centre_error = c;
  if (dfe->tapsdv != nullptr && dfe->samples != nullptr && dfe->usetaplms) {
    voter_steps(dfe, kData, false, scalar);
    return;
  }
  const double m = dfe->useerrorsign ? 1.0 : error_power(c, dfe->errorpow);
  const double sigma = c > 0 ? 1.0 : -1.0;
  for (int32_t i = 0; i < dfe->ndfe; ++i) {
    const double b = tap_weight(dfe, i, false, scalar);
    if (!(b > 0)) continue;
    double f;
    if (dfe->usevc) f = sigma * dfe->mu * m * b * arr_get(dfe->samples, i, 0);
    else if (dfe->data_voter != nullptr && dfe->usetaplms) f = b * dfe->mu * dfe_tap_vote(dfe, i, kData);
    else f = arr_get(dfe->decisions, i + 1, 0) * sigma * dfe->mu * m * b;
    if (dfe->tapsdv != nullptr) f = (f <= 0 ? -1.0 : 1.0) * dfe->mu * arr_get(dfe->tapsdv, i, 0);
    if (dfe->truesigntapcntrl && ensure(&dfe->data_voter, dfe->ndfe, 2) != nullptr)
      arr_set(dfe->data_voter, i, 0, f < 0 ? -1.0 : 1.0);
    dfe->taps[i] = dfe_limit_tap(dfe, dfe->taps[i] - f, i);
  }
}

void dfe_lms_edge(dfe_state *dfe) {
  if (dfe == nullptr || dfe->taps == nullptr || dfe->dfein_fixed || dfe->mid == nullptr) return;
  const double scalar = dfe->edgeandcenteradapt ? 1.0 : dfe->edgeadapt;
  if (dfe->edgeadaptweights == nullptr && !(scalar > 0)) return;
  if (dfe->ndfe <= 0 || adapt_delay_runs(dfe) || !dfe_update_gate(dfe, kEdge)) return;
  if (dfe->tapsdv != nullptr && dfe->edges != nullptr && dfe->decisions != nullptr && dfe->usetaplms) {
    voter_steps(dfe, kEdge, true, scalar);
    return;
  }
  const double c = dfe_edge_error_latest(dfe);
  if (c == 0) return;
  const double m = dfe->useerrorsign ? 1.0 : error_power(c, dfe->errorpow);
  const double sigma = c < 0 ? -1.0 : 1.0;
  for (int32_t i = 0; i < dfe->ndfe; ++i) {
    const double a = tap_weight(dfe, i, true, scalar);
    if (!(a > 0)) continue;
    double g;
    if (dfe->edge_voter != nullptr && dfe->usetaplms) g = dfe->mu * a * dfe_tap_vote(dfe, i, kEdge);
    else g = dfe->mu * m * sigma * a * arr_get(dfe->decisions, i + 1, 0);
    dfe->taps[i] = dfe_limit_tap(dfe, dfe->taps[i] - g, i);
  }
}

double dfe_limit_tap(const dfe_state *dfe, double weight, int32_t tap) {
  if (dfe == nullptr || dfe->limits == nullptr || tap < 0 || tap >= dfe->nlimits) return weight;
  const double s = dfe_tap_scale(dfe);
  if (s < 0) return weight;
  const double limit = dfe->limits[tap];
  if (limit >= 0) {
    if (limit < std::fabs(s * weight)) return weight < 0 ? -limit / s : limit / s;
    return weight;
  }
  // A negative limit: the tap may only be negative, down to the limit.
  if (weight > 0) return 0.0;
  if (weight < limit / s) return limit / s;
  return weight;
}

void dfe_adapt_drelan2(dfe_state *dfe, double x) {
  if (dfe == nullptr || dfe->taps == nullptr || dfe->dec_line == nullptr) return;
  double *w = dfe->taps;
  const double *decision = dfe->dec_line;
  const bool delayed = adapt_delay_runs(dfe);
  const double centre = dfe->centre_sample;

  const double a_centre = dfe->edgeandcenteradapt ? 1.0 : 1 - dfe->edgeadapt;
  if (!dfe->dfein_fixed && !delayed && a_centre > 0) {
    const double target = dfe->dvtarget > 0 ? dfe->dvtarget / dfe->half : 1.0;
    const double c = centre - (centre < 0 ? -1.0 : 1.0) * target;
    const double step = dfe->mu * (c > 0 ? 1.0 : -1.0) * error_power(c, dfe->errorpow) * a_centre;
    for (int32_t i = 0; i < dfe->ndfe; ++i) w[i] = dfe_limit_tap(dfe, w[i] - step * decision[i], i);
  }

  const double a_edge = dfe->edgeandcenteradapt ? 1.0 : dfe->edgeadapt;
  const bool transition = !((centre >= 0 ? 1.0 : -1.0) * decision[0] > 0);
  if (!dfe->dfein_fixed && dfe->mid != nullptr && a_edge > 0 && dfe->ndfe > 0 && !delayed && transition) {
    const double e = (x - *dfe->mid) / dfe->half;
    const double step = dfe->mu * error_power(e, dfe->errorpow) * (e < 0 ? -1.0 : 1.0) * a_edge;
    for (int32_t i = 0; i < dfe->ndfe; ++i) w[i] = dfe_limit_tap(dfe, w[i] + step * decision[i], i);
  }

  // The decision of the UI that has just ended becomes the newest.
  const int32_t slots = dfe->ndfe > 0 ? dfe->ndfe : 1;
  std::memmove(dfe->dec_line + 1, dfe->dec_line, static_cast<size_t>(slots - 1) * sizeof(double));
  double newest = centre >= 0 ? 1.0 : -1.0;
  if (dfe->dfe_sens > 0 && dfe->dfe_sens / dfe->half > std::fabs(centre)) newest = 0.0;
  dfe->dec_line[0] = newest;
}
