#include "numerics/xyz.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "foundation/list.h"
#include "foundation/num.h"
#include "foundation/owned.h"
#include "foundation/str.h"
#include "foundation/stream.h"
#include "foundation/tree.h"
#include "numerics/fft_conv.h"
#include "numerics/tlmx_access.h"
#include "numerics/tlmx_build_impl.h"
#include "numerics/tlmx_interp.h"
#include "numerics/tlmx_sub.h"
#include "numerics/tlmx_text.h"

namespace {

using tlmx_build::element;
using tlmx_build::new_dense;

constexpr cplx kZero{0.0, 0.0};
constexpr cplx kOne{1.0, 0.0};

tlmx *surface_of(tlmx *table) { return table ? table->surface : nullptr; }

// The index table (v_r, r) of column 0 of m, complex when m is. It is read linearly also when
// complex: the index between two grid values is their fraction of the way, whatever their signs.
tlmx *new_index_table(tlmx *m) {
  tlmx *index = new_dense(m->rows, 2, m->is_complex, nullptr);
  if (!index) return nullptr;
  index->interp_mode = kTlmxInterpLinear;
  for (int32_t r = 0; r < m->rows; ++r) {
    cplx v = element(m, r, 0);
    tlmx_set_c(index, r, 0, &v);
    tlmx_set(index, r, 1, r);
  }
  return index;
}

tlmx *y_index(tlmx *axis) {
  if (!axis->yidx) axis->yidx = new_index_table(axis);
  return axis->yidx;
}

tlmx *x_index(tlmx *axis) {
  if (!axis->surface) return nullptr;
  if (!axis->xidx) axis->xidx = new_index_table(axis->surface);
  return axis->xidx;
}

bool is_nan(const cplx *v) { return std::isnan(v->re) || std::isnan(v->im); }

// Fractional row of v in the index table, edges held unless extrapolating; NaN for a v that is
// not a number (the bracket search would take it for equal to any row).
double fractional_index(tlmx *index, const cplx *v, int extrapolate) {
  if (is_nan(v)) return std::nan("");
  cplx p;
  tlmx_lookup_c(&p, index, v, extrapolate);
  return p.re;
}

// The fractional row truncated toward zero and kept in 0 .. top; false for a row that is not a
// number.
bool whole_index(double p, int32_t top, int32_t *row) {
  if (std::isnan(p)) return false;
  *row = p <= 0.0 ? 0 : p >= top ? top : static_cast<int32_t>(p);
  return true;
}

// Row of v among the grid values of the index table, edges held.
bool grid_row(tlmx *index, const cplx *v, int32_t *row) {
  return index && whole_index(fractional_index(index, v, 0), index->rows - 1, row);
}

// The value a fraction t of the way from za to zb: linearly, or by magnitude and phase (the
// phase of zb unwrapped once toward za's) for complex values. t = 0 and t = 1 give the ends
// exactly.
cplx between(const cplx &za, const cplx &zb, double t, bool magnitude_phase) {
  if (t == 0.0) return za;
  if (t == 1.0) return zb;
  if (!magnitude_phase) return {(1.0 - t) * za.re + t * zb.re, (1.0 - t) * za.im + t * zb.im};
  const double pi = std::acos(-1.0);
  double pa = cplx_arg(&za), pb = cplx_arg(&zb);
  if (std::fabs(pb - pa) > pi) pb += pa > pb ? 2.0 * pi : -2.0 * pi;
  double magnitude = interp_linear(t, 0.0, cplx_abs(&za), 1.0, cplx_abs(&zb));
  double phase = interp_linear(t, 0.0, pa, 1.0, pb);
  return {magnitude * std::cos(phase), magnitude * std::sin(phase)};
}

// Fills column 0 of m with count values from first, each the previous one plus
// (last - first) / (count - 1).
void fill_even(tlmx *m, const cplx &first, const cplx &last, int64_t count) {
  cplx span, step, steps{static_cast<double>(count - 1), 0.0};
  cplx_div(&step, cplx_sub(&span, &last, &first), &steps);
  cplx v = first;
  for (int64_t i = 0; i < count; ++i) {
    tlmx_set_c(m, static_cast<int32_t>(i), 0, &v);
    v.re += step.re;
    v.im += step.im;
  }
}

// A two-column matrix (the given type) of count rows (key(i), value(i)), or NULL.
template <class Row>
tlmx *pairs(int64_t count, int complex_flag, Row row) {
  tlmx *result = new_dense(count, 2, complex_flag, nullptr);
  for (int64_t i = 0; result && i < count; ++i) {
    cplx key, value;
    if (!row(static_cast<int32_t>(i), &key, &value)) {
      obj_release(result);
      return nullptr;
    }
    tlmx_set_c(result, static_cast<int32_t>(i), 0, &key);
    tlmx_set_c(result, static_cast<int32_t>(i), 1, &value);
  }
  return result;
}

// Weighted sum over the window t = -h .. h - 1 around centre, h = rows(weights) div 2: slice q
// (0 .. last) adds weight(t + h) times its values through add(q, weight).
template <class Add>
void blend(int32_t centre, tlmx *weights, int64_t last, Add add) {
  const int64_t half = weights->rows / 2;
  for (int64_t t = -half; t < half; ++t) {
    const int64_t q = int64_t{centre} + t;
    if (q < 0) continue;
    if (q > last) break;
    cplx weight = element(weights, static_cast<int32_t>(t + half), 0);
    if (!cplx_is_zero(&weight)) add(static_cast<int32_t>(q), weight);
  }
}

// The centred convolution of the column with the kernel, the real one of the two promoted when
// their types differ; NULL on failure.
tlmx *centred(tlmx *column, tlmx *kernel) {
  if (column->is_complex == kernel->is_complex) return conv(column, kernel, kConvCentre);
  obj_owned<tlmx> promoted(tlmx_copy_as(column->is_complex ? kernel : column, kTlmxDense, 1));
  if (!promoted) return nullptr;
  return column->is_complex ? conv(column, promoted.get(), kConvCentre)
                            : conv(promoted.get(), kernel, kConvCentre);
}

// New table like table whose slices (count of them, each of `length` values) are convolved with
// the kernel: slice s reads and writes the cell cell(s, k) of its k-th value.
template <class Cell>
tlmx *smooth_slices(tlmx *table, tlmx *kernel, int32_t count, int32_t length, Cell cell) {
  tlmx *surface = surface_of(table);
  if (!surface || !kernel || kernel->rows != length || kernel->cols != 1) return nullptr;
  obj_owned<tlmx> result(xyz_zero_like(table));
  if (!result) return nullptr;
  for (int32_t s = 0; s < count; ++s) {
    obj_owned<tlmx> slice(new_dense(length, 1, surface->is_complex, nullptr));
    if (!slice) return nullptr;
    for (int32_t k = 0; k < length; ++k) {
      auto [row, col] = cell(s, k);
      cplx v = element(surface, row, col);
      tlmx_set_c(slice.get(), k, 0, &v);
    }
    obj_owned<tlmx> smoothed(centred(slice.get(), kernel));
    if (!smoothed) return nullptr;
    for (int32_t k = 0; k < length; ++k) {
      auto [row, col] = cell(s, k);
      cplx v = element(smoothed.get(), k, 0);
      tlmx_set_c(result->surface, row, col, &v);
    }
  }
  return result.release();
}

// The y values of an axis read from the label values: one value per label, or with complex_flag
// (real, imaginary) label pairs; the axis complex when complex_flag is set. NULL when the count
// fits neither form or a label is not a number.
tlmx *axis_from_labels(tnode *labels, int32_t count, int complex_flag) {
  const int32_t values = tree_value_count(labels);
  const bool as_pairs = complex_flag && values == 2 * int64_t{count};
  if (count < 1 || (values != count && !as_pairs)) return nullptr;
  std::string text;
  try {
    tnode *cursor = nullptr;
    int32_t k = 0;
    for (tnode *label = tree_first_value(labels, &cursor); label;
         label = tree_next_value(&cursor), ++k) {
      const char *value = tree_string(label);
      if (!value) return nullptr;
      text += value;
      text += as_pairs && k % 2 == 0 ? "\t" : "\n";
    }
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  obj_owned<tlmx> axis(tlmx_read_text(text.c_str(), as_pairs ? 1 : 0));
  if (!axis || axis->rows != count || axis->cols != 1) return nullptr;
  if (complex_flag && !as_pairs) axis.reset(tlmx_copy_as(axis.get(), kTlmxDense, 1));
  return axis.release();
}

// The tokens of a line, cut in place at runs of blanks, tabs and line ends.
std::vector<const char *> tokens_of(char *line) {
  std::vector<const char *> tokens;
  list *pieces = str_split(line, kDefaultSeparators);
  list_item *cursor = nullptr;
  for (void *piece = list_first(pieces, &cursor); piece; piece = list_next(&cursor))
    tokens.push_back(static_cast<const char *>(piece));
  obj_release(pieces);
  return tokens;
}

// A label list named by the first token, the others its values; NULL when one cannot be added.
tnode *label_list(const std::vector<const char *> &tokens) {
  obj_owned<tnode> labels(tree_new_list(tokens[0]));
  for (size_t k = 1; labels && k < tokens.size(); ++k) tree_add_string(labels.get(), tokens[k]);
  return labels && size_t(tree_child_count(labels.get())) == tokens.size() ? labels.release()
                                                                           : nullptr;
}

// Scans a table text: true when every data row (a line whose first token is a number) holds as
// many numbers as the first; the first other line that is not metadata ("##") goes to *labels.
bool scan_rows(const char *text, tnode **labels) {
  *labels = nullptr;
  stream *s = stream_from_string(text);
  bool ok = s != nullptr;
  size_t row_length = 0;
  try {
    for (int last = 0; ok && last != -1;) {
      char *line = nullptr;
      last = stream_read_line(s, &line);
      std::vector<const char *> tokens = line ? tokens_of(line) : std::vector<const char *>();
      if (!tokens.empty() && str_is_number(tokens[0])) {
        if (row_length == 0) row_length = tokens.size();
        ok = tokens.size() == row_length;
      } else if (!tokens.empty() && std::strncmp(tokens[0], "##", 2) != 0 && !*labels) {
        *labels = label_list(tokens);
        ok = *labels != nullptr;
      }
      mem_free(line);
    }
  } catch (const std::bad_alloc &) {
    ok = false;
  }
  obj_release(s);
  if (!ok) {
    obj_release(*labels);
    *labels = nullptr;
  }
  return ok;
}

// Calls visit(v) for v = from, from + step, ... while v <= to; a walk stops where adding the
// step no longer moves it.
template <class Visit>
void walk(double from, double to, double step, Visit visit) {
  for (double v = from; v <= to;) {
    visit(v);
    const double next = v + step;
    if (next == v) return;
    v = next;
  }
}

}  // namespace

// --- construction, access and ownership ---

int xyz_attach_surface(tlmx *axis, tlmx *surface) {
  if (!axis || surface == axis || tlmx_cols(surface) != int64_t{axis->rows} + 1) return 0;
  if (surface == axis->surface) return 1;
  tlmx_drop_surface(axis);
  axis->surface = surface;
  axis->surface_release = obj_take_release(surface);
  return 1;
}

tlmx *xyz_surface(tlmx *table) { return surface_of(table); }

int32_t xyz_count_x(tlmx *table) { return tlmx_rows(surface_of(table)); }

int32_t xyz_count_y(tlmx *table) { return tlmx_rows(table); }

tlmx *xyz_copy(tlmx *table) { return tlmx_copy(table); }

tlmx *xyz_new_grid(tlmx *axis, tlmx *x) {
  if (!axis || !x || int64_t{axis->rows} + 1 > kTlmxMaxElements / x->rows) return nullptr;
  obj_owned<tlmx> table(tlmx_copy(axis));
  if (!table) return nullptr;
  tlmx_drop_surface(table.get());
  tlmx *surface = new_dense(x->rows, int64_t{axis->rows} + 1, axis->is_complex, nullptr);
  if (!surface) return nullptr;
  for (int32_t r = 0; r < x->rows; ++r) {
    cplx v = element(x, r, 0);
    tlmx_set_c(surface, r, 0, &v);
  }
  xyz_attach_surface(table.get(), surface);
  if (!xyz_header(table.get())) return nullptr;
  return table.release();
}

tlmx *xyz_zero_like(tlmx *table) {
  tlmx *surface = surface_of(table);
  if (!surface) return nullptr;
  obj_owned<tlmx> y(tlmx_sub(table, 0, table->rows - 1, 0, 0));
  obj_owned<tlmx> x(tlmx_sub(surface, 0, surface->rows - 1, 0, 0));
  return y && x ? xyz_new_grid(y.get(), x.get()) : nullptr;
}

tlmx *xyz_extent(tlmx *table) {
  if (!table) return nullptr;
  tlmx *extent = new_dense(3, 2, table->is_complex, nullptr);
  tlmx *surface = surface_of(table);
  for (int32_t k = 0; extent && k < 3; ++k) {
    const int32_t n = table->rows, m = tlmx_rows(surface);
    cplx y = element(table, k == 0 ? 0 : k == 1 ? n / 2 : n - 1, 0);
    cplx x = surface ? element(surface, k == 0 ? 0 : k == 1 ? m / 2 : m - 1, 0) : kZero;
    tlmx_set_c(extent, k, 0, &y);
    tlmx_set_c(extent, k, 1, &x);
  }
  return extent;
}

// --- looking up values ---

cplx *xyz_lookup_c(cplx *out, tlmx *table, const cplx *y, const cplx *x, int extrapolate,
                   int *done) {
  if (done) *done = 0;
  if (!out) return nullptr;
  *out = kZero;
  tlmx *surface = surface_of(table);
  tlmx *index = surface && y && x && !is_nan(x) ? y_index(table) : nullptr;
  if (!index) return out;
  // The bracketing pair of y values stays inside the axis: i in 0 .. n - 2, and a fraction t of
  // the way from y_i to y_{i+1}, outside 0 .. 1 only when extrapolating.
  const int32_t n = table->rows;
  const double p = fractional_index(index, y, extrapolate);
  int32_t i;
  if (!whole_index(p, n >= 2 ? n - 2 : 0, &i)) return out;
  cplx za, zb;
  tlmx_lookup(&za, surface, x, 0, i + 1, extrapolate, nullptr, nullptr);
  if (n >= 2) {
    tlmx_lookup(&zb, surface, x, 0, i + 2, extrapolate, nullptr, nullptr);
    *out = between(za, zb, p - i, surface->is_complex);
  } else {
    *out = za;
  }
  if (done) *done = 1;
  return out;
}

double xyz_lookup(tlmx *table, double y, double x, int extrapolate, int *done) {
  cplx yc{y, 0.0}, xc{x, 0.0}, z;
  return xyz_lookup_c(&z, table, &yc, &xc, extrapolate, done)->re;
}

cplx *xyz_cell_c(cplx *out, tlmx *table, int32_t j, int32_t r) {
  if (!out) return nullptr;
  if (!surface_of(table) || j < 0 || j == INT32_MAX) {
    *out = kZero;
    return out;
  }
  return tlmx_get_c(out, table->surface, r, j + 1);
}

double xyz_cell(tlmx *table, int32_t j, int32_t r) {
  cplx z;
  return xyz_cell_c(&z, table, j, r)->re;
}

tlmx *xyz_cut_at_x_c(tlmx *table, const cplx *x, int32_t c) {
  if (!table || !x) return nullptr;
  return pairs(table->rows, table->is_complex, [&](int32_t i, cplx *key, cplx *value) {
    int done = 0;
    *key = element(table, i, c);
    xyz_lookup_c(value, table, key, x, 0, &done);
    return done == 1;
  });
}

tlmx *xyz_cut_at_x(tlmx *table, double x, int32_t c) {
  cplx xc{x, 0.0};
  return xyz_cut_at_x_c(table, &xc, c);
}

tlmx *xyz_cut_at_y_c(tlmx *table, const cplx *y, int extrapolate) {
  tlmx *surface = surface_of(table);
  if (!surface || !y) return nullptr;
  return pairs(surface->rows, table->is_complex, [&](int32_t r, cplx *key, cplx *value) {
    int done = 0;
    *key = element(surface, r, 0);
    xyz_lookup_c(value, table, y, key, extrapolate, &done);
    return done == 1;
  });
}

tlmx *xyz_cut_at_y(tlmx *table, double y, int extrapolate) {
  cplx yc{y, 0.0};
  return xyz_cut_at_y_c(table, &yc, extrapolate);
}

tlmx *xyz_column(tlmx *table, int32_t j) {
  tlmx *surface = surface_of(table);
  if (!surface) return nullptr;
  return pairs(surface->rows, surface->is_complex, [&](int32_t r, cplx *key, cplx *value) {
    *key = element(surface, r, 0);
    xyz_cell_c(value, table, j, r);
    return true;
  });
}

tlmx *xyz_row(tlmx *table, int32_t r) {
  tlmx *surface = surface_of(table);
  if (!surface) return nullptr;
  return pairs(surface->cols - 1, surface->is_complex, [&](int32_t i, cplx *key, cplx *value) {
    *key = element(table, i, 0);
    *value = element(surface, r, i + 1);
    return true;
  });
}

double xyz_grid_sum(tlmx *table, double y0, double y1, double dy, double x0, double x1, double dx) {
  if (!table || !(dy > 0.0) || !(dx > 0.0) || std::isinf(dy) || std::isinf(dx)) return 0.0;
  double sum = 0.0;
  walk(y0, y1, dy, [&](double y) {
    walk(x0, x1, dx, [&](double x) { sum += xyz_lookup(table, y, x, 0, nullptr); });
  });
  return sum;
}

// --- storing values ---

int xyz_store_at(tlmx *table, const cplx *y, const cplx *x, const cplx *value, int set) {
  if (!table || !y || !x || !value) return 0;
  int32_t column, row;
  if (!grid_row(y_index(table), y, &column) || !grid_row(x_index(table), x, &row)) return 0;
  return tlmx_put(table->surface, row, column + 1, value, set ? 0 : 1);
}

int xyz_put_c(tlmx *table, const cplx *y, const cplx *x, const cplx *value) {
  return xyz_store_at(table, y, x, value, 1);
}

int xyz_accum_c(tlmx *table, const cplx *y, const cplx *x, const cplx *value) {
  return xyz_store_at(table, y, x, value, 0);
}

int xyz_put(tlmx *table, double y, double x, double value) {
  cplx yc{y, 0.0}, xc{x, 0.0}, v{value, 0.0};
  return xyz_store_at(table, &yc, &xc, &v, 1);
}

int xyz_accum(tlmx *table, double y, double x, double value) {
  cplx yc{y, 0.0}, xc{x, 0.0}, v{value, 0.0};
  return xyz_store_at(table, &yc, &xc, &v, 0);
}

int xyz_col_store(tlmx *table, int32_t j, const cplx *x, const cplx *value, int set) {
  if (!table || !x || !value || j < 0 || j > table->rows - 1) return 0;
  int32_t row;
  if (!grid_row(x_index(table), x, &row)) return 0;
  return tlmx_put(table->surface, row, j + 1, value, set ? 0 : 1);
}

int xyz_col_put_c(tlmx *table, int32_t j, const cplx *x, const cplx *value) {
  return xyz_col_store(table, j, x, value, 1);
}

int xyz_col_accum_c(tlmx *table, int32_t j, const cplx *x, const cplx *value) {
  return xyz_col_store(table, j, x, value, 0);
}

int xyz_col_put(tlmx *table, int32_t j, double x, double value) {
  cplx xc{x, 0.0}, v{value, 0.0};
  return xyz_col_store(table, j, &xc, &v, 1);
}

int xyz_col_accum(tlmx *table, int32_t j, double x, double value) {
  cplx xc{x, 0.0}, v{value, 0.0};
  return xyz_col_store(table, j, &xc, &v, 0);
}

int xyz_cell_store(tlmx *table, int32_t j, int32_t r, const cplx *value, int set) {
  tlmx *surface = surface_of(table);
  if (!surface || !value || j < 0 || j > surface->cols - 2 || r < 0 || r > surface->rows - 1)
    return 0;
  return tlmx_put(surface, r, j + 1, value, set ? 0 : 1);
}

int xyz_cell_put_c(tlmx *table, int32_t j, int32_t r, const cplx *value) {
  return xyz_cell_store(table, j, r, value, 1);
}

int xyz_cell_accum_c(tlmx *table, int32_t j, int32_t r, const cplx *value) {
  return xyz_cell_store(table, j, r, value, 0);
}

int xyz_cell_put(tlmx *table, int32_t j, int32_t r, double value) {
  cplx v{value, 0.0};
  return xyz_cell_store(table, j, r, &v, 1);
}

int xyz_cell_accum(tlmx *table, int32_t j, int32_t r, double value) {
  cplx v{value, 0.0};
  return xyz_cell_store(table, j, r, &v, 0);
}

// --- operations on the z values ---

void xyz_normalize(tlmx *table) {
  tlmx *surface = surface_of(table);
  if (!surface) return;
  for (int32_t j = 1; j < surface->cols; ++j) {
    double sum = 0.0;
    for (int32_t r = 0; r < surface->rows; ++r) {
      cplx v = element(surface, r, j);
      sum += cplx_abs(&v);
    }
    // A column of zeros has nothing to scale and stays 0.
    if (sum == 0.0) continue;
    for (int32_t r = 0; r < surface->rows; ++r) {
      cplx v = element(surface, r, j);
      v.re /= sum;
      v.im /= sum;
      tlmx_set_c(surface, r, j, &v);
    }
  }
}

void xyz_add_segment(tlmx *table, tlmx *segment) {
  if (!table || !segment || segment->rows != 2) return;
  tlmx *index = x_index(table);
  cplx xa = element(segment, 0, 1), xb = element(segment, 1, 1);
  const double y_end = tlmx_get(segment, 1, 0);
  int32_t ra, rb;
  if (!grid_row(index, &xa, &ra) || !grid_row(index, &xb, &rb)) return;
  const int32_t step = rb < ra ? -1 : 1;
  for (int32_t r = ra;; r += step) {
    cplx xr = element(index, r, 0), y;
    tlmx_lookup(&y, segment, &xr, 1, 0, 0, nullptr, nullptr);
    if (y.re >= y_end) return;
    xyz_accum_c(table, &y, &xr, &kOne);
    if (r == rb) return;
  }
}

tlmx *xyz_blend_columns(tlmx *table, int32_t centre, tlmx *weights) {
  tlmx *surface = surface_of(table);
  if (!surface || !weights) return nullptr;
  tlmx *result = new_dense(surface->rows, 1, surface->is_complex, nullptr);
  if (!result) return nullptr;
  blend(centre, weights, surface->cols - 1, [&](int32_t q, const cplx &weight) {
    for (int32_t r = 0; r < surface->rows; ++r) {
      cplx v = element(surface, r, q);
      tlmx_add_c(result, r, 0, cplx_mul(&v, &v, &weight));
    }
  });
  return result;
}

tlmx *xyz_blend_rows(tlmx *table, int32_t centre, tlmx *weights) {
  tlmx *surface = surface_of(table);
  if (!surface || !weights) return nullptr;
  tlmx *result = new_dense(surface->cols - 1, 1, surface->is_complex, nullptr);
  if (!result) return nullptr;
  blend(centre, weights, surface->rows - 1, [&](int32_t q, const cplx &weight) {
    for (int32_t i = 0; i + 1 < surface->cols; ++i) {
      cplx v = element(surface, q, i + 1);
      tlmx_add_c(result, i, 0, cplx_mul(&v, &v, &weight));
    }
  });
  return result;
}

tlmx *xyz_smooth_y(tlmx *table, tlmx *kernel) {
  tlmx *surface = surface_of(table);
  if (!surface) return nullptr;
  return smooth_slices(table, kernel, surface->rows, table->rows,
                       [](int32_t r, int32_t j) { return std::pair<int32_t, int32_t>(r, j + 1); });
}

tlmx *xyz_smooth_x(tlmx *table, tlmx *kernel) {
  tlmx *surface = surface_of(table);
  if (!surface) return nullptr;
  return smooth_slices(table, kernel, surface->cols - 1, surface->rows,
                       [](int32_t j, int32_t r) { return std::pair<int32_t, int32_t>(r, j + 1); });
}

tlmx *xyz_smooth(tlmx *table, tlmx *y_kernel, tlmx *x_kernel) {
  if (!table || (!y_kernel && !x_kernel)) return nullptr;
  if (!x_kernel) return xyz_smooth_y(table, y_kernel);
  if (!y_kernel) return xyz_smooth_x(table, x_kernel);
  obj_owned<tlmx> smoothed(xyz_smooth_y(table, y_kernel));
  return smoothed ? xyz_smooth_x(smoothed.get(), x_kernel) : nullptr;
}

tlmx *xyz_regrid_c(tlmx *table, const cplx *y_first, const cplx *y_last, int64_t ny,
                   const cplx *x_first, const cplx *x_last, int64_t nx, int extrapolate) {
  if (!table || !y_first || !y_last || !x_first || !x_last || ny < 2) return nullptr;
  if (nx < 2) nx = ny;
  if (ny >= INT32_MAX || nx > INT32_MAX || ny + 1 > kTlmxMaxElements / nx) return nullptr;
  obj_owned<tlmx> axis(new_dense(ny, 1, table->is_complex, nullptr));
  obj_owned<tlmx> surface(new_dense(nx, ny + 1, table->is_complex, nullptr));
  if (!axis || !surface) return nullptr;
  fill_even(axis.get(), *y_first, *y_last, ny);
  fill_even(surface.get(), *x_first, *x_last, nx);
  for (int32_t j = 0; j < ny; ++j) {
    cplx y = element(axis.get(), j, 0);
    for (int32_t r = 0; r < nx; ++r) {
      cplx x = element(surface.get(), r, 0), z;
      tlmx_set_c(surface.get(), r, j + 1, xyz_lookup_c(&z, table, &y, &x, extrapolate, nullptr));
    }
  }
  xyz_attach_surface(axis.get(), surface.release());
  return axis.release();
}

tlmx *xyz_regrid(tlmx *table, double y_first, double y_last, int64_t ny, double x_first,
                 double x_last, int64_t nx, int extrapolate) {
  cplx y0{y_first, 0.0}, y1{y_last, 0.0}, x0{x_first, 0.0}, x1{x_last, 0.0};
  return xyz_regrid_c(table, &y0, &y1, ny, &x0, &x1, nx, extrapolate);
}

tlmx *xyz_resample(tlmx *table, int64_t ny, int64_t nx) {
  tlmx *surface = surface_of(table);
  if (!surface) return nullptr;
  cplx y0 = element(table, 0, 0), y1 = element(table, table->rows - 1, 0);
  cplx x0 = element(surface, 0, 0), x1 = element(surface, surface->rows - 1, 0);
  return xyz_regrid_c(table, &y0, &y1, ny, &x0, &x1, nx < 2 ? surface->rows : nx, 0);
}

int32_t tlmx_settle_row(tlmx *m, double tolerance, int32_t col, int absolute) {
  if (!m || !(tolerance > 0.0)) return 0;
  const int32_t scanned = m->cols > 1 ? col : 0;
  const double last = tlmx_get(m, m->rows - 1, scanned);
  const double limit = absolute ? tolerance : std::fabs(last * tolerance);
  for (int32_t r = m->rows - 2; r >= 1; --r)
    if (std::fabs(tlmx_get(m, r, scanned) - last) > limit) return r;
  return m->rows == 1 ? -1 : 0;
}

int32_t tlmx_settle_row_max(tlmx *m, int32_t first, int32_t last, double tolerance, int absolute) {
  if (!m || first < 0 || first > last || last > m->cols - 1) return 0;
  int32_t settle = tlmx_settle_row(m, tolerance, first, absolute);
  for (int32_t c = first + 1; c <= last; ++c)
    settle = std::max(settle, tlmx_settle_row(m, tolerance, c, absolute));
  return settle;
}

tlmx *tlmx_trim_settled(tlmx *m, double tolerance) {
  if (!m) return nullptr;
  const int32_t k = tlmx_settle_row_max(m, 1, m->cols - 1, tolerance, 1);
  return k < 0 ? nullptr : tlmx_sub(m, 0, k, 0, m->cols - 1);
}

tlmx *xyz_trim_settled(tlmx *table, double tolerance) {
  tlmx *copy = xyz_copy(table);
  tlmx *trimmed = copy ? tlmx_trim_settled(table->surface, tolerance) : nullptr;
  if (trimmed) xyz_attach_surface(copy, trimmed);
  return copy;
}

// --- text ---

tnode *xyz_header(tlmx *table) {
  tlmx *surface = surface_of(table);
  if (!surface) return nullptr;
  if (surface->labels) return surface->labels;
  const int parts = table->is_complex ? 2 : 1;
  obj_owned<tnode> labels(tree_new_list("x"));
  for (int32_t i = 0; labels && i < table->rows; ++i) {
    cplx y = element(table, i, 0);
    for (int part = 0; part < parts; ++part) {
      text_owned text(str_printf("%12lg", part == 0 ? y.re : y.im));
      if (!text) return nullptr;
      tree_add_string(labels.get(), text.get());
    }
  }
  if (!labels || tree_value_count(labels.get()) != int64_t{parts} * table->rows) return nullptr;
  // Set directly: a complex axis gives two labels for each y value's one column.
  surface->labels = labels.release();
  return surface->labels;
}

void xyz_set_header(tlmx *table, const char *name) {
  if (name) tree_set_name(xyz_header(table), name);
}

char *xyz_to_text(tlmx *table) {
  return xyz_header(table) ? tlmx_to_text(table->surface, 1) : nullptr;
}

int xyz_write(tlmx *table, const char *path, const char *mode) {
  return xyz_header(table) ? tlmx_write(table->surface, path, mode) : 0;
}

tlmx *xyz_from_mx(tlmx *m, int complex_flag) {
  if (!m || !m->labels) return nullptr;
  tlmx *axis = axis_from_labels(m->labels, m->cols - 1, complex_flag);
  if (!axis) return nullptr;
  if (!xyz_attach_surface(axis, m)) {
    obj_release(axis);
    return nullptr;
  }
  return axis;
}

tlmx *xyz_from_text(const char *path, int complex_flag) {
  stream *s = stream_from_file(path);
  tlmx *table = xyz_read_stream(s, complex_flag);
  obj_release(s);
  return table;
}

tlmx *xyz_read_stream(stream *s, int complex_flag) {
  text_owned text(stream_rest_text(s));
  tnode *scanned = nullptr;
  if (!text || !scan_rows(text.get(), &scanned)) return nullptr;
  obj_owned<tnode> labels(scanned);
  obj_owned<tlmx> m(tlmx_read_text(text.get(), complex_flag));
  if (!m) return nullptr;
  // The matrix reader keeps labels only when there is one per column; a complex axis writes two
  // per column, so the scanned label line stands in.
  if (!m->labels) m->labels = labels.release();
  tlmx *table = xyz_from_mx(m.get(), complex_flag);
  if (table) m.release();
  return table;
}

// --- attached complex values ---

int mx_cval1_set(tlmx *m, cplx value) { return mx_attach_cval_set1(m, &value); }

int mx_cval2_set(tlmx *m, cplx value) { return mx_attach_cval_set2(m, &value); }

cplx *mx_cval1_get(tlmx *m) { return mx_attach_cval_get1(m); }

cplx *mx_cval2_get(tlmx *m) { return mx_attach_cval_get2(m); }
