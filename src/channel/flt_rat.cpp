/*
 * Turns filter descriptions held in a specification tree into frequency tables (f, re, im) and,
 * when asked, matching sampled filters. A description is either a numerator and denominator in
 * ascending powers of s or lists of zeros and poles; both travel in the same num and den
 * arguments, and the name of the form list decides how they are read. Tables evaluate the form at
 * s = j 2 pi f, while filters go through the roots and map them to z^-1. The code-table path
 * compiles a copy of one entry standing temporarily in the specification, and the "gain" it leaves
 * there carries over to later calls.
 */
#include "channel/flt_rat.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "channel/fltspec.h"
#include "channel/fltspec_impl.h"
#include "channel/freq_proc.h"
#include "channel/tlmx_pairs.h"
#include "foundation/log.h"
#include "foundation/num.h"
#include "foundation/str.h"
#include "foundation/tree.h"
#include "foundation/tree_text.h"
#include "numerics/pole_zero.h"
#include "numerics/poly.h"
#include "numerics/tdflt.h"
#include "numerics/tlmx.h"
#include "numerics/tlmx_arith.h"
#include "numerics/tlmx_stats.h"
#include "numerics/tlmx_sub.h"
#include "numerics/tsflt.h"

namespace {

using fltspec::child_int;
using fltspec::kTwoPi;
using fltspec::log_of;
using fltspec::new_table;
using fltspec::Text;
using C = std::complex<double>;

// The specification's "gain" child keeps, while a CTE entry's gain stands in it, the user's own
// value (or none) under this child.
constexpr char kUserGain[] = "usergain";

C to_c(const cplx &v) { return {v.re, v.im}; }
cplx to_cplx(const C &v) { return {v.real(), v.imag()}; }
C element(tlmx *m, int32_t row, int32_t col) {
  cplx v;
  tlmx_get_c(&v, m, row, col);
  return to_c(v);
}
C at_frequency(double f) { return {0.0, kTwoPi * f}; }

// One-column real matrix of the values.
tlmx *real_column(std::initializer_list<double> values) {
  return tlmx_from_column(values.begin(), std::ssize(values), kTlmxGridMaxElems);
}

// One-column complex matrix of the values; NULL for none.
tlmx *complex_column(const std::vector<C> &values) {
  tlmx *m = tlmx_new_checked(std::ssize(values), 1, 1, nullptr, kTlmxGridMaxElems);
  for (size_t row = 0; m && row < values.size(); ++row) {
    const cplx v = to_cplx(values[row]);
    tlmx_set_c(m, static_cast<int32_t>(row), 0, &v);
  }
  return m;
}

// Frequency table of n rows at f_i = step i holding response(f_i); NULL when it cannot be had.
template <class Response>
tlmx *freq_rows(int64_t n, double step, Response response) {
  tlmx *t = new_table(n, 3);
  for (int32_t row = 0; t && row < t->rows; ++row) {
    const double f = step * row;
    const C h = response(f);
    tlmx_set(t, row, 0, f);
    tlmx_set(t, row, 1, h.real());
    tlmx_set(t, row, 2, h.imag());
  }
  return t;
}

// One-column real matrix of the real parts of column 0; NULL when it cannot be had.
tlmx *real_parts(tlmx *m) {
  tlmx *out = new_table(tlmx_rows(m), 1);
  for (int32_t row = 0; out && row < out->rows; ++row) tlmx_set(out, row, 0, tlmx_get(m, row, 0));
  return out;
}

// Real part of a coefficient: Re c[row] of column 0.
double coef_re(tlmx *m, int32_t row) { return tlmx_get(m, row, 0); }

// --- roots to sampled filters ---

// The z^-1 polynomials of the roots: the s-plane roots completed with their conjugates, mapped
// to x = e^(-r T), completed again and expanded; the numerator scaled so that both constant terms
// are those of prod (1 - e^(r T) z^-1) once the filter divides by the denominator's first
// coefficient. false for T <= 0, no roots or exhaustion.
bool mapped_polys(tlmx *poles, tlmx *zeros, double T, obj_owned<tlmx> &num_poly,
                  obj_owned<tlmx> &den_poly) {
  // One of the two lists may be missing; its polynomial is then the constant 1 with factor 1.
  if (!(T > 0.0) || (!poles && !zeros)) return false;
  auto map = [T](tlmx *roots, cplx &factor, obj_owned<tlmx> &poly) {
    factor = {1.0, 0.0};
    if (!roots) {
      poly.reset(real_column({1.0}));
      return poly != nullptr;
    }
    // Example: a real root r = -1e9 with T = 1e-10 maps to x = e^0.1 = 1.105, so the polynomial is
    // x - 1.105; divided by -1.105 it reads 1 - 0.905 z^-1, and 0.905 is e^(r T).
    obj_owned<tlmx> completed(poles_add_conjugates(roots));
    obj_owned<tlmx> mapped(completed ? zmap_poles(completed.get(), T, &factor) : nullptr);
    obj_owned<tlmx> paired(mapped ? poles_add_conjugates(mapped.get()) : nullptr);
    poly.reset(paired ? poly_from_roots(paired.get()) : nullptr);
    return poly != nullptr;
  };
  cplx num_factor, den_factor;
  if (!map(zeros, num_factor, num_poly) || !map(poles, den_factor, den_poly)) return false;
  // Only the ratio of the two factors matters, since the filter itself divides by the
  // denominator's first coefficient. A ratio of 0 would wipe out the numerator, so it becomes 1.
  double gain = num_factor.re / den_factor.re;
  if (gain == 0.0) gain = 1.0;
  tlmx_scale(num_poly.get(), gain);
  return true;
}

// --- CTE tables ---

// The table's entry: the child named sel, or without sel its first value; NULL unless a list.
tnode *cte_entry(tnode *table, const char *sel) {
  // A named entry is returned as found, whereas the unnamed default has to be a list: a plain text
  // as first value gives NULL.
  if (sel) return tree_find_child(table, sel);
  tnode *cursor = nullptr;
  return tree_is_list(tree_first_value(table, &cursor));
}

// Coefficient matrix of the jitter transfer s^2 / (s^2 + 2 tau1 w1 s + w1^2): numerator in
// column 0, denominator in column 1.
tlmx *jxfr_coefs(double w1, double tau1) {
  // Row r holds the coefficient of s^r, the order in which cpoly_eval reads a column.
  tlmx *m = new_table(3, 2);
  const double num[] = {0.0, 0.0, 1.0};
  const double den[] = {w1 * w1, 2.0 * tau1 * w1, 1.0};
  for (int32_t row = 0; m && row < 3; ++row) {
    tlmx_set(m, row, 0, num[row]);
    tlmx_set(m, row, 1, den[row]);
  }
  return m;
}

// Column col of m as a one-column matrix.
int is_pz_form(const char *form) { return form && str_icmp(form, "pz") == 0; }

}  // namespace

