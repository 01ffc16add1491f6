/*
 * Reads and writes single fields of a matrix and does the pointer arithmetic into its dense data.
 * Both side-value setters go through one helper that allocates a slot once and later overwrites it
 * in place, so a pointer from a getter still sees later stores.
 */
#include "numerics/tlmx_access.h"

#include <cstddef>

#include "foundation/obj.h"

namespace {

int store_value(cplx *&slot, const cplx *value) {
  if (!value) return 0;
  if (!slot) slot = static_cast<cplx *>(mem_calloc(1, sizeof(cplx)));
  if (!slot) return 0;
  *slot = *value;
  return 1;
}

}  // namespace

int tlmx_set_domain_tag(tlmx *m, int8_t value) {
  if (!m) return -1;
  int previous = m->domain;
  m->domain = value;
  return previous;
}

int tlmx_domain_tag(const tlmx *m) { return m ? m->domain : -1; }

void tlmx_set_two_sided(tlmx *m) {
  if (m) m->two_sided = 1;
}

int tlmx_two_sided(const tlmx *m) { return m ? m->two_sided : 0; }

int mx_attach_set(tlmx *m, tnode *tree) {
  if (!m) return 0;
  // Attaching the tree that is already held must skip the release, or the pointer kept below could
  // refer to a dead object.
  if (m->side_tree != tree) obj_release(m->side_tree);
  m->side_tree = tree;
  return 1;
}

tnode *mx_attach_get(tlmx *m) { return m ? m->side_tree : nullptr; }

int mx_attach_cval_set1(tlmx *m, const cplx *value) { return m ? store_value(m->side1, value) : 0; }

int mx_attach_cval_set2(tlmx *m, const cplx *value) { return m ? store_value(m->side2, value) : 0; }

cplx *mx_attach_cval_get1(tlmx *m) { return m ? m->side1 : nullptr; }

cplx *mx_attach_cval_get2(tlmx *m) { return m ? m->side2 : nullptr; }

double *mx_data(tlmx *m) {
  if (!m || m->storage != kTlmxDense) return nullptr;
  return static_cast<double *>(m->data);
}

double *mx_col(tlmx *m, int32_t col) {
  double *data = mx_data(m);
  if (!data || col < 0 || col >= m->cols) return nullptr;
  size_t offset = static_cast<size_t>(col) * static_cast<size_t>(m->rows);
  // A complex element takes two doubles: with 10 rows, column 3 starts at double 30 in a real
  // matrix and at 60 in a complex one.
  return data + (m->is_complex ? 2 * offset : offset);
}
