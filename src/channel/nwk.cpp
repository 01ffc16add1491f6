#include "channel/nwk.h"

#include <cstring>
#include <string>
#include <vector>

#include "channel/mx_diag.h"
#include "channel/network_impl.h"
#include "channel/touchstone.h"
#include "foundation/num.h"
#include "foundation/str.h"
#include "numerics/tlmx_arith.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_lapack.h"

namespace {

using network_impl::at;
using network_impl::complex_form;
using network_impl::Complex;
using network_impl::isqrt_floor;
using network_impl::put;

// N of a complex network table: 1 + N^2 columns exactly, else 0.
int32_t complex_ports(tlmx *table) {
  int64_t n = isqrt_floor(int64_t{table->cols} - 1);
  return n * n == int64_t{table->cols} - 1 ? static_cast<int32_t>(n) : 0;
}

// New complex N x N matrix of row `row` of a complex table.
tlmx *row_matrix(tlmx *table, int32_t row, int32_t n) {
  tlmx *m = tlmx_new(n, n, 1, nullptr);
  if (!m || !m->data) {
    obj_release(m);
    return nullptr;
  }
  for (int32_t k = 0; k < n * n; ++k) put(m, k / n, k % n, at(table, row, k + 1));
  return m;
}

// Writes the complex N x N matrix into row `row` of the table after the frequency, as complex
// entries or as (re, im) pairs.
void write_row(tlmx *table, int32_t row, double frequency, tlmx *m) {
  tlmx_set(table, row, 0, frequency);
  const int32_t n = m->rows;
  for (int32_t k = 0; k < n * n; ++k) {
    Complex value = at(m, k / n, k % n);
    if (table->is_complex) {
      put(table, row, k + 1, value);
    } else {
      tlmx_set(table, row, 2 * k + 1, value.real());
      tlmx_set(table, row, 2 * k + 2, value.imag());
    }
  }
}

tlmx *new_table(int32_t rows, int64_t cols, int complex_flag) {
  if (cols > INT32_MAX) return nullptr;
  tlmx *table = tlmx_new(rows, static_cast<int32_t>(cols), complex_flag, nullptr);
  if (table && !table->data) {
    obj_release(table);
    return nullptr;
  }
  return table;
}

// Square roots (complex power 0.5) of the diagonal of refs, which must be square of order n.
bool reference_roots(tlmx *refs, int32_t n, std::vector<Complex> *roots) {
  if (!refs || refs->rows != n || refs->cols != n) return false;
  roots->resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    cplx value;
    tlmx_get_c(&value, refs, i, i);
    cplx_pow_re(&value, &value, 0.5);
    (*roots)[static_cast<size_t>(i)] = {value.re, value.im};
  }
  return true;
}

// New complex n x n A^-1 B, A and B filled by fill(i, j, &a_ij, &b_ij); NULL when A is singular.
template <class Fill>
tlmx *solve_filled(int32_t n, Fill fill) {
  obj_owned<tlmx> a(tlmx_new(n, n, 1, nullptr));
  obj_owned<tlmx> b(tlmx_new(n, n, 1, nullptr));
  if (!a || !b || !a->data || !b->data) return nullptr;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      Complex a_ij, b_ij;
      fill(i, j, &a_ij, &b_ij);
      put(a.get(), i, j, a_ij);
      put(b.get(), i, j, b_ij);
    }
  }
  if (!tlmx_solve(a.get(), b.get())) return nullptr;
  return b.release();
}

// The conversion of square m with the references: fill builds A and B of A^-1 B from m's elements
// and the roots; the result's element (i, j) is then multiplied by outer(root_i, root_j).
template <class Fill, class Outer>
tlmx *convert(tlmx *m, tlmx *refs, Fill fill, Outer outer) {
  if (!m || m->rows != m->cols) return nullptr;
  const int32_t n = m->rows;
  std::vector<Complex> roots;
  if (!reference_roots(refs, n, &roots)) return nullptr;
  tlmx *result = solve_filled(n, [&](int32_t i, int32_t j, Complex *a, Complex *b) {
    fill(at(m, i, j), i == j ? 1.0 : 0.0, roots[size_t(i)], roots[size_t(j)], a, b);
  });
  for (int32_t i = 0; result && i < n; ++i)
    for (int32_t j = 0; j < n; ++j)
      put(result, i, j, at(result, i, j) * outer(roots[size_t(i)], roots[size_t(j)]));
  return result;
}

