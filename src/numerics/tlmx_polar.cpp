/*
 * Converts matrices between complex, polar and flat real layouts, and resamples spectra on top of
 * those conversions. A polar matrix is a complex one whose re holds the magnitude and im the
 * phase. A real table holds (re, im) column pairs, and an odd column count means that column 0 is
 * an axis such as the frequency. The resamplers turn such a table into polar form, unwrap the
 * phases, interpolate magnitude and phase, and go back to (re, im) pairs. Allocation failures
 * travel along these chains as NULL, and intermediates are released or handed to the caller at the
 * end.
 */
#include "numerics/tlmx_polar.h"

#include <cmath>

#include "foundation/gerror.h"
#include "numerics/tlmx_build_impl.h"
#include "numerics/tlmx_interp.h"

namespace {

using tlmx_build::element;
using tlmx_build::new_dense;

// The one source name under which all splits and joins file their allocation failures.
constexpr char kSplitSource[] = "tlmx_mx2mxreal";

void put(tlmx *m, int32_t row, int32_t col, double re, double im) {
  cplx value{re, im};
  tlmx_set_c(m, row, col, &value);
}

// A split or join result: NULL is filed in the process-wide message table.
tlmx *reported(tlmx *m) {
  if (!m) gerror_add(kSplitSource, "ABORT", " Unable to allocate memory");
  return m;
}

// First column of the (re, im) pair of signal k in an RI table with or without axis.
int32_t pair_column(bool axis, int32_t k) { return axis ? 2 * k - 1 : 2 * k; }

// The spectrum checks shared by both resamplers.
bool spectrum_ok(const tlmx *s, int64_t count) {
  // The odd column count means one frequency column plus whole pairs, and it also keeps the
  // divisor below from being 0. Two points are the minimum because the grid step divides by count
  // - 1. The size limit is tested by division, so that a huge count cannot overflow a product.
  return s && !s->is_complex && s->cols % 2 == 1 && count > 1 &&
         count <= kTlmxGridMaxElems / s->cols;
}

// The spectrum in polar form with its phases unwrapped from column 1 on.
tlmx *unwrapped_polar(tlmx *s) {
  tlmx *polar = tlmx_ri_pairs_to_polar(s);
  // Column 0 carries the frequency and not a phase, so unwrapping starts at column 1. A NULL from
  // the conversion passes through, since unwrapping ignores it.
  tlmx_unwrap_phase(polar, 1);
  return polar;
}

// Hands m to *out when the result exists and the caller asked for it; releases it otherwise.
void hand_over(tlmx *m, tlmx **out, const tlmx *result) {
  // Without a result the caller's pointer is not written, so it keeps the NULL that clear_outs
  // stored at the start.
  if (result && out) {
    *out = m;
  } else {
    obj_release(m);
  }
}

void clear_outs(tlmx **a, tlmx **b) {
  if (a) *a = nullptr;
  if (b) *b = nullptr;
}

// Rewrites pair (row, col) with magnitude and its own angle.
void set_magnitude(tlmx *m, int32_t row, int32_t col, double magnitude) {
  cplx pair{tlmx_get(m, row, col), tlmx_get(m, row, col + 1)};
  // The angle must be taken before the first write, because both parts of the pair are replaced.
  double angle = cplx_arg(&pair);
  tlmx_set(m, row, col, magnitude * std::cos(angle));
  tlmx_set(m, row, col + 1, magnitude * std::sin(angle));
}

double pair_magnitude(tlmx *m, int32_t row, int32_t col) {
  cplx pair{tlmx_get(m, row, col), tlmx_get(m, row, col + 1)};
  return cplx_abs(&pair);
}

// Every grid row after the first one at or above the last input frequency takes that row's
// magnitude, signal by signal.
void hold_beyond(tlmx *o, double last_frequency) {
  // With grid 0, 10, 20, 30, 40 and last frequency 20, the search gives row 2, whose magnitude is
  // held in rows 3 and 4. With 25 it also gives row 2, the step below moves to row 3, and only row
  // 4 changes. A last frequency beyond the grid ends on the last row, so nothing changes.
  int32_t d = tlmx_bsearch(o, 0, last_frequency);
  if (last_frequency > tlmx_get(o, d, 0)) ++d;
  for (int32_t col = 1; col + 1 < o->cols; col += 2) {
    double held = pair_magnitude(o, d, col);
    for (int32_t j = d + 1; j < o->rows; ++j) set_magnitude(o, j, col, held);
  }
}

// Magnitudes above the cap are cut to it in the grid rows after the first one above the last
// input frequency.
void cap_beyond(tlmx *o, double last_frequency, double cap) {
  int32_t d = tlmx_bsearch(o, 0, last_frequency);
  // Here >= also steps past a grid row equal to the last frequency, unlike hold_beyond. With grid
  // 0, 10, 20, 30, 40 and last frequency 20, d becomes 3 and only row 4 can be cut.
  if (last_frequency >= tlmx_get(o, d, 0)) ++d;
  for (int32_t col = 1; col + 1 < o->cols; col += 2)
    for (int32_t j = d + 1; j < o->rows; ++j)
      if (pair_magnitude(o, j, col) > cap) set_magnitude(o, j, col, cap);
}

}  // namespace