// --- coefficient lists ---

char *coef_text_normalise(const char *text) {
  // Rewrites one coefficient so that its real and imaginary parts are separated by blanks: "3,4"
  // and "3+j4" both become "3 4". The result is a new text that the caller frees with mem_free.
  if (!text) return nullptr;
  try {
    std::string out;
    for (size_t i = 0; text[i]; ++i) {
      const char c = text[i];
      // The test of next in the branch below is needed because strchr also finds the terminating
      // zero. Without it a text ending in "+" would match, and the extra ++i would carry the loop
      // past the end of the text.
      const char next = text[i + 1];
      if (c == ',') {
        out += ' ';
      } else if (c == '+' && next && std::strchr("iIjJ", next)) {
        out += ' ';
        ++i;
      } else {
        out += c;
      }
    }
    return str_dup(out.c_str());
  } catch (...) {
    return nullptr;
  }
}

tnode *coef_text_split(const char *text) { return str_split_to_node(text, " ,\t\r\n"); }

// Each text of the list is one coefficient or root: "3,4" gives 3 + 4i and "5" gives 5 + 0i.
// Tokens after the second are ignored, so a single text "1 2 3" is one value, 1 + 2i, and not
// three. The row order is the list order, which makes the first text the constant term of a
// polynomial.
tlmx *coef_list_read(tnode *list) {
  try {
    std::vector<C> values;
    tnode *cursor = nullptr;
    for (const char *text = tree_first_string(list, &cursor); text;
         text = tree_next_string(&cursor)) {
      char *normal = coef_text_normalise(text);
      obj_owned<tnode> tokens(coef_text_split(normal));
      mem_free(normal);
      if (!tokens) continue;
      tnode *token = nullptr;
      const char *re = tree_first_string_child(tokens.get(), &token);
      const char *im = tree_next_string_child(&token);
      values.emplace_back(num_parse(re), im ? num_parse(im) : 0.0);
    }
    return complex_column(values);
  } catch (...) {
    return nullptr;
  }
}

// --- CTE entry helpers ---

int cte_entry_kind(tnode *entry) {
  // The name set here is what rat_pz_form later tests to choose between roots and coefficients, so
  // this has to run before cte_ri_pairs and before the entry is compiled. One "poles" or "zeros"
  // child is enough for "pz", even beside "num" or "den".
  if (!entry) return 0;
  const bool pz = tree_find_child(entry, "poles") || tree_find_child(entry, "zeros");
  tree_set_name(entry, pz ? "pz" : "rat");
  return 1;
}