Complex unit_outer(Complex, Complex) { return 1.0; }

// The references of n ports read from the tag values (after the first "r"), or the default.
std::vector<double> references_of(const std::vector<std::string> &values, int32_t n) {
  std::vector<double> given;
  for (size_t k = 1; k < values.size(); ++k) {
    if (str_icmp(values[k].c_str(), "r") != 0) continue;
    for (size_t v = k + 1; v < values.size(); ++v) given.push_back(num_parse(values[v].c_str()));
    break;
  }
  if (given.empty()) given.push_back(kNwkDefaultReference);
  std::vector<double> refs(static_cast<size_t>(n));
  for (size_t i = 0; i < refs.size(); ++i) refs[i] = given[i < given.size() ? i : given.size() - 1];
  return refs;
}

tlmx *diagonal_of(const std::vector<double> &values) {
  auto n = static_cast<int32_t>(values.size());
  tlmx *m = n > 0 ? tlmx_new(n, n, 0, nullptr) : nullptr;
  for (int32_t i = 0; m && i < n; ++i) tlmx_set(m, i, i, values[size_t(i)]);
  if (m) m->diagonal = 1;
  return m;
}

// References of n ports for a table (defaults allowed); NULL for n <= 0.
tlmx *references_for(tlmx *table, int32_t n) {
  if (n <= 0) return nullptr;
  try {
    return diagonal_of(references_of(network_impl::tag_values(nwk_tag(table)), n));
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

// Whether the Z or Y elements of a table are stored normalised to its references, as an option
// line of a file gives them: its tag holds the line's items one per value. The tag that
// `nwk_to_yparam` writes holds the whole line in one value, and its elements are in siemens.
bool stored_normalised(tlmx *table) {
  tnode *cursor = nullptr;
  const char *first = tree_first_string(nwk_tag(table), &cursor);
  if (!first || std::strpbrk(first, " \t")) return false;
  int32_t count = 1;
  while (count <= 2 && tree_next_string(&cursor)) ++count;
  return count > 2;
}

// y(i, j) divided by root_i root_j: normalised admittances in siemens.
void scale_by_root_refs(tlmx *y, const std::vector<Complex> &roots) {
  for (int32_t i = 0; i < y->rows; ++i)
    for (int32_t j = 0; j < y->cols; ++j)
      put(y, i, j, at(y, i, j) / (roots[size_t(i)] * roots[size_t(j)]));
}

}  // namespace

// --- reading a table ---

int32_t nwk_port_count(tlmx *table) {
  if (!table) return 0;
  int64_t elements = int64_t{table->cols} - 1;
  if (!table->is_complex) {
    if (elements % 2 != 0) return 0;
    elements /= 2;
  }
  int64_t n = isqrt_floor(elements);
  return n * n == elements ? static_cast<int32_t>(n) : 0;
}

tnode *nwk_tag(tlmx *table) { return network_impl::tag_of(table); }

tlmx *nwk_port_refs(tlmx *table, int defaults) {
  if (!nwk_tag(table) && !defaults) return nullptr;
  return references_for(table, nwk_port_count(table));
}

char nwk_param_letter(tlmx *table) {
  try {
    std::vector<std::string> values = network_impl::tag_values(nwk_tag(table));
    if (values.empty()) return 0;
    std::string token;
    if (values[0].find_first_of(" \t") != std::string::npos) {
      // The whole option line in one value.
      std::vector<std::string> parts;
      size_t at = 0;
      while ((at = values[0].find_first_not_of(" \t", at)) != std::string::npos) {
        size_t end = values[0].find_first_of(" \t", at);
        if (end == std::string::npos) end = values[0].size();
        parts.push_back(values[0].substr(at, end - at));
        at = end;
      }
      if (parts.size() > 2) token = parts[2];
    } else if (values.size() > 2) {
      token = values[2];
    }
    return token.size() == 1 ? token[0] : 0;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

// --- matrices at a frequency ---

tlmx *nwk_matrix_at(tlmx *table, double frequency, int extrapolate, int convert) {
  obj_owned<tlmx> holder;
  tlmx *source = convert ? complex_form(table, &holder) : table;
  if (!source) return nullptr;
  const int64_t n = isqrt_floor(int64_t{source->cols} - 1);
  if (n == 0) return nullptr;
  const auto ports = static_cast<int32_t>(n);
  tlmx *m = tlmx_new(ports, ports, source->is_complex, nullptr);
  if (!m) return nullptr;
  const cplx key{frequency, 0.0};
  int32_t lo = -1, hi = -1;
  tlmx_bracket(source, 0, &key, &lo, &hi);
  for (int32_t k = 0; k < ports * ports; ++k) {
    cplx value;
    tlmx_interp_between(&value, source, &key, 0, k + 1, extrapolate, lo, hi);
    tlmx_set_c(m, k / ports, k % ports, &value);
  }
  return m;
}

tlmx *nwk_matrix_at_c(tlmx *table, double frequency, int extrapolate) {
  return nwk_matrix_at(table, frequency, extrapolate, 1);
}

tlmx *nwk_append_row(tlmx *table, int32_t row, tlmx *matrix, const double *abscissa) {
  if (!matrix || row < 0) return nullptr;
  tlmx *target = table ? table : tlmx_new(1, 1, matrix->is_complex, nullptr);
  if (!target) return nullptr;
  bool written = !abscissa || tlmx_set(target, row, 0, *abscissa);
  const int64_t first = abscissa ? 1 : 0;
  const int64_t count = int64_t{matrix->rows} * matrix->cols;
  written = written && first + count <= INT32_MAX;
  for (int64_t k = 0; written && k < count; ++k) {
    cplx value;
    tlmx_get_c(&value, matrix, static_cast<int32_t>(k / matrix->cols),
               static_cast<int32_t>(k % matrix->cols));
    written = tlmx_set_c(target, row, static_cast<int32_t>(first + k), &value);
  }
  if (written) return target;
  if (!table) obj_release(target);
  return nullptr;
}

// --- tables ---

tlmx *nwk_zero_diagonal(tlmx *table) {
  obj_owned<tlmx> holder;
  tlmx *source = complex_form(table, &holder);
  const int32_t n = source ? complex_ports(source) : 0;
  if (n == 0) return nullptr;
  obj_owned<tlmx> zeroed(tlmx_copy(source));
  if (!zeroed) return nullptr;
  const cplx zero{0.0, 0.0};
  for (int32_t row = 0; row < zeroed->rows; ++row)
    for (int32_t i = 0; i < n; ++i) tlmx_set_c(zeroed.get(), row, 1 + i * n + i, &zero);
  if (table->is_complex) return zeroed.release();
  tlmx *pairs = tlmx_complex_to_ri_axis(zeroed.get(), 1);
  if (!pairs) return nullptr;
  network_impl::set_meta(pairs, tree_copy(tlmx_meta(table)));
  tnode *labels = tree_copy(tlmx_labels(table));
  if (!tlmx_set_labels(pairs, labels)) obj_release(labels);
  return pairs;
}

tlmx *nwk_cascade(tlmx *a, tlmx *b) {
  if (!a || !b || a->cols != b->cols) return nullptr;
  obj_owned<tlmx> holder_a, holder_b;
  tlmx *left = complex_form(a, &holder_a);
  tlmx *right = complex_form(b, &holder_b);
  const int32_t n = left && right ? complex_ports(left) : 0;
  if (n == 0 || complex_ports(right) != n) return nullptr;
  obj_owned<tlmx> result(new_table(left->rows, left->cols, 1));
  if (!result) return nullptr;
  for (int32_t row = 0; row < left->rows; ++row) {
    const double frequency = tlmx_get(left, row, 0);
    obj_owned<tlmx> m_a(row_matrix(left, row, n));
    obj_owned<tlmx> m_b(nwk_matrix_at(right, frequency, 0, 0));
    obj_owned<tlmx> product(m_a && m_b ? tlmx_mul(m_a.get(), m_b.get()) : nullptr);
    if (!product) return nullptr;
    write_row(result.get(), row, frequency, product.get());
  }
  return result.release();
}

tlmx *nwk_port_transform(tlmx *table, tlmx *t) {
  obj_owned<tlmx> holder;
  tlmx *source = complex_form(table, &holder);
  if (!source || !t) return nullptr;
  const auto n = static_cast<int32_t>(isqrt_floor(int64_t{source->cols} - 1));
  if (n == 0 || t->rows != n) return nullptr;
  const int32_t m = t->cols;
  obj_owned<tlmx> refs(references_for(table, n));
  std::vector<double> new_references(static_cast<size_t>(m));
  for (int32_t i = 0; i < m; ++i)
    new_references[size_t(i)] = tlmx_get(refs.get(), i < n ? i : n - 1, i < n ? i : n - 1);
  obj_owned<tlmx> new_refs(diagonal_of(new_references));
  obj_owned<tlmx> result(new_table(source->rows, int64_t{m} * m + 1, 1));
  if (!refs || !new_refs || !result) return nullptr;
  for (int32_t row = 0; row < source->rows; ++row) {
    obj_owned<tlmx> s(row_matrix(source, row, n));
    obj_owned<tlmx> y(nwk_s_to_y(s.get(), refs.get()));
    obj_owned<tlmx> y_ports(mx_congruence(t, y.get(), nullptr));
    obj_owned<tlmx> s_ports(nwk_y_to_s(y_ports.get(), new_refs.get()));
    if (!s_ports) return nullptr;
    write_row(result.get(), row, tlmx_get(source, row, 0), s_ports.get());
  }
  network_impl::set_meta(result.get(), tree_copy(tlmx_meta(table)));
  return result.release();
}

tlmx *nwk_to_yparam(tlmx *table) {
  obj_owned<tlmx> pairs(touchstone_to_ri(table));
  if (!pairs || pairs->cols % 2 == 0) return nullptr;
  const char letter = nwk_param_letter(pairs.get());
  const bool admittances = letter == 'y' || letter == 'Y';
  const bool normalised = stored_normalised(pairs.get());
  if (admittances && !normalised) return pairs.release();
  const bool impedances = letter == 'z' || letter == 'Z';
  const int32_t n = nwk_port_count(pairs.get());
  obj_owned<tlmx> holder;
  tlmx *source = complex_form(pairs.get(), &holder);
  obj_owned<tlmx> refs(references_for(pairs.get(), n));
  obj_owned<tlmx> result(source ? new_table(source->rows, pairs->cols, 0) : nullptr);
  std::vector<Complex> roots;
  if (!refs || !result || !reference_roots(refs.get(), n, &roots)) return nullptr;
  for (int32_t row = 0; row < source->rows; ++row) {
    obj_owned<tlmx> m(row_matrix(source, row, n));
    obj_owned<tlmx> y;
    if (admittances) {
      y = std::move(m);
    } else if (impedances) {
      if (m && tlmx_invert(m.get())) y = std::move(m);
    } else {
      y.reset(nwk_s_to_y(m.get(), refs.get()));
    }
    if (!y) return nullptr;
    // Normalised y (or the inverse of normalised z) is R^1/2 Y R^1/2.
    if (normalised && (admittances || impedances)) scale_by_root_refs(y.get(), roots);
    write_row(result.get(), row, tlmx_get(source, row, 0), y.get());
  }
  try {
    network_impl::set_meta(result.get(), network_impl::new_meta("datadescriptors", {"## Hz Y RI"}));
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  return result.release();
}

// --- conversions of one matrix ---

tlmx *nwk_s_to_z(tlmx *s, tlmx *refs) {
  return convert(
      s, refs,
      [](Complex s_ij, double d, Complex, Complex, Complex *a, Complex *b) {
        *a = d - s_ij;
        *b = d + s_ij;
      },
      [](Complex r_i, Complex r_j) { return r_i * r_j; });
}

tlmx *nwk_s_to_y(tlmx *s, tlmx *refs) {
  return convert(
      s, refs,
      [](Complex s_ij, double d, Complex, Complex, Complex *a, Complex *b) {
        *a = d + s_ij;
        *b = d - s_ij;
      },
      [](Complex r_i, Complex r_j) { return 1.0 / (r_i * r_j); });
}

tlmx *nwk_z_to_s(tlmx *z, tlmx *refs) {
  return convert(
      z, refs,
      [](Complex z_ij, double d, Complex, Complex r_j, Complex *a, Complex *b) {
        *a = z_ij / r_j + d * r_j;
        *b = z_ij / r_j - d * r_j;
      },
      unit_outer);
}

tlmx *nwk_y_to_s(tlmx *y, tlmx *refs) {
  return convert(
      y, refs,
      [](Complex y_ij, double d, Complex r_i, Complex r_j, Complex *a, Complex *b) {
        Complex scaled = r_i * y_ij * r_j;
        *a = d + scaled;
        *b = d - scaled;
      },
      unit_outer);
}
