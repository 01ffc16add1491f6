#include "numerics/tlmx_lapack.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "foundation/gerror.h"
#include "foundation/owned.h"
#include "numerics/sp_matrix.h"
#include "numerics/tlmx_arith.h"

// LAPACK's Fortran interface: every argument by reference, 32-bit integers, COMPLEX*16 as two
// doubles (real part first), and the length of each character argument appended at the end.
extern "C" {
void dgesdd_(const char *jobz, const int32_t *m, const int32_t *n, double *a, const int32_t *lda,
             double *s, double *u, const int32_t *ldu, double *vt, const int32_t *ldvt,
             double *work, const int32_t *lwork, int32_t *iwork, int32_t *info, size_t jobz_len);
void zgesdd_(const char *jobz, const int32_t *m, const int32_t *n, double *a, const int32_t *lda,
             double *s, double *u, const int32_t *ldu, double *vt, const int32_t *ldvt,
             double *work, const int32_t *lwork, double *rwork, int32_t *iwork, int32_t *info,
             size_t jobz_len);
void dgeev_(const char *jobvl, const char *jobvr, const int32_t *n, double *a, const int32_t *lda,
            double *wr, double *wi, double *vl, const int32_t *ldvl, double *vr,
            const int32_t *ldvr, double *work, const int32_t *lwork, int32_t *info,
            size_t jobvl_len, size_t jobvr_len);
void zgeev_(const char *jobvl, const char *jobvr, const int32_t *n, double *a, const int32_t *lda,
            double *w, double *vl, const int32_t *ldvl, double *vr, const int32_t *ldvr,
            double *work, const int32_t *lwork, double *rwork, int32_t *info, size_t jobvl_len,
            size_t jobvr_len);
void dgels_(const char *trans, const int32_t *m, const int32_t *n, const int32_t *nrhs, double *a,
            const int32_t *lda, double *b, const int32_t *ldb, double *work, const int32_t *lwork,
            int32_t *info, size_t trans_len);
void zgels_(const char *trans, const int32_t *m, const int32_t *n, const int32_t *nrhs, double *a,
            const int32_t *lda, double *b, const int32_t *ldb, double *work, const int32_t *lwork,
            int32_t *info, size_t trans_len);
void dgetrf_(const int32_t *m, const int32_t *n, double *a, const int32_t *lda, int32_t *ipiv,
             int32_t *info);
void zgetrf_(const int32_t *m, const int32_t *n, double *a, const int32_t *lda, int32_t *ipiv,
             int32_t *info);
void dgetri_(const int32_t *n, double *a, const int32_t *lda, const int32_t *ipiv, double *work,
             const int32_t *lwork, int32_t *info);
void zgetri_(const int32_t *n, double *a, const int32_t *lda, const int32_t *ipiv, double *work,
             const int32_t *lwork, int32_t *info);
void dgetrs_(const char *trans, const int32_t *n, const int32_t *nrhs, const double *a,
             const int32_t *lda, const int32_t *ipiv, double *b, const int32_t *ldb, int32_t *info,
             size_t trans_len);
void zgetrs_(const char *trans, const int32_t *n, const int32_t *nrhs, const double *a,
             const int32_t *lda, const int32_t *ipiv, double *b, const int32_t *ldb, int32_t *info,
             size_t trans_len);
void dgecon_(const char *norm, const int32_t *n, const double *a, const int32_t *lda,
             const double *anorm, double *rcond, double *work, int32_t *iwork, int32_t *info,
             size_t norm_len);
void zgecon_(const char *norm, const int32_t *n, const double *a, const int32_t *lda,
             const double *anorm, double *rcond, double *work, double *rwork, int32_t *info,
             size_t norm_len);
double dlange_(const char *norm, const int32_t *m, const int32_t *n, const double *a,
               const int32_t *lda, double *work, size_t norm_len);
double zlange_(const char *norm, const int32_t *m, const int32_t *n, const double *a,
               const int32_t *lda, double *work, size_t norm_len);
void dgesv_(const int32_t *n, const int32_t *nrhs, double *a, const int32_t *lda, int32_t *ipiv,
            double *b, const int32_t *ldb, int32_t *info);
void zgesv_(const int32_t *n, const int32_t *nrhs, double *a, const int32_t *lda, int32_t *ipiv,
            double *b, const int32_t *ldb, int32_t *info);

// The handler LAPACK and BLAS call for an invalid argument. Their own one prints and stops the
// process; this one takes its place in the library (the linker then leaves the archives' copy
// out): it files the error and returns, so that the routine returns with info = -(argument).
__attribute__((visibility("hidden"))) void xerbla_(const char *srname, const int32_t *info,
                                                   size_t srname_len) noexcept;
}