// Joins a flat list of alternating real and imaginary parts into one text per root, the shape
// coef_list_read expects: 1 2 3 4 becomes "1,2" "3,4". The caller owns the new list, which keeps
// the old name.
tnode *ri_pairs_join(tnode *list) {
  if (!list) return nullptr;
  tnode *joined = tree_new_list(tree_name(list));
  if (!joined) return nullptr;
  try {
    tnode *cursor = nullptr;
    for (const char *re = tree_first_string(list, &cursor); re; re = tree_next_string(&cursor)) {
      const char *im = tree_next_string(&cursor);
      // A last real part without its partner is dropped.
      if (!im) break;
      tree_add_string(joined, (std::string(re) + "," + im).c_str());
    }
  } catch (...) {
    obj_release(joined);
    return nullptr;
  }
  return joined;
}

// Only the presence of isripair counts; its value is not read. Coefficient entries are left alone,
// as are pole-zero entries in which neither list has a value.
int cte_ri_pairs(tnode *entry, tnode *isripair) {
  if (!entry || !isripair || !is_pz_form(tree_name(entry))) return 0;
  tnode *lists[] = {tree_find_child(entry, "poles"), tree_find_child(entry, "zeros")};
  if (!tree_value_text(lists[0]) && !tree_value_text(lists[1])) return 0;
  // A missing list gives no joined list and is skipped. The replaced list no longer belongs to the
  // entry, so it is released here.
  for (tnode *old : lists) {
    tnode *joined = ri_pairs_join(old);
    if (!joined) continue;
    tree_replace(entry, old, joined);
    obj_release(old);
  }
  return 1;
}

// Moves an entry's gain ("gain", else "dcg") into the specification and keeps the user's own value
// aside. With a user gain of 2, an entry with gain 5 leaves 5 and remembers 2; a further entry
// with gain 7 leaves 7 and still remembers 2; an entry without a gain then brings 2 back. Returns
// 1 only when the entry supplied a gain.
int cte_copy_gain(tnode *entry, tnode *spec) {
  if (!entry || !spec) return 0;
  const char *text = tree_value_text(tree_find_child(entry, "gain"));
  if (!text) text = tree_value_text(tree_find_child(entry, "dcg"));
  try {
    if (text) {
      tnode *gain = tree_get_or_add(spec, "gain");
      if (!gain) return 0;
      // Read before the value changes: a marker already present means the current value came from
      // an earlier entry and must not be remembered as the user's.
      const bool remembered = tree_find_path(gain, kUserGain) != nullptr;
      const char *own = tree_value_text(gain);
      const std::string user = own ? own : "";
      const bool had_own = own != nullptr;
      tree_set_value(gain, text);
      // The marker is added even when the user had no gain; left empty, it records that the whole
      // node has to go later.
      if (!remembered) {
        tnode *marker = tree_new_list(kUserGain);
        if (marker && had_own) tree_add_string(marker, user.c_str());
        tree_add_node(gain, marker);
      }
      return 1;
    }
    // An earlier entry's gain stands in the specification: give the user's own back.
    tnode *gain = tree_find_path(spec, "gain");
    // No marker means that the gain, if there is one, is the user's own and stays untouched.
    tnode *marker = tree_find_path(gain, kUserGain);
    if (!marker) return 0;
    const char *own = tree_value_text(marker);
    if (!own) {
      tree_remove(spec, gain);
      return 0;
    }
    // Copied first, because removing the marker may free the text that own points to.
    const std::string user = own;
    tree_remove(gain, marker);
    tree_set_value(gain, user.c_str());
  } catch (...) {
  }
  return 0;
}

// --- evaluation ---

cplx cpoly_eval(tlmx *coefs, int32_t col, cplx s) {
  // Horner's rule from the highest row down. Coefficients 1, 2, 3 at s = 2 run 3, then 3 * 2 + 2 =
  // 8, then 8 * 2 + 1 = 17. A matrix without rows gives 0.
  C sum = 0.0;
  const C x = to_c(s);
  for (int32_t row = tlmx_rows(coefs) - 1; row >= 0; --row)
    sum = sum * x + element(coefs, row, col);
  return to_cplx(sum);
}

cplx cpoly_ratio_eval(tlmx *coefs, cplx s) {
  const C num = to_c(cpoly_eval(coefs, 0, s));
  C den = to_c(cpoly_eval(coefs, 1, s));
  // An exactly zero denominator counts as 1, so an all-zero denominator column yields the
  // numerator alone.
  if (den.real() == 0.0 && den.imag() == 0.0) den = 1.0;
  return to_cplx(num / den);
}

// The product of (s - r) over the roots; without roots it is 1, so a missing list has no effect on
// the response.
cplx roots_product(tlmx *roots, cplx s) {
  C product = 1.0;
  const C x = to_c(s);
  for (int32_t row = 0; row < tlmx_rows(roots); ++row) product *= x - element(roots, row, 0);
  return to_cplx(product);
}