// --- phase ---

int tlmx_unwrap_phase_thr(tlmx *m, double threshold, int32_t first) {
  if (!m || !m->is_complex) return 0;
  const double turn = 2.0 * std::acos(-1.0);
  for (int32_t col = first < 0 ? 0 : first; col < m->cols; ++col) {
    // Whole turns to add to the rows still to be stored; each column starts again from 0.
    int64_t turns = 0;
    // Row i - 1 is stored only after row i was read, so both angles compared are raw.
    cplx prev = element(m, 0, col);
    for (int32_t i = 1; i < m->rows; ++i) {
      cplx next = element(m, i, col);
      // Row i - 1 gets the turn count from before the jump to row i is judged, as that jump
      // concerns only row i and later rows.
      put(m, i - 1, col, prev.re, prev.im + turn * static_cast<double>(turns));
      // A step changes the count by at most one, which suffices for raw angles lying within a
      // single turn. Raw phases 3.0 and -3.0 differ by 6.0, more than pi, so one turn is added and
      // the second becomes about 3.283.
      if (std::fabs(next.im - prev.im) > threshold) {
        if (prev.im > next.im) ++turns;
        if (prev.im < next.im) --turns;
      }
      prev = next;
    }
    // The loop stores one row behind its reading, so the last row is written here.
    put(m, m->rows - 1, col, prev.re, prev.im + turn * static_cast<double>(turns));
  }
  return 1;
}

// A threshold of pi takes a jump of more than half a turn for a wrap.
int tlmx_unwrap_phase(tlmx *m, int32_t first) {
  return tlmx_unwrap_phase_thr(m, std::acos(-1.0), first);
}

void tlmx_polar_inplace(tlmx *m) {
  if (!m) return;
  for (int32_t col = 0; col < m->cols; ++col) {
    for (int32_t row = 0; row < m->rows; ++row) {
      // Both parts are read together before the write, since the magnitude replaces the re that
      // the angle still needs.
      cplx value = element(m, row, col);
      put(m, row, col, cplx_abs(&value), cplx_arg(&value));
    }
  }
}

// --- shapes ---

tlmx *tlmx_polar_to_ri(tlmx *m, int axis) {
  if (!m) return nullptr;
  // A real m is taken as a table already holding (magnitude, phase) pairs; they are only packed
  // into complex elements, not converted to polar. This temporary is released at the end, while a
  // complex m is read directly.
  tlmx *pairs = m->is_complex ? nullptr : tlmx_ri_to_complex(m);
  tlmx *p = m->is_complex ? m : pairs;
  if (!p) return nullptr;
  // Computed in 64 bits because doubling a 32-bit column count could overflow.
  int64_t cols = 2 * int64_t{p->cols} - (axis ? 1 : 0);
  tlmx *ri = new_dense(p->rows, cols, 0, nullptr);
  for (int32_t k = 0; ri && k < p->cols; ++k) {
    for (int32_t row = 0; row < p->rows; ++row) {
      cplx value = element(p, row, k);
      if (axis && k == 0) {
        tlmx_set(ri, row, 0, value.re);
        continue;
      }
      int32_t col = pair_column(axis, k);
      tlmx_set(ri, row, col, value.re * std::cos(value.im));
      tlmx_set(ri, row, col + 1, value.re * std::sin(value.im));
    }
  }
  obj_release(pairs);
  return ri;
}

