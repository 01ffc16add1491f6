// FFT plan: one transform length and one kind (real or complex) bound to its prepared tables, so
// that many transforms of that length run without setting anything up again. The only way the
// library reaches the FFT. A plain record with its own create and free operations (no object
// header). Thread rule: FFTW's planner tables are process-wide, so making and freeing plans go
// through one process-wide lock and may run in several threads at once; one plan runs one
// transform at a time, different plans run in different threads without the lock.
//
// Data is transformed in place:
// - complex: n values as interleaved (real, imaginary) pairs, 2n doubles;
// - real, time side: n doubles;
// - real, frequency side, the packed spectrum: position 0 holds X0; for k = 1 .. (n - 1) / 2,
//   position 2k - 1 holds Re Xk and position 2k holds Im Xk; for even n, position n - 1 holds
//   X(n/2). The upper half (the conjugate of the lower one) is not stored.
// Forward: Xk = sum_j xj e^(-2 pi i j k / n); backward: xj = sum_k Xk e^(+2 pi i j k / n). Neither
// direction scales: backward after forward gives n times the input.
#pragma once

#include <cstdint>

struct fftw_plan_s;

// Longest transform a plan is made for, in points (real samples or complex values).
constexpr int64_t kFftPlanMaxLength = int64_t(1) << 27;

struct fft_plan {
  int64_t length;         // n, points: 1 .. kFftPlanMaxLength
  uint8_t complex_flag;   // 1 complex plan, 0 real plan
  fftw_plan_s *forward;   // owned; staging -> work, or work in place (long transforms)
  fftw_plan_s *backward;  // owned; complex as forward; real work -> staging
  double *work;           // owned, SIMD-aligned; complex: 2n doubles; real: the half spectrum,
                          // n / 2 + 1 interleaved complex values
  double *staging;        // owned, SIMD-aligned; the caller's side the plans were made on:
                          // 2n (complex) or n (real) doubles. A caller's array of the same SIMD
                          // alignment is used in its place, another is copied through it. NULL
                          // when a complex plan runs in place on work (long transforms)
  // Both arrays have 4096 bytes of room beyond their length: each run uses them moved within it,
  // far from the caller's array modulo 4096, so that no copy between them stalls on the
  // processor's page-offset check of loads against pending stores.
};

// New plan of n points (1 .. kFftPlanMaxLength), complex when complex_flag is non-zero, real
// otherwise. Safe to call from several threads at once. NULL when n is out of range or memory
// runs out (nothing is left allocated).
fft_plan *fft_plan_new(int64_t n, int32_t complex_flag);
// fft_plan_new(n, 1).
fft_plan *fft_plan_new_complex(int64_t n);
// fft_plan_new(n, 0).
fft_plan *fft_plan_new_real(int64_t n);

// Transform data in place: forward when sign > 0, backward otherwise (a sign of 0 is backward).
// data holds 2n doubles for a complex plan, n for a real one. Does nothing when plan or data is
// NULL.
void fft_plan_run(fft_plan *plan, double *data, int32_t sign);

// Copy 2n (complex) or n (real) doubles from source to destination, then transform the
// destination in place as fft_plan_run; source is left unchanged (it may be destination). Does
// nothing when plan, source or destination is NULL.
void fft_plan_run_copy(fft_plan *plan, const double *source, double *destination, int32_t sign);

// Free the plan and everything it holds (NULL: nothing). Safe to call from several threads at
// once.
void fft_plan_free(fft_plan *plan);