// The response carries no gain of its own, so its value at s = 0 follows from the roots: a single
// pole at -2 gives 1 / (0 + 2) = 0.5.
cplx pz_eval(tlmx *poles, tlmx *zeros, cplx s) {
  C h = to_c(roots_product(zeros, s));
  if (poles) h /= to_c(roots_product(poles, s));
  return to_cplx(h);
}

// The comparison is exact, without tolerance. A real root matches another equal real root, so
// callers have to rule out real roots themselves, as roots_add_conj_exact does.
int root_conj_present(tlmx *roots, int32_t row) {
  if (!roots || row < 0 || row >= roots->rows) return 0;
  const C root = element(roots, row, 0);
  for (int32_t other = 0; other < roots->rows; ++other) {
    const C candidate = element(roots, other, 0);
    if (other != row && candidate.real() == root.real() && candidate.imag() == -root.imag())
      return 1;
  }
  return 0;
}

// Completes the list so that its polynomial has real coefficients: -1+2i, -3 becomes -1+2i, -3,
// -1-2i. The given roots keep their rows and the added ones follow.
tlmx *roots_add_conj_exact(tlmx *roots) {
  if (!roots) return nullptr;
  try {
    std::vector<C> values, added;
    for (int32_t row = 0; row < roots->rows; ++row) {
      const C root = element(roots, row, 0);
      values.push_back(root);
      const cplx value = to_cplx(root);
      // The search covers the given roots and not those just added, so a complex root listed twice
      // without a conjugate gets two conjugates, one for each copy.
      if (cplx_is_complex(&value) && !root_conj_present(roots, row))
        added.push_back(std::conj(root));
    }
    values.insert(values.end(), added.begin(), added.end());
    return complex_column(values);
  } catch (...) {
    return nullptr;
  }
}

// Multiplies value by 1 / (b (1 + j 2 pi f b)): at f = 0 that is value / b, and the magnitude has
// fallen by the square root of 2 where 2 pi f b = 1. b must not be 0; rat_coef_table calls it only
// for a positive one.
cplx resp_pole_factor(cplx value, double f, double b) {
  const C jwb(0.0, kTwoPi * f * b);
  return to_cplx(to_c(value) / b / (1.0 + jwb));
}

// The high-pass counterpart: 0 at f = 0, approaching value * b well above 1 / (2 pi b).
cplx resp_zero_factor(cplx value, double f, double b) {
  const C jwb(0.0, kTwoPi * f * b);
  return to_cplx(to_c(value) * b * (jwb / (1.0 + jwb)));
}

// --- tables ---

tlmx *pz_table(tlmx *poles, tlmx *zeros, double fmax, int64_t n, int normalise) {
  if (!(fmax > 0.0)) return nullptr;
  // At least two rows are needed, because the frequency step divides by n - 1; row 0 is f = 0 and
  // the last row is fmax.
  if (n <= 1) n = 1024;
  obj_owned<tlmx> p(roots_add_conj_exact(poles)), z(roots_add_conj_exact(zeros));
  if ((poles && !p) || (zeros && !z)) return nullptr;
  const double count = static_cast<double>(n - 1);
  tlmx *t = new_table(n, 3);
  for (int32_t row = 0; t && row < t->rows; ++row) {
    const double f = row * fmax / count;
    const C h = to_c(pz_eval(p.get(), z.get(), to_cplx(at_frequency(f))));
    tlmx_set(t, row, 0, f);
    tlmx_set(t, row, 1, h.real());
    tlmx_set(t, row, 2, h.imag());
  }
  // Taken out before the scaling loop, which overwrites this very cell in its first pass.
  const double first = tlmx_get(t, 0, 1);
  // Both parts are divided by the real part at f = 0. A response that is 0 there, such as one with
  // a zero at the origin, stays unscaled.
  if (t && normalise && first != 0.0) {
    for (int32_t row = 0; row < t->rows; ++row)
      for (int32_t col = 1; col < 3; ++col) tlmx_set(t, row, col, tlmx_get(t, row, col) / first);
  }
  return t;
}

tlmx *rat_coef_table(tlmx *coefs, double fmax, int64_t n, int normalise, double a, double b) {
  if (!coefs || !(fmax > 0.0)) return nullptr;
  if (n < 2) n = 1024;
  double factor = 1.0;
  // The scale comes from the bare ratio, before the a and b factors are applied. Constant terms 2
  // over 4 give 0.5 at f = 0 and so a factor of 2. A ratio of 0 there leaves the factor at 1.
  if (normalise) {
    const double dc = cpoly_ratio_eval(coefs, {0.0, 0.0}).re;
    if (dc != 0.0) factor = 1.0 / dc;
  }
  return freq_rows(n, fmax / static_cast<double>(n - 1), [&](double f) {
    cplx h = cpoly_ratio_eval(coefs, to_cplx(at_frequency(f)));
    if (a > 0.0) h = resp_pole_factor(h, f, a);
    if (b > 0.0) h = resp_zero_factor(h, f, b);
    return to_c(h) * factor;
  });
}