// The parity of the column count alone decides the layout: 5 columns give an axis and two pairs,
// so 3 complex columns, while 4 columns give 2 without an axis. The axis gets imaginary part 0.
tlmx *tlmx_ri_to_complex(tlmx *m) {
  if (!m) return nullptr;
  bool axis = m->cols % 2 == 1;
  tlmx *c = new_dense(m->rows, (m->cols + 1) / 2, 1, nullptr);
  for (int32_t k = 0; c && k < c->cols; ++k) {
    for (int32_t row = 0; row < m->rows; ++row) {
      if (axis && k == 0) {
        put(c, row, 0, tlmx_get(m, row, 0), 0.0);
        continue;
      }
      int32_t col = pair_column(axis, k);
      put(c, row, k, tlmx_get(m, row, col), tlmx_get(m, row, col + 1));
    }
  }
  return c;
}

tlmx *tlmx_complex_to_ri(tlmx *m) { return tlmx_complex_to_ri_axis(m, 0); }

tlmx *tlmx_complex_to_ri_axis(tlmx *m, int axis) {
  if (!m) return nullptr;
  // A real matrix is copied as it stands, whatever axis asks.
  if (!m->is_complex) return tlmx_copy(m);
  if (axis) return tlmx_c_to_ri_cols(m);
  tlmx *ri = new_dense(m->rows, 2 * int64_t{m->cols}, 0, nullptr);
  for (int32_t k = 0; ri && k < m->cols; ++k) {
    for (int32_t row = 0; row < m->rows; ++row) {
      cplx value = element(m, row, k);
      tlmx_set(ri, row, 2 * k, value.re);
      tlmx_set(ri, row, 2 * k + 1, value.im);
    }
  }
  return ri;
}

// Column 0 keeps only its real part, so 3 complex columns become 5 real ones. On a polar matrix
// the pairs come out as (magnitude, phase), which is how tlmx_resample_spectrum builds its
// interpolation table.
tlmx *tlmx_c_to_ri_cols(tlmx *m) {
  if (!m) return nullptr;
  tlmx *ri = new_dense(m->rows, 2 * int64_t{m->cols} - 1, 0, nullptr);
  for (int32_t k = 0; ri && k < m->cols; ++k) {
    for (int32_t row = 0; row < m->rows; ++row) {
      cplx value = element(m, row, k);
      if (k == 0) {
        tlmx_set(ri, row, 0, value.re);
        continue;
      }
      tlmx_set(ri, row, 2 * k - 1, value.re);
      tlmx_set(ri, row, 2 * k, value.im);
    }
  }
  return ri;
}

tlmx *tlmx_ri_pairs_to_polar(tlmx *m) {
  tlmx *polar = tlmx_ri_to_complex(m);
  tlmx_polar_inplace(polar);
  return polar;
}

tlmx *tlmx_alt_cols(tlmx *m, int odd) {
  if (!m) return nullptr;
  // Once a complex m is split into pairs, its even columns are the real parts and its odd columns
  // the imaginary parts.
  tlmx *split = m->is_complex ? tlmx_complex_to_ri(m) : nullptr;
  tlmx *source = m->is_complex ? split : m;
  if (!source) return nullptr;
  int32_t start = odd ? 1 : 0;
  // Rounds up from the start column: 5 columns give 3 even ones (0, 2, 4) or 2 odd ones (1, 3). A
  // single column has no odd one, and the result is then NULL.
  int32_t count = (source->cols - start + 1) / 2;
  tlmx *result = count > 0 ? new_dense(source->rows, count, 0, nullptr) : nullptr;
  for (int32_t j = 0; result && j < count; ++j)
    for (int32_t row = 0; row < source->rows; ++row)
      tlmx_set(result, row, j, tlmx_get(source, row, start + 2 * j));
  obj_release(split);
  return result;
}

// --- splits and joins ---