void xerbla_(const char *srname, const int32_t *info, size_t srname_len) noexcept {
  char name[32] = "xerbla";
  if (srname && srname_len > 0) {
    size_t length = std::min(srname_len, sizeof name - 1);
    while (length > 0 && srname[length - 1] == ' ') --length;
    if (length > 0) {
      std::memcpy(name, srname, length);
      name[length] = '\0';
    }
  }
  gerror_add(name, "ABORT", " Illegal value of argument %d", info ? static_cast<int>(*info) : 0);
}

namespace {

constexpr int64_t kLapackIntMax = std::numeric_limits<int32_t>::max();
// floor(sqrt(2^31 - 1)): above it, min(rows, cols)^2 alone no longer fits a LAPACK integer.
constexpr int64_t kLapackSquareSideMax = 46340;
constexpr char kAbortLevel[] = "ABORT";
constexpr char kNoMemory[] = " Unable to allocate memory";

bool fits(int64_t count) { return count >= 0 && count <= kLapackIntMax; }

// Zero-filled scratch of count elements of `per` values each; false when the count does not fit a
// LAPACK integer or memory runs out.
template <class T>
bool scratch(std::vector<T> &buffer, int64_t count, int per = 1) {
  if (!fits(count)) return false;
  try {
    buffer.assign(static_cast<size_t>(std::max<int64_t>(count, 1)) * static_cast<size_t>(per), T{});
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

int per_element(const tlmx *m) { return m->is_complex ? 2 : 1; }

double *doubles(tlmx *m) { return static_cast<double *>(m->data); }

sp_matrix *handle(tlmx *m) { return static_cast<sp_matrix *>(m->data); }

// m in dense storage with its elements present.
bool make_dense(tlmx *m) { return tlmx_convert(m, kTlmxDense) && m->data; }

void drop_caches(tlmx *m) {
  tlmx_drop_eigen(m);
  tlmx_drop_svd(m);
}

void free_pivots(tlmx *m) {
  mem_free(m->pivots);
  m->pivots = nullptr;
  m->npivots = 0;
}

// LAPACK wrote into m's elements: the decompositions cached on it and any LU factors it held no
// longer describe them.
void elements_rewritten(tlmx *m) {
  drop_caches(m);
  m->factored = 0;
  free_pivots(m);
}

// A dense array of count zero elements that a matrix can own; NULL when it does not fit.
double *new_dense_array(int64_t count, bool complex_flag) {
  if (!fits(count)) return nullptr;
  return static_cast<double *>(
      mem_calloc(static_cast<int32_t>(count), complex_flag ? 2 * sizeof(double) : sizeof(double)));
}

// Dense m takes array as its data and becomes rows x cols(m); its old data and the spline table
// built on it go.
void install_rows(tlmx *m, double *array, int32_t rows) {
  mem_free(m->data);
  m->data = array;
  m->rows = rows;
  elements_rewritten(m);
  obj_release(m->spline);
  m->spline = nullptr;
}

// --- the routines, real or complex by the matrix kind ---

int32_t getrf(bool complex_flag, int32_t m, int32_t n, double *a, int32_t *pivots) {
  int32_t info = 0;
  (complex_flag ? zgetrf_ : dgetrf_)(&m, &n, a, &m, pivots, &info);
  return info;
}

int32_t getri(bool complex_flag, int32_t n, double *a, const int32_t *pivots, double *work,
              int32_t lwork) {
  int32_t info = 0;
  (complex_flag ? zgetri_ : dgetri_)(&n, a, &n, pivots, work, &lwork, &info);
  return info;
}

int32_t getrs(bool complex_flag, char trans, int32_t n, int32_t nrhs, const double *a,
              const int32_t *pivots, double *b) {
  int32_t info = 0;
  (complex_flag ? zgetrs_ : dgetrs_)(&trans, &n, &nrhs, a, &n, pivots, b, &n, &info, 1);
  return info;
}

int32_t gesv(bool complex_flag, int32_t n, int32_t nrhs, double *a, int32_t *pivots, double *b) {
  int32_t info = 0;
  (complex_flag ? zgesv_ : dgesv_)(&n, &nrhs, a, &n, pivots, b, &n, &info);
  return info;
}

// The 1-norm (largest column sum of magnitudes) of dense n x n a.
double norm1(bool complex_flag, int32_t n, const double *a) {
  double unused = 0.0;  // the 1-norm needs no workspace
  return (complex_flag ? zlange_ : dlange_)("1", &n, &n, a, &n, &unused, 1);
}

// LAPACK's estimate of the reciprocal 1-norm condition number from the LU factors of dense n x n
// a whose 1-norm before the factorisation was anorm; -1 when the workspace cannot be had or
// LAPACK refuses.
double rcond1(bool complex_flag, int32_t n, const double *lu, double anorm) {
  std::vector<double> work;
  std::vector<int32_t> iwork;
  std::vector<double> rwork;
  if (complex_flag ? !scratch(work, 2 * int64_t(n), 2) || !scratch(rwork, 2 * int64_t(n))
                   : !scratch(work, 4 * int64_t(n)) || !scratch(iwork, n))
    return -1.0;
  double rcond = 0.0;
  int32_t info = 0;
  if (complex_flag) {
    zgecon_("1", &n, lu, &n, &anorm, &rcond, work.data(), rwork.data(), &info, 1);
  } else {
    dgecon_("1", &n, lu, &n, &anorm, &rcond, work.data(), iwork.data(), &info, 1);
  }
  return info == 0 ? rcond : -1.0;
}

int32_t gels(bool complex_flag, char trans, int32_t m, int32_t n, int32_t nrhs, double *a,
             double *b, int32_t ldb, double *work, int32_t lwork) {
  int32_t info = 0;
  (complex_flag ? zgels_ : dgels_)(&trans, &m, &n, &nrhs, a, &m, b, &ldb, work, &lwork, &info, 1);
  return info;
}

// --- singular value decomposition ---

// The SVD of dense M through dgesdd or zgesdd with job 'A'. The workspaces are LAPACK's minimum
// for that job at every shape, 1 x k and k x 1 included: lwork = 3 mn^2 + max(mx, 4 mn^2 + 4 mn)
// real, or mn^2 + 2 mn + mx complex elements with rwork = max(5 mn^2 + 5 mn,
// 2 mx mn + 2 mn^2 + mn). NULL when a buffer does not fit or LAPACK fails.
struct tlmx_svd *compute_svd(tlmx *mat) {
  const bool cx = mat->is_complex;
  const int per = per_element(mat);
  const int32_t m = mat->rows, n = mat->cols;
  const int64_t mn = std::min(m, n), mx = std::max(m, n);
  if (mn > kLapackSquareSideMax) return nullptr;
  const int64_t lwork =
      cx ? mn * mn + 2 * mn + mx : 3 * mn * mn + std::max(mx, 4 * mn * mn + 4 * mn);
  const int64_t lrwork = std::max(5 * mn * mn + 5 * mn, 2 * mx * mn + 2 * mn * mn + mn);
  std::vector<double> a, s, u, vt, work, rwork;
  std::vector<int32_t> iwork;
  if (!scratch(a, int64_t(m) * n, per) || !scratch(s, mn) || !scratch(u, int64_t(m) * mx, per) ||
      !scratch(vt, int64_t(n) * n, per) || !scratch(work, lwork, per) ||
      (cx && !scratch(rwork, lrwork)) || !scratch(iwork, 8 * mn))
    return nullptr;
  std::memcpy(a.data(), mat->data, size_t(m) * size_t(n) * size_t(per) * sizeof(double));
  const int32_t lw = static_cast<int32_t>(lwork);
  int32_t info = 0;
  if (cx) {
    zgesdd_("A", &m, &n, a.data(), &m, s.data(), u.data(), &m, vt.data(), &n, work.data(), &lw,
            rwork.data(), iwork.data(), &info, 1);
  } else {
    dgesdd_("A", &m, &n, a.data(), &m, s.data(), u.data(), &m, vt.data(), &n, work.data(), &lw,
            iwork.data(), &info, 1);
  }
  if (info != 0) return nullptr;

  obj_owned<tlmx> um(tlmx_new(m, n, cx, mat)), sm(tlmx_new(n, n, 0, mat)),
      vtm(tlmx_new(n, n, cx, mat));
  auto *record = static_cast<struct tlmx_svd *>(mem_calloc(1, sizeof(struct tlmx_svd)));
  if (!um || !um->data || !sm || !sm->data || !vtm || !vtm->data || !record) {
    mem_free(record);
    return nullptr;
  }
  // U's first n columns of the m x mx buffer: all m left singular vectors when m <= n, the
  // columns beyond them 0.
  std::memcpy(um->data, u.data(), size_t(m) * size_t(n) * size_t(per) * sizeof(double));
  std::memcpy(vtm->data, vt.data(), size_t(n) * size_t(n) * size_t(per) * sizeof(double));
  for (int32_t i = 0; i < mn; ++i) tlmx_set(sm.get(), i, i, s[size_t(i)]);
  um->unitary = 1;
  vtm->unitary = 1;
  sm->diagonal = 1;
  record->u = um.release();
  record->s = sm.release();
  record->vt = vtm.release();
  return record;
}

struct tlmx_svd *cached_svd(tlmx *m) {
  if (!make_dense(m)) return nullptr;
  if (!m->svd) m->svd = compute_svd(m);
  return m->svd;
}

// --- eigen-decomposition ---

// New dense complex rows x cols matrix without owner, with its elements; NULL otherwise.
tlmx *new_full(int32_t rows, int32_t cols) {
  tlmx *m = tlmx_new(rows, cols, 1, nullptr);
  if (m && !m->data) {
    obj_release(m);
    return nullptr;
  }
  return m;
}

// Eigenvalues and right eigenvectors of square M through zgeev, into M's eigen slot.
tlmx_eigen *compute_eigen(tlmx *mat) {
  const int32_t n = mat->rows;
  if (int64_t(n) * n > kLapackIntMax) return nullptr;
  std::vector<double> a, w, vl, vr, work, rwork;
  if (!scratch(a, int64_t(n) * n, 2) || !scratch(w, n, 2) || !scratch(vl, 1, 2) ||
      !scratch(vr, int64_t(n) * n, 2) || !scratch(work, 5 * int64_t(n), 2) ||
      !scratch(rwork, 2 * int64_t(n))) {
    gerror_add("diagonalize_zgeev", kAbortLevel, kNoMemory);
    return nullptr;
  }
  for (int32_t c = 0; c < n; ++c) {
    for (int32_t r = 0; r < n; ++r) {
      cplx value;
      tlmx_get_c(&value, mat, r, c);
      size_t at = 2 * (size_t(r) + size_t(c) * size_t(n));
      a[at] = value.re;
      a[at + 1] = value.im;
    }
  }
  // Left eigenvectors are not needed: the inverse-eigenvector slot is the inverse of V.
  const int32_t lwork = 5 * n, ldvl = 1;
  int32_t info = 0;
  zgeev_("N", "V", &n, a.data(), &n, w.data(), vl.data(), &ldvl, vr.data(), &n, work.data(), &lwork,
         rwork.data(), &info, 1, 1);
  if (info != 0) return nullptr;

  auto *record = static_cast<tlmx_eigen *>(mem_calloc(1, sizeof(tlmx_eigen)));
  if (!record) {
    gerror_add("diagonalize_zgeev", kAbortLevel, kNoMemory);
    return nullptr;
  }
  mat->eigen = record;
  record->vectors = new_full(n, n);
  if (!record->vectors) {
    gerror_add("diagonalize_zgeev", kAbortLevel, kNoMemory);
    return record;
  }
  std::memcpy(record->vectors->data, vr.data(), vr.size() * sizeof(double));
  record->values = new_full(n, n);
  if (!record->values) {
    gerror_add("diagonalize_zgeev", kAbortLevel, kNoMemory);
    return record;
  }
  for (int32_t i = 0; i < n; ++i) {
    cplx value{w[2 * size_t(i)], w[2 * size_t(i) + 1]};
    tlmx_set_c(record->values, i, i, &value);
  }
  record->values->diagonal = 1;
  return record;
}

// The complex eigenvector matrix of the real driver's split form: column c of the result is
// v(:, c) + j v(:, c + 1) and column c + 1 its conjugate where eigenvalue c has a non-zero (or NaN)
// imaginary part and a partner column c + 1 exists; a real column otherwise. v is n x n
// column-major. NULL when out of memory.
tlmx *complex_vectors(const std::vector<double> &v, const std::vector<double> &wi, int32_t n) {
  tlmx *m = new_full(n, n);
  if (!m) return nullptr;
  auto column = [&](int32_t c) { return v.data() + size_t(c) * size_t(n); };
  for (int32_t c = 0; c < n;) {
    // An unpaired last column cannot be a conjugate pair: the driver's partner would lie beyond
    // the matrix.
    const bool pair = !(wi[size_t(c)] == 0.0) && c + 1 < n;
    for (int32_t r = 0; r < n; ++r) {
      const double re = column(c)[r];
      const double im = pair ? column(c + 1)[r] : 0.0;
      cplx plus{re, im}, minus{re, -im};
      tlmx_set_c(m, r, c, &plus);
      if (pair) tlmx_set_c(m, r, c + 1, &minus);
    }
    c += pair ? 2 : 1;
  }
  return m;
}

bool independent_columns(tlmx *v);
bool all_finite(tlmx *m);

// The inverse-eigenvector slot from the left eigenvectors: W = (U^H V)^-1 U^H with U the left
// vectors as columns, that is the conjugate-transposed left vectors scaled so that W V = I. NULL
// when V's columns are dependent (a defective matrix, as for the complex driver) or a step fails.
tlmx *inverse_from_left(tlmx *right, tlmx *left) {
  obj_owned<tlmx> probe(tlmx_copy(right));
  if (!probe || !independent_columns(probe.get())) return nullptr;
  obj_owned<tlmx> left_h(tlmx_transpose(left));
  obj_owned<tlmx> gram(left_h ? tlmx_mul(left_h.get(), right) : nullptr);
  if (!gram || !gram->is_complex || !left_h->is_complex) return nullptr;
  // The solve turns both into dense storage; U^H becomes the solution.
  if (!tlmx_solve(gram.get(), left_h.get()) || !all_finite(left_h.get())) return nullptr;
  return left_h.release();
}

// The eigen record of square real M through dgeev, attached to M: eigenvalues (wr, wi) on the
// diagonal of slot 1, the right vectors in slot 0 and the inverse-eigenvector slot from the left
// vectors, both rebuilt from the driver's split conjugate pairs. Vectors are always computed, so
// that the record serves every later request. NULL when the driver fails (silently) or a work
// array cannot be had (filed); an allocation failure after the record was attached returns the
// record as it stands.
tlmx_eigen *compute_eigen_real(tlmx *mat) {
  constexpr char kSource[] = "diagonalize_dgeev";
  const int32_t n = mat->rows;
  if (int64_t(n) * n > kLapackIntMax || 5 * int64_t(n) > kLapackIntMax) return nullptr;
  std::vector<double> a, wr, wi, vl, vr, work;
  if (!scratch(a, int64_t(n) * n) || !scratch(wr, n) || !scratch(wi, n) ||
      !scratch(vl, int64_t(n) * n) || !scratch(vr, int64_t(n) * n) ||
      !scratch(work, 5 * int64_t(n))) {
    gerror_add(kSource, kAbortLevel, kNoMemory);
    return mat->eigen;
  }
  for (int32_t c = 0; c < n; ++c)
    for (int32_t r = 0; r < n; ++r) a[size_t(r) + size_t(c) * size_t(n)] = tlmx_get(mat, r, c);
  const int32_t lwork = 5 * n;
  int32_t info = 0;
  dgeev_("V", "V", &n, a.data(), &n, wr.data(), wi.data(), vl.data(), &n, vr.data(), &n,
         work.data(), &lwork, &info, 1, 1);
  if (info != 0) return nullptr;

  auto *record = static_cast<tlmx_eigen *>(mem_calloc(1, sizeof(tlmx_eigen)));
  if (!record) {
    gerror_add(kSource, kAbortLevel, kNoMemory);
    return nullptr;
  }
  mat->eigen = record;
  record->values = new_full(n, n);
  if (!record->values) {
    gerror_add(kSource, kAbortLevel, kNoMemory);
    return record;
  }
  for (int32_t i = 0; i < n; ++i) {
    cplx value{wr[size_t(i)], wi[size_t(i)]};
    tlmx_set_c(record->values, i, i, &value);
  }
  record->values->diagonal = 1;
  record->vectors = complex_vectors(vr, wi, n);
  obj_owned<tlmx> left(complex_vectors(vl, wi, n));
  if (!record->vectors || !left) {
    gerror_add(kSource, kAbortLevel, kNoMemory);
    return record;
  }
  record->inv_vectors = inverse_from_left(record->vectors, left.get());
  return record;
}

// Eigenvector matrices whose reciprocal condition number is below n x epsilon x this factor are
// taken as singular.
constexpr double kEigenvectorRcondFactor = 1e3;

// The eigenvectors of a defective matrix are dependent, but zgeev still returns n of them, equal
// or parallel up to rounding: their matrix is singular only to rounding and its LU factors have
// no zero pivot, so only the condition number tells. Factors square v in place (dense) and
// answers whether its reciprocal condition number reaches n x epsilon x kEigenvectorRcondFactor.
bool independent_columns(tlmx *v) {
  if (!make_dense(v)) return false;
  const int32_t n = v->rows;
  const double anorm = norm1(v->is_complex, n, doubles(v));
  if (!std::isfinite(anorm) || !_tlmx_lufac(v)) return false;
  const double rcond = rcond1(v->is_complex, n, doubles(v), anorm);
  return rcond >= n * std::numeric_limits<double>::epsilon() * kEigenvectorRcondFactor;
}

// True when every element of m is finite.
bool all_finite(tlmx *m) {
  for (int32_t c = 0; c < m->cols; ++c) {
    for (int32_t r = 0; r < m->rows; ++r) {
      cplx value;
      tlmx_get_c(&value, m, r, c);
      if (!std::isfinite(value.re) || !std::isfinite(value.im)) return false;
    }
  }
  return true;
}

// --- least squares ---

// Relative residual of A X against B per column, rows first_row and below (see the header).
void fill_residual(tlmx *a, tlmx *b, tlmx *x, tlmx *res, int32_t first_row, double weight_exp) {
  obj_owned<tlmx> ax(tlmx_mul(a, x));
  if (!ax) return;
  for (int32_t i = 0; i < b->cols; ++i) {
    double sum = 0.0, total = 0.0;
    for (int32_t j = std::max(first_row, 0); j < b->rows; ++j) {
      cplx target, fitted;
      tlmx_get_c(&target, b, j, i);
      tlmx_get_c(&fitted, ax.get(), j, i);
      double magnitude = cplx_abs(&target);
      double weight = std::pow(magnitude, weight_exp);
      sum += (std::fabs(target.re - fitted.re) + std::fabs(target.im - fitted.im)) * weight;
      total += weight * magnitude;
    }
    tlmx_set(res, i, 0, sum / total);
  }
}

}  // namespace

// --- singular value decomposition ---

struct tlmx_svd *tlmx_svd(tlmx *m) {
  if (!m) return nullptr;
  return m->is_complex ? tlmx_svd_c(m) : cached_svd(m);
}

struct tlmx_svd *tlmx_svd_c(tlmx *m) {
  if (!m || !m->is_complex) return nullptr;
  return cached_svd(m);
}

tlmx *tlmx_svd_u(tlmx *m) {
  struct tlmx_svd *svd = tlmx_svd(m);
  return svd ? svd->u : nullptr;
}

tlmx *tlmx_svd_s(tlmx *m) {
  struct tlmx_svd *svd = tlmx_svd(m);
  return svd ? svd->s : nullptr;
}

tlmx *tlmx_svd_vt(tlmx *m) {
  struct tlmx_svd *svd = tlmx_svd(m);
  return svd ? svd->vt : nullptr;
}

double tlmx_cond(tlmx *m) {
  tlmx *s = tlmx_svd_s(m);
  if (!s) return -1.0;
  double largest = 0.0, smallest = 0.0;
  for (int32_t i = 0; i < std::min(s->rows, s->cols); ++i) {
    double g = std::fabs(tlmx_get(s, i, i));
    largest = i == 0 ? g : std::max(largest, g);
    smallest = i == 0 ? g : std::min(smallest, g);
  }
  return largest / smallest;
}

tlmx *tlmx_pinv(tlmx *m) {
  // LAPACK answers NaN or infinite elements with NaN singular values, which the cut below would
  // take for zeros: a finite all-zero answer to a matrix that has none.
  if (!m || !all_finite(m)) return nullptr;
  tlmx *u = tlmx_svd_u(m), *s = tlmx_svd_s(m), *vt = tlmx_svd_vt(m);
  if (!u || !s || !vt) return nullptr;
  obj_owned<tlmx> v(tlmx_transpose(vt)), uh(tlmx_transpose(u));
  const int32_t n = s->rows;
  obj_owned<tlmx> s_plus(tlmx_new(n, n, s->is_complex, nullptr));
  if (!v || !uh || !s_plus || !s_plus->data) return nullptr;
  // Singular values lost in the rounding of the largest one belong to the null space: inverting
  // them would answer a rank-deficient matrix with noise of the order of 1 / epsilon.
  double largest = 0.0;
  for (int32_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(tlmx_get(s, i, i)));
  if (!std::isfinite(largest)) return nullptr;
  const double cut = std::max(m->rows, m->cols) * std::numeric_limits<double>::epsilon() * largest;
  for (int32_t i = 0; i < n; ++i) {
    cplx value, inverse, one{1.0, 0.0};
    tlmx_get_c(&value, s, i, i);
    if (value.re * value.re + value.im * value.im > 0.0 && cplx_abs(&value) > cut)
      tlmx_set_c(s_plus.get(), i, i, cplx_div(&inverse, &one, &value));
  }
  obj_owned<tlmx> vs(tlmx_mul(v.get(), s_plus.get()));
  return vs ? tlmx_mul(vs.get(), uh.get()) : nullptr;
}

int tlmx_pinv_solve(tlmx *a, tlmx *b) {
  if (!a || !b) return 0;
  obj_owned<tlmx> p(tlmx_pinv(a));
  if (!p) return 0;
  obj_owned<tlmx> y(tlmx_mul(p.get(), b));
  if (!y) return 0;
  if (y->rows <= b->rows) {
    for (int32_t i = 0; i < b->cols; ++i) {
      for (int32_t j = 0; j < b->rows; ++j) {
        cplx value;
        tlmx_set_c(b, j, i, tlmx_get_c(&value, y.get(), j, i));
      }
    }
    return 1;
  }
  // More unknowns than rows: B becomes the whole solution rather than its first rows.
  if (!make_dense(b)) return 0;
  double *array = new_dense_array(int64_t(y->rows) * b->cols, b->is_complex);
  if (!array) return 0;
  const int per = per_element(b);
  for (int32_t i = 0; i < b->cols; ++i) {
    for (int32_t j = 0; j < y->rows; ++j) {
      cplx value;
      tlmx_get_c(&value, y.get(), j, i);
      double *at = array + per * (size_t(j) + size_t(i) * size_t(y->rows));
      at[0] = value.re;
      if (b->is_complex) at[1] = value.im;
    }
  }
  install_rows(b, array, y->rows);
  return 1;
}

// --- eigen-decomposition ---

tlmx_eigen *diagonalize_dgeev(tlmx *m, const char * /*vectors*/) {
  if (!m || m->is_complex) return nullptr;
  if (m->eigen) return m->eigen;
  if (m->rows != m->cols) return nullptr;
  return compute_eigen_real(m);
}

tlmx_eigen *diagonalize_zgeev(tlmx *m, int real_driver) {
  if (!m) return nullptr;
  if (m->eigen) return m->eigen;
  if (m->rows != m->cols) return nullptr;
  if (real_driver && !m->is_complex) return diagonalize_dgeev(m, "V");
  return compute_eigen(m);
}

tlmx *tlmx_eigenvalues(tlmx *m) {
  tlmx_eigen *eigen = diagonalize_zgeev(m, m && !m->is_complex);
  return eigen ? eigen->values : nullptr;
}

tlmx *tlmx_eigenvectors(tlmx *m) {
  tlmx_eigen *eigen = diagonalize_zgeev(m, 0);
  return eigen ? eigen->vectors : nullptr;
}

tlmx *tlmx_eigenvectors_inv(tlmx *m) {
  tlmx_eigen *eigen = diagonalize_zgeev(m, 0);
  if (!eigen) return nullptr;
  if (!eigen->inv_vectors && eigen->vectors) {
    obj_owned<tlmx> inverse(tlmx_copy(eigen->vectors));
    if (inverse && independent_columns(inverse.get()) && tlmx_invert(inverse.get()))
      eigen->inv_vectors = inverse.release();
  }
  return eigen->inv_vectors;
}

// --- least squares ---

int tlmx_gels(tlmx *a, tlmx *b, const char *trans) {
  if (!a || !b || a->is_complex != b->is_complex || a->rows != b->rows) return 0;
  if (!make_dense(a) || !make_dense(b)) return 0;
  const bool cx = a->is_complex;
  const int per = per_element(a);
  const int32_t m = a->rows, n = a->cols, nrhs = b->cols;
  const int64_t mn = std::min(m, n), mx = std::max(m, n);
  const int64_t lwork = mn + std::max<int64_t>(mn, nrhs);
  std::vector<double> work;
  if (!scratch(work, lwork, per)) return 0;
  // LAPACK reads and writes B as max(m, n) x nrhs: with more columns than rows the solve runs in a
  // taller buffer, which then becomes B.
  double *rhs = doubles(b);
  double *taller = nullptr;
  if (n > m) {
    taller = new_dense_array(mx * nrhs, cx);
    if (!taller) return 0;
    for (int32_t c = 0; c < nrhs; ++c)
      std::memcpy(taller + size_t(c) * size_t(mx) * per, rhs + size_t(c) * size_t(m) * per,
                  size_t(m) * per * sizeof(double));
    rhs = taller;
  }
  int32_t info = gels(cx, trans ? trans[0] : 'N', m, n, nrhs, doubles(a), rhs,
                      static_cast<int32_t>(mx), work.data(), static_cast<int32_t>(lwork));
  elements_rewritten(a);
  if (!taller) {
    elements_rewritten(b);
  } else if (info == 0) {
    install_rows(b, taller, n);
  } else {
    mem_free(taller);
  }
  return info == 0 ? 1 : 0;
}

tlmx *tlmx_lstsq_ex(tlmx *a, tlmx *b, tlmx **res, int32_t first_row, double weight_exp,
                    int use_pinv) {
  if (res) *res = nullptr;
  if (!a || !b) return nullptr;
  obj_owned<tlmx> qa(tlmx_copy(a)), qb(tlmx_copy(b));
  if (!qa || !qb) return nullptr;
  if (!(use_pinv ? tlmx_pinv_solve(qa.get(), qb.get()) : tlmx_gels(qa.get(), qb.get(), nullptr)))
    return nullptr;
  tlmx *x = tlmx_new(a->cols, b->cols, a->is_complex, nullptr);
  if (!x) return nullptr;
  if (res) {
    *res = tlmx_new(b->cols, 1, 0, nullptr);
    if (!*res) return x;
  }
  for (int32_t j = 0; j < b->cols; ++j) {
    for (int32_t i = 0; i < a->cols; ++i) {
      cplx value;
      tlmx_set_c(x, i, j, tlmx_get_c(&value, qb.get(), i, j));
    }
  }
  if (res) fill_residual(a, b, x, *res, first_row, weight_exp);
  return x;
}

tlmx *tlmx_lstsq(tlmx *a, tlmx *b, tlmx **res, int32_t first_row) {
  return tlmx_lstsq_ex(a, b, res, first_row, 0.0, 0);
}

// --- dense LU ---

int _tlmx_lufac(tlmx *a) {
  if (!a || !make_dense(a)) return 0;
  if (a->factored) return 1;
  free_pivots(a);
  // m x n elements fit a 32-bit count, so min(m, n) + 1 cannot overflow.
  const int32_t count = std::min(a->rows, a->cols) + 1;
  a->pivots = static_cast<int32_t *>(mem_calloc(count, sizeof(int32_t)));
  if (!a->pivots) {
    gerror_add("_tlmx_lufac", kAbortLevel, kNoMemory);
    return 0;
  }
  a->npivots = count;
  drop_caches(a);
  if (getrf(a->is_complex, a->rows, a->cols, doubles(a), a->pivots) != 0) return 0;
  a->factored = 1;
  return 1;
}

int tlmx_inverse(tlmx *a) {
  if (!a || a->rows != a->cols || !_tlmx_lufac(a)) return 0;
  const int32_t n = a->rows;
  std::vector<double> work;
  // n + 8 elements of 16 bytes whatever the kind.
  if (!scratch(work, int64_t(n) + 8, 2)) return 0;
  if (getri(a->is_complex, n, doubles(a), a->pivots, work.data(), n + 8) != 0) return 0;
  a->factored = 0;
  free_pivots(a);
  return 1;
}

int tlmx_lusolve(tlmx *a, tlmx *b) {
  if (!a || !b || a->rows != a->cols || b->rows != a->rows || a->is_complex != b->is_complex)
    return 0;
  if (!_tlmx_lufac(a) || !make_dense(b)) return 0;
  int32_t info =
      getrs(a->is_complex, a->trans, a->rows, b->cols, doubles(a), a->pivots, doubles(b));
  elements_rewritten(b);
  return info == 0 ? 1 : 0;
}

int tlmx_solve(tlmx *a, tlmx *b) {
  if (!a || !b || a->rows != b->rows) return 0;
  if (a->rows != a->cols) return tlmx_gels(a, b, nullptr);
  if (a->is_complex != b->is_complex || !make_dense(a) || !make_dense(b)) return 0;
  std::vector<int32_t> pivots;
  if (!scratch(pivots, a->rows)) return 0;
  int32_t info = gesv(a->is_complex, a->rows, b->cols, doubles(a), pivots.data(), doubles(b));
  elements_rewritten(a);
  elements_rewritten(b);
  return info == 0 ? 1 : 0;
}

int tlmx_invert(tlmx *a) {
  if (!a || a->rows != a->cols) return 0;
  if (a->storage == kTlmxSparse) return tlmx_sp_invert(a);
  return make_dense(a) ? tlmx_inverse(a) : 0;
}

// --- sparse LU ---

int tlmx_sp_factor(tlmx *a) {
  if (!a || a->rows != a->cols || !tlmx_convert(a, kTlmxSparse) || !a->data) return 0;
  if (a->factored) return 1;
  drop_caches(a);
  if (sp_factor(handle(a)) != kSpOk) return 0;
  a->factored = 1;
  return 1;
}

int tlmx_sp_solve_vec(tlmx *a, double *x) {
  if (!a || !x || !tlmx_sp_factor(a)) return 0;
  sp_solve(handle(a), x, x);
  return 1;
}

int tlmx_sp_solve(tlmx *a, tlmx *b, int pad) {
  if (!a || !b || a->rows != a->cols || a->is_complex != b->is_complex) return 0;
  if (pad) tlmx_pad_rows_to(b, a->rows);
  if (a->rows != b->rows || !tlmx_convert(a, kTlmxSparse) || !a->data || !make_dense(b)) return 0;
  elements_rewritten(b);
  const size_t column = size_t(b->rows) * size_t(per_element(b));
  for (int32_t c = 0; c < b->cols; ++c)
    if (!tlmx_sp_solve_vec(a, doubles(b) + size_t(c) * column)) return 0;
  return 1;
}

int tlmx_sp_invert(tlmx *a) {
  if (!a || !tlmx_sp_factor(a)) return 0;
  const int32_t n = a->rows;
  const int per = per_element(a);
  std::vector<double> unit;
  if (!scratch(unit, n, 2)) return 0;
  int error = 0;
  sp_matrix *inverse = sp_create(n, a->is_complex, &error);
  if (!inverse) return 0;
  for (int32_t i = 0; i < n; ++i) {
    std::fill(unit.begin(), unit.end(), 0.0);
    unit[size_t(i) * per] = 1.0;
    sp_solve(handle(a), unit.data(), unit.data());
    for (int32_t j = 0; j < n; ++j) {
      double *element = sp_get_element(inverse, j + 1, i + 1);
      if (!element) {
        sp_destroy(inverse);
        return 0;
      }
      element[0] = unit[size_t(j) * per];
      if (a->is_complex) element[1] = unit[size_t(j) * per + 1];
    }
  }
  drop_caches(a);
  sp_destroy(handle(a));
  a->data = inverse;
  a->factored = 0;
  return 1;
}

int tlmx_pad_rows_to(tlmx *m, int32_t n) {
  if (!m || m->rows >= n) return 0;
  const int32_t old_rows = m->rows, cols = m->cols;
  for (int32_t c = 0; c < cols; ++c)
    for (int32_t r = old_rows; r < n; ++r) tlmx_set(m, r, c, 0.0);
  return 1;
}