// For the "pz" form num holds the zeros and den the poles, hence the swapped order in the call to
// pz_table. In both forms num is required, while den may be missing.
tlmx *rat_pz_table(tlmx *num, tlmx *den, double fmax, int64_t n, const char *form) {
  if (!num || num->rows < 1 || !(fmax > 0.0)) return nullptr;
  // Short grids are replaced and not honoured: n = 50 gives 1024 rows.
  if (n < 100) n = 1024;
  if (is_pz_form(form)) return pz_table(den, num, fmax, n, 0);
  // Both polynomials share one matrix, sized for the longer of them, with the row as the power of
  // s.
  const int32_t rows = std::max(num->rows, tlmx_rows(den));
  obj_owned<tlmx> coefs(tlmx_new(rows, 2, 1, nullptr));
  if (!coefs || !coefs->data) return nullptr;
  for (int32_t col = 0; col < 2; ++col) {
    tlmx *source = col ? den : num;
    for (int32_t row = 0; row < tlmx_rows(source); ++row) {
      cplx v;
      tlmx_get_c(&v, source, row, 0);
      tlmx_set_c(coefs.get(), row, col, &v);
    }
  }
  return rat_coef_table(coefs.get(), fmax, n, 0, 0.0, 0.0);
}

tdflt *rat_pz_filter(tlmx *num, tlmx *den, double fmax, const char *form) {
  if (!num || num->rows < 1 || !(fmax > 0.0)) return nullptr;
  // fmax is taken as half the sampling rate, so 50 GHz gives T = 10 ps.
  const double T = 1.0 / (2.0 * fmax);
  if (is_pz_form(form)) return roots_to_tdflt(den, num, T, 0.0);
  return poly_to_tdflt(num, den, T, 0.0);
}

// --- sampled filters from roots ---

tdflt *roots_to_tdflt(tlmx *poles, tlmx *zeros, double T, double initial) {
  obj_owned<tlmx> num, den;
  if (!mapped_polys(poles, zeros, T, num, den)) return nullptr;
  tdflt *f = tdflt_from_taps(num.get(), den.get(), 1, 0, initial);
  tdflt_set_dt(f, T);
  return f;
}

// Uses the same mapped polynomials as roots_to_tdflt, so both filter types describe the same
// roots; here T goes straight to the constructor.
tsflt *roots_to_tsflt(tlmx *poles, tlmx *zeros, double T, double initial) {
  obj_owned<tlmx> num, den;
  if (!mapped_polys(poles, zeros, T, num, den)) return nullptr;
  return tsflt_from_coeffs(num.get(), den.get(), T, initial);
}

// For lists that hold the roots with the opposite sign: an entry of 2 stands for the root -2. The
// signs are changed on copies, so the caller's tables stay as they are.
tdflt *neg_roots_to_tdflt(tlmx *poles, tlmx *zeros, double T, double initial) {
  obj_owned<tlmx> p(tlmx_copy(poles)), z(tlmx_copy(zeros));
  if ((poles && !p) || (zeros && !z)) return nullptr;
  tlmx_scale(p.get(), -1.0);
  tlmx_scale(z.get(), -1.0);
  return roots_to_tdflt(p.get(), z.get(), T, initial);
}

// Goes from the polynomials to their roots and on to the mapped filter. Roots do not carry a
// polynomial's overall scale, so the gain at s = 0 is put back at the end: 6 over 3 + s has the
// root -3 and a gain of 6 / 3 = 2. A constant over a constant has no roots at all, which
// roots_to_tdflt refuses, so the result is NULL.
tdflt *poly_to_tdflt(tlmx *num, tlmx *den, double T, double initial) {
  obj_owned<tlmx> num_trim(poly_trim(num));
  if (!num_trim) return nullptr;
  obj_owned<tlmx> den_trim(poly_trim(den));
  auto roots_of = [](tlmx *poly, obj_owned<tlmx> &roots) {
    if (tlmx_rows(poly) < 2) return true;  // a constant has no roots
    roots.reset(poly_roots(poly));
    return roots != nullptr;
  };
  obj_owned<tlmx> num_roots, den_roots;
  if (!roots_of(num_trim.get(), num_roots) || !roots_of(den_trim.get(), den_roots)) return nullptr;
  tdflt *f = roots_to_tdflt(den_roots.get(), num_roots.get(), T, initial);
  if (!f) return nullptr;
  // The analogue gain at s = 0; a missing denominator counts as 1, as in the tables.
  const double gain = coef_re(num, 0) / (den_trim ? coef_re(den, 0) : 1.0);
  const double mapped = tdflt_dc_gain(f);
  // With a zero at s = 0 the analogue gain is 0 and gives nothing to scale to; the filter then
  // keeps the scale the root mapping gave it.
  if (gain != 0.0 && std::isfinite(gain) && mapped != 0.0 && std::isfinite(mapped))
    tdflt_set_dc_gain(f, gain);
  return f;
}