namespace {

// The two component matrices of a complex m: first(value) into the first, owned by m's owner,
// second(value) into the second when second_out asks for it.
template <class First, class Second>
tlmx *split(tlmx *m, tlmx **second_out, First first, Second second) {
  // Cleared before any return, so the caller never reads a stale pointer after a failure or for a
  // real m.
  if (second_out) *second_out = nullptr;
  if (!m) return nullptr;
  // A real m comes back as a plain copy with neither component function applied: through
  // tlmx_mx2mxreal, -3 stays -3 and there is no phase matrix.
  if (!m->is_complex) return reported(tlmx_copy(m));
  tlmx *a = reported(new_dense(m->rows, m->cols, 0, obj_owner(m)));
  if (!a) return nullptr;
  tlmx *b = nullptr;
  // If the second matrix cannot be had, the first is given up too, so the caller gets both or
  // neither.
  if (second_out && !(b = reported(new_dense(m->rows, m->cols, 0, nullptr)))) {
    obj_release(a);
    return nullptr;
  }
  for (int32_t col = 0; col < m->cols; ++col) {
    for (int32_t row = 0; row < m->rows; ++row) {
      cplx value = element(m, row, col);
      tlmx_set(a, row, col, first(value));
      if (b) tlmx_set(b, row, col, second(value));
    }
  }
  if (second_out) *second_out = b;
  return a;
}

// The complex matrix of the real parts of a and b (b NULL reads 0), element make(x, y).
template <class Make>
tlmx *join(tlmx *a, tlmx *b, Make make) {
  // A shape mismatch returns NULL without filing a message; only a failed allocation is reported.
  if (!a || (b && (b->rows != a->rows || b->cols != a->cols))) return nullptr;
  tlmx *c = reported(new_dense(a->rows, a->cols, 1, obj_owner(a)));
  for (int32_t col = 0; c && col < a->cols; ++col) {
    for (int32_t row = 0; row < a->rows; ++row) {
      cplx value = make(tlmx_get(a, row, col), tlmx_get(b, row, col));
      tlmx_set_c(c, row, col, &value);
    }
  }
  return c;
}

}  // namespace

tlmx *tlmx_mx2mxreal(tlmx *m, tlmx **phase_out) {
  return split(
      m, phase_out, [](const cplx &v) { return cplx_abs(&v); },
      [](const cplx &v) { return cplx_arg(&v); });
}

tlmx *tlmx_split_reim(tlmx *m, tlmx **imag_out) {
  return split(
      m, imag_out, [](const cplx &v) { return v.re; }, [](const cplx &v) { return v.im; });
}

tlmx *tlmx_join_magphase(tlmx *magnitude, tlmx *phase) {
  return join(magnitude, phase, [](double r, double a) {
    return cplx{r * std::cos(a), r * std::sin(a)};
  });
}

tlmx *tlmx_join_reim(tlmx *re, tlmx *im) {
  return join(re, im, [](double a, double b) { return cplx{a, b}; });
}

// --- spectra ---

tlmx *tlmx_resample_spectrum(tlmx *s, int64_t count, double top, tlmx **polar_out,
                             tlmx **resampled_out) {
  clear_outs(polar_out, resampled_out);
  if (!spectrum_ok(s, count)) return nullptr;
  // Unwrapping has to come before interpolation: between raw phases 3.1 and -3.1 a midpoint would
  // fall at 0 instead of near pi.
  tlmx *polar = unwrapped_polar(s);
  tlmx *table = tlmx_c_to_ri_cols(polar);  // frequency, magnitude 1, phase 1, ...
  tlmx *grid = table ? new_dense(count, polar->cols, 1, nullptr) : nullptr;
  tlmx *result = nullptr;
  if (grid) {
    // The grid includes both ends: top 100 with count 5 gives step 25 and frequencies 0, 25, 50,
    // 75, 100.
    double step = top / static_cast<double>(count - 1);
    for (int32_t i = 0; i < grid->rows; ++i) {
      double f = step * static_cast<double>(i);
      put(grid, i, 0, f, 0.0);
      for (int32_t k = 1; k < grid->cols; ++k) {
        double magnitude = tlmx_interp(table, f, 0, 2 * k - 1, 1, nullptr, nullptr);
        double phase = tlmx_interp(table, f, 0, 2 * k, 1, nullptr, nullptr);
        put(grid, i, k, magnitude, phase);
      }
    }
    result = tlmx_polar_to_ri(grid, 1);
  }
  // The table is always temporary, whereas polar and grid may go to the caller, but only if the
  // final conversion succeeded.
  obj_release(table);
  hand_over(polar, polar_out, result);
  hand_over(grid, resampled_out, result);
  return result;
}

tlmx *tlmx_resample_spectrum_n(tlmx *s, int64_t count, double top) {
  return tlmx_resample_spectrum(s, count, top, nullptr, nullptr);
}