// --- PCI Express 3.0 shapes ---

tlmx *pcix3_ctle_table(double gbw, double kdb, double fz, double ac_bw, double fmax, int64_t n) {
  // Written as a negation so that a NaN is refused along with negative values.
  if (!(kdb >= 0.0)) return nullptr;
  // Example: kdb = 20 gives a = 10. With gbw twice ac_bw, hf is 2, dc is 0.2 and the ramp from fz
  // ends at fp = 10 fz; halfway along it the magnitude is 1.1.
  const double a = std::pow(10.0, kdb / 20.0);
  const double hf = gbw / ac_bw;
  const double dc = hf / a;
  const double fp = fz * a;
  if (!(fp < ac_bw)) return nullptr;
  // Extends the grid so that it includes the roll-off above ac_bw.
  if (ac_bw > fmax) fmax = 2.0 * ac_bw;
  if (n <= 100) n = 2048;
  obj_owned<tlmx> mag(new_table(n, 2));
  if (!mag) return nullptr;
  for (int32_t row = 0; row < mag->rows; ++row) {
    const double f = row * fmax / static_cast<double>(n - 1);
    // The value for frequencies above ac_bw, falling as 1 / f: half of hf at twice ac_bw. The
    // branches below replace it at lower frequencies, including row 0, where f is 0, provided fz
    // is not negative.
    double m = hf * ac_bw / f;
    // The order of the tests matters: with kdb = 0, fp equals fz, so the ramp is never entered and
    // its division by fp - fz never happens.
    if (f <= fz)
      m = dc;
    else if (f < fp)
      m = dc + (hf - dc) * (f - fz) / (fp - fz);
    else if (f <= ac_bw)
      m = hf;
    tlmx_set(mag.get(), row, 0, f);
    tlmx_set(mag.get(), row, 1, m);
  }
  // Only a magnitude is specified, so the phase is derived from it as minimum phase before the
  // conversion to real and imaginary parts.
  obj_owned<tlmx> polar(mag_min_phase(mag.get()));
  return tlmx_magphase_to_ri(polar.get());
}

// The response is 0 at f = 0 and tends to 1 at high frequency. At the angular frequency w1 the
// w1^2 terms cancel and the magnitude is 1 / (2 tau1), so tau1 = 0.5 gives exactly 1.
tlmx *jxfr_table(double w1, double tau1, double fmax, int64_t n) {
  obj_owned<tlmx> coefs(jxfr_coefs(w1, tau1));
  return coefs ? rat_coef_table(coefs.get(), fmax, n > 0 ? n : 2048, 0, 0.0, 0.0) : nullptr;
}

// The numerator's constant term is 0, so poly_to_tdflt skips its gain correction for this shape.
tdflt *jxfr_filter(double w1, double tau1, double fmax) {
  if (!(fmax > 0.0)) return nullptr;
  obj_owned<tlmx> coefs(jxfr_coefs(w1, tau1));
  if (!coefs) return nullptr;
  obj_owned<tlmx> num(tlmx_sub_col(coefs.get(), 0)), den(tlmx_sub_col(coefs.get(), 1));
  return poly_to_tdflt(num.get(), den.get(), 1.0 / (2.0 * fmax), 0.0);
}

// --- form builders ---

namespace {
int rat_pz_form(tnode *spec, tnode *form, tlmx **table_out, double dt, tdflt **companion_out,
                bool real_coefs);
}  // namespace

int flt_rat_pz(tnode *spec, tlmx **table_out, double, double dt, tdflt **companion_out) {
  if (!spec || !table_out) return 0;
  *table_out = nullptr;
  // When both lists are present, "rat" wins and "pz" is not looked at.
  tnode *form = tree_find_child(spec, "rat");
  if (!form) form = tree_find_child(spec, "pz");
  return rat_pz_form(spec, form, table_out, dt, companion_out, false);
}

namespace {

// The rational or pole-zero form on the given list of spec; with real_coefs the "num" and "den"
// lists are read as real values (their imaginary parts dropped), "zeros" and "poles" stay complex.
int rat_pz_form(tnode *spec, tnode *form, tlmx **table_out, double dt, tdflt **companion_out,
                bool real_coefs) {
  if (!spec || !table_out) return 0;
  *table_out = nullptr;
  if (!form) return 0;
  const char *name = tree_name(form);
  const double fmax = flt_fmax(form, dt);
  const int64_t n = child_int(form, "n");
  // Reads one list and hands ownership to the caller. With real_coefs the complex matrix is freed
  // here and a new real one is returned.
  auto coefs = [&](const char *list) {
    obj_owned<tlmx> read(coef_list_read(tree_find_child(form, list)));
    return real_coefs && read ? real_parts(read.get()) : read.release();
  };
  // The alternative list names are accepted whatever the form is called; the name alone decides
  // how the numbers are used. A "num" list that reads takes precedence over "zeros", as "den" does
  // over "poles".
  obj_owned<tlmx> num(coefs("num"));
  if (!num) num.reset(coef_list_read(tree_find_child(form, "zeros")));
  obj_owned<tlmx> den(coefs("den"));
  if (!den) den.reset(coef_list_read(tree_find_child(form, "poles")));
  if (!is_pz_form(name) && !num) {
    msg_report(log_of(spec), "ABORT", "Unable to load coefficients '%s'", name);
    return 0;
  }
  // A count that is not positive becomes 2048 here, while one from 1 to 99 is passed on and raised
  // to 1024 by rat_pz_table.
  tlmx *table = rat_pz_table(num.get(), den.get(), fmax, n > 0 ? n : 2048, name);
  if (companion_out) *companion_out = rat_pz_filter(num.get(), den.get(), fmax, name);
  *table_out = table;
  if (!table) return 0;
  msg_report(log_of(spec), "INFO", "Compiled rational transfer function '%s'",
             Text(tree_to_text(spec)).c_str());
  return 1;
}

}  // namespace

// Picks one entry of a code table and compiles it as an ordinary rational or pole-zero form. The
// table comes from a file when one is named and can be read, else from the inline "cte" or "agc"
// list. The table itself is not altered, but the specification's "gain" keeps what cte_copy_gain
// put there after the call returns.
int flt_cte_table(tnode *spec, tlmx **table_out, double, double dt, tdflt **companion_out) {
  if (!spec || !table_out) return 0;
  *table_out = nullptr;
  tnode *file_node = tree_find_child(spec, "ctefile");
  if (!file_node) file_node = tree_find_child(spec, "pzrat");
  tnode *table = nullptr;
  obj_owned<tnode> file_table;
  if (file_node) {
    tnode *cache = tree_find_child(file_node, "cache");
    // The "cache" child serves both as the switch, through its number, and as the holder of the
    // loaded table, through its user data. While it is on, a table already held is used without
    // reading the file again.
    const bool caching = child_int(file_node, "cache") != 0;
    if (caching) {
      tnode *cursor = nullptr;
      table = static_cast<tnode *>(tree_first_userdata(cache, &cursor));
    } else if (cache) {
      // With caching switched off the node goes, together with its hold on a table loaded earlier.
      tree_remove(file_node, cache);
    }
    // The file is the node's own value, else the value of its "file" child.
    const char *path = tree_value_text(file_node);
    if (!path) path = tree_value_text(tree_find_child(file_node, "file"));
    // A newly read table belongs to the cache node when caching, else to file_table, which frees
    // it on return. The entry and the sel text may point into it, so it has to live until then.
    if (!table && (table = tree_read_file(path))) {
      tree_set_name(table, "cte");
      if (caching)
        tree_append_userdata(cache, table, obj_take_release(table));
      else
        file_table.reset(table);
    }
  }
  const bool from_file = table != nullptr;
  tnode *inline_table = nullptr;
  if (!from_file) {
    inline_table = tree_find_child(spec, "cte");
    if (!inline_table) inline_table = tree_find_child(spec, "agc");
    if (!inline_table) return 0;
    table = inline_table;
  }
  // The selector is looked up beside the table it applies to; only a file table falls back to the
  // specification's own "sel".
  const char *sel = tree_value_text(tree_find_child(from_file ? file_node : table, "sel"));
  if (from_file && !sel) sel = tree_value_text(tree_find_child(spec, "sel"));
  tnode *entry = cte_entry(table, sel);
  if (!entry) return 0;
  // The steps below rename the entry and rewrite its lists, so they work on a copy; a cached or
  // inline table can then serve the next selection unchanged.
  obj_owned<tnode> copy(tree_copy(entry));
  if (!copy) return 0;
  cte_entry_kind(copy.get());
  cte_ri_pairs(copy.get(), tree_find_child(table, "isripair"));
  cte_copy_gain(copy.get(), spec);
  // While it is compiled, the copy stands in the specification, so the logged text of the
  // specification shows the chosen entry and not the whole inline table.
  if (inline_table)
    tree_replace(spec, inline_table, copy.get());
  else
    tree_append_node(spec, copy.get());
  // The entry's own copy is compiled, whatever other "rat" or "pz" list the specification holds;
  // a code table's coefficients are real.
  const int result = rat_pz_form(spec, copy.get(), table_out, dt, companion_out, true);
  // Has to run on success and failure alike, and before copy goes out of scope: the tree would
  // otherwise keep a pointer to a freed node, and the inline table would be lost from it.
  tree_replace(spec, copy.get(), inline_table);
  return result;
}