tlmx *tlmx_resample_spectrum_ext(tlmx *s, int64_t count, double top, int hold, const double *cap) {
  // Taken from the last row, so the rows of s must be in ascending frequency order for this to be
  // the end of the measured range.
  double last_frequency = tlmx_get(s, tlmx_rows(s) - 1, 0);
  tlmx *o = tlmx_resample_spectrum_n(s, count, top);
  if (!o) return nullptr;
  // Holding runs before capping, so that a held magnitude above the cap is still cut in the rows
  // that cap_beyond covers.
  if (hold) hold_beyond(o, last_frequency);
  if (cap) cap_beyond(o, last_frequency, *cap);
  return o;
}

tlmx *tlmx_resample_spectrum_rows(tlmx *s, int64_t count, tlmx **polar_out, tlmx **resampled_out) {
  clear_outs(polar_out, resampled_out);
  if (!spectrum_ok(s, count)) return nullptr;
  tlmx *polar = unwrapped_polar(s);
  // The frequency column is resampled along with the signals, so the new axis comes from the rows
  // of s and not from a given top frequency.
  tlmx *resampled = tlmx_resample_rows_c(polar, count);
  tlmx *result = tlmx_polar_to_ri(resampled, 1);
  hand_over(polar, polar_out, result);
  hand_over(resampled, resampled_out, result);
  return result;
}

tlmx *tlmx_resample_spectrum_rows_n(tlmx *s, int64_t count) {
  return tlmx_resample_spectrum_rows(s, count, nullptr, nullptr);
}

tlmx *tlmx_resample_rows_c(tlmx *m, int64_t count) {
  if (!m || count <= 1) return nullptr;
  if (!m->is_complex) return tlmx_resample_rows(m, count, 0);
  // Every complex column becomes two real ones, and this even count makes the conversion back
  // treat no column as an axis. For a polar input the two are magnitude and phase, which are thus
  // resampled separately.
  tlmx *ri = tlmx_complex_to_ri(m);
  tlmx *resampled = tlmx_resample_rows(ri, count, 0);
  tlmx *result = tlmx_ri_to_complex(resampled);
  obj_release(ri);
  obj_release(resampled);
  return result;
}

// --- search and rotation ---

int32_t tlmx_bsearch(tlmx *m, int32_t col, double x) {
  // Column col must ascend. The result is the last row whose value is at or below x, with 0 for an
  // x below the first row. An x above the last value gives the row before the last: for 0, 10, 20
  // and x = 25 the answer is 1, which is why hold_beyond and cap_beyond step on by one.
  if (!m) return 0;
  int32_t lo = 0, hi = m->rows - 1;
  while (hi - lo > 1) {
    int32_t mid = lo + (hi - lo) / 2;
    if (x < tlmx_get(m, mid, col)) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  // The loop never tests the last row, so an exact match there is checked separately.
  return x == tlmx_get(m, hi, col) ? hi : lo;
}

tlmx *tlmx_rotate(tlmx *m, int64_t shift, int columns) {
  if (!m) return nullptr;
  int64_t n = columns ? m->cols : m->rows;
  // The remainder keeps the sign of shift, so a negative one is raised into 0 .. n - 1. With n = 5
  // and shift -2, s is 3: row 0 moves to row 3 and row 4 to row 2.
  int64_t s = shift % n;
  if (s < 0) s += n;
  // The copy supplies the shape and kind, and each of its elements is then overwritten. Reading
  // from the untouched m keeps the rotation from picking up values already moved.
  tlmx *rotated = tlmx_copy(m);
  if (rotated && !rotated->data) {
    obj_release(rotated);
    return nullptr;
  }
  for (int32_t col = 0; rotated && col < m->cols; ++col) {
    for (int32_t row = 0; row < m->rows; ++row) {
      cplx value = element(m, row, col);
      if (columns) {
        tlmx_set_c(rotated, row, static_cast<int32_t>((col + s) % n), &value);
      } else {
        tlmx_set_c(rotated, static_cast<int32_t>((row + s) % n), col, &value);
      }
    }
  }
  return rotated;
}

tlmx *tlmx_rotate_cols(tlmx *m, int64_t shift) { return tlmx_rotate(m, shift, 1); }

tlmx *tlmx_rotate_rows(tlmx *m, int64_t shift) { return tlmx_rotate(m, shift, 0); }