int flt_pcix3spec2(tnode *spec, tlmx **table_out, double, double dt, tdflt **companion_out) {
  return flt_pcix3spec2_form(spec, tree_find_child(spec, "pcix3spec2"), table_out, dt,
                             companion_out);
}

// Takes the form list as an argument, so the same shape can be compiled from a list other than the
// "pcix3spec2" child.
int flt_pcix3spec2_form(tnode *spec, tnode *form, tlmx **table_out, double dt,
                        tdflt **companion_out) {
  if (!spec || !table_out) return 0;
  *table_out = nullptr;
  if (!form) return 0;
  const double fmax = flt_fmax(form, dt);
  const int64_t n = child_int(form, "n");
  const double dbl = tree_child_number(form, "dbl");
  const double f0 = tree_child_number(form, "f0");
  const double f2 = tree_child_number(form, "f2");
  // The negated tests refuse NaN as well as zero and negative frequencies; f0 has to lie strictly
  // below f2.
  if (!(f0 > 0.0) || !(f2 > 0.0) || !(f0 < f2)) return 0;
  const double a = std::pow(10.0, -std::max(dbl, 0.0) / 20.0);
  const double w0 = kTwoPi * f0;
  const double w2 = kTwoPi * f2;
  // The constant terms give a gain of a at s = 0, with a zero at a f0 and poles at f0 and f2. With
  // dbl = 6, a is 0.501, so f0 = 2 GHz puts the zero near 1 GHz. A negative dbl counts as 0, which
  // makes a = 1 and lets the zero cancel the pole at f0.
  obj_owned<tlmx> num(real_column({w0 * w2 * a, w2})), den(real_column({w0 * w2, w0 + w2, 1.0}));
  if (!num || !den) return 0;
  tlmx *table = rat_pz_table(num.get(), den.get(), fmax, n > 0 ? n : 2048, nullptr);
  if (companion_out) *companion_out = rat_pz_filter(num.get(), den.get(), fmax, nullptr);
  *table_out = table;
  if (!table) return 0;
  msg_report(log_of(spec), "INFO", "Compiled pcix3 rx ctle '%s'", Text(tree_to_text(spec)).c_str());
  return 1;
}

int flt_pcix3spec(tnode *spec, tlmx **table_out, double, double dt, tdflt **) {
  if (!spec || !table_out) return 0;
  *table_out = nullptr;
  tnode *form = tree_find_child(spec, "pcix3spec");
  if (!form) return 0;
  const double gbw = tree_child_number(form, "GBW");
  if (!(gbw > 60.0)) return 0;
  // "Kac_dc_db" takes precedence over "dbl", and "fz" below over "f0"; the second name is read
  // only when the first child is absent, not when its value is 0.
  tnode *kac = tree_find_child(form, "Kac_dc_db");
  const double kdb = kac ? tree_value_number(kac) : tree_child_number(form, "dbl");
  if (kac && kdb < 0.0) return 0;
  tnode *fz_node = tree_find_child(form, "fz");
  const double fz = fz_node ? tree_value_number(fz_node) : tree_child_number(form, "f0");
  *table_out = pcix3_ctle_table(gbw, kdb, fz, tree_child_number(form, "AC_BW"), flt_fmax(form, dt),
                                child_int(form, "n"));
  return 1;
}

int flt_pcix3jxfr(tnode *spec, tlmx **table_out, double, double dt, tdflt **companion_out) {
  // Both results are cleared before any check, so a refused form leaves no stale pointer with the
  // caller.
  if (table_out) *table_out = nullptr;
  if (companion_out) *companion_out = nullptr;
  tnode *form = tree_find_child(spec, "pcix3jxfr");
  if (!form || !table_out) return 0;
  const double w1 = tree_child_number(form, "w1");
  const double tau1 = tree_child_number(form, "tau1");
  if (!(w1 > 0.0) || !(tau1 > 0.0)) return 0;
  const double fmax = flt_fmax(form, dt);
  *table_out = jxfr_table(w1, tau1, fmax, child_int(form, "n"));
  if (companion_out) *companion_out = jxfr_filter(w1, tau1, fmax);
  return 1;
}
