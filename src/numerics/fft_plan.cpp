#include "numerics/fft_plan.h"

#include <fftw3.h>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// FFTW's planner keeps process-wide tables and is not thread-safe, while hosts create plans in
// several instances in several threads at once: every plan creation and destruction goes through
// this lock. Running a finished plan needs no lock.
std::mutex g_planner_mutex;

// FFTW keeps its planner's tables (twiddle factors, the solver registry) for the life of the
// process. A model library carries its own copy of FFTW, so a host that loads and unloads it for
// each run would lose them every time: they are given back when the library is unloaded (or the
// process ends). Plans still alive then belong to instances the host never closed.
__attribute__((destructor)) void release_planner() {
  std::lock_guard<std::mutex> lock(g_planner_mutex);
  fftw_cleanup();
}

// Tables are prepared by estimate only: plans are made inside the host's set-up call, where
// timing candidate algorithms would cost far more than the transforms they save.
constexpr unsigned kPlannerFlags = FFTW_ESTIMATE;

// From this many points on, the algorithms FFTW estimates for a transform in place run clearly
// faster (up to twice) than those for one array into another, copies included; below it the
// other way round.
constexpr int kInPlaceFrom = 1 << 16;

fftw_complex *as_complex(double *data) { return reinterpret_cast<fftw_complex *>(data); }

void copy_doubles(double *to, const double *from, std::size_t count) {
  std::memcpy(to, from, count * sizeof(double));
}

// A caller's array can be handed to an FFTW plan only when its SIMD alignment is that of the array
// the plan was made on.
bool same_alignment(double *data, double *planned) {
  return fftw_alignment_of(data) == fftw_alignment_of(planned);
}

bool make_complex_tables(fft_plan *plan, int n) {
  const bool in_place = n >= kInPlaceFrom;
  plan->work = fftw_alloc_real(2 * std::size_t(n));
  if (!in_place) plan->staging = fftw_alloc_real(2 * std::size_t(n));
  if (!plan->work || (!in_place && !plan->staging)) return false;
  fftw_complex *in = as_complex(in_place ? plan->work : plan->staging);
  fftw_complex *out = as_complex(plan->work);
  std::lock_guard<std::mutex> lock(g_planner_mutex);
  plan->forward = fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, kPlannerFlags);
  plan->backward = fftw_plan_dft_1d(n, in, out, FFTW_BACKWARD, kPlannerFlags);
  return plan->forward && plan->backward;
}

bool make_real_tables(fft_plan *plan, int n) {
  const bool in_place = n >= kInPlaceFrom;
  plan->work = fftw_alloc_real(2 * (std::size_t(n) / 2 + 1));
  if (!in_place) plan->staging = fftw_alloc_real(std::size_t(n));
  if (!plan->work || (!in_place && !plan->staging)) return false;
  double *time_side = in_place ? plan->work : plan->staging;
  fftw_complex *half = as_complex(plan->work);
  std::lock_guard<std::mutex> lock(g_planner_mutex);
  // The input of either direction is overwritten by the run anyway, so FFTW may use it.
  plan->forward = fftw_plan_dft_r2c_1d(n, time_side, half, kPlannerFlags | FFTW_DESTROY_INPUT);
  plan->backward = fftw_plan_dft_c2r_1d(n, half, time_side, kPlannerFlags | FFTW_DESTROY_INPUT);
  return plan->forward && plan->backward;
}

void run_complex(fft_plan *plan, double *data, int32_t sign) {
  fftw_plan transform = sign > 0 ? plan->forward : plan->backward;
  const std::size_t count = 2 * std::size_t(plan->length);
  if (!plan->staging) {
    if (same_alignment(data, plan->work)) {
      fftw_execute_dft(transform, as_complex(data), as_complex(data));
      return;
    }
    copy_doubles(plan->work, data, count);
    fftw_execute(transform);
  } else if (same_alignment(data, plan->staging)) {
    fftw_execute_dft(transform, as_complex(data), as_complex(plan->work));
  } else {
    copy_doubles(plan->staging, data, count);
    fftw_execute(transform);
  }
  copy_doubles(data, plan->work, count);
}

// The half spectrum (X0, X1, .., X(n/2)) as interleaved pairs differs from the packed spectrum
// only in Im X0 and, for even n, Im X(n/2), both always 0 and not stored: after X0 the packed
// spectrum is the half spectrum moved down by one double.
void pack_half_spectrum(const double *half, double *packed, std::size_t n) {
  packed[0] = half[0];
  copy_doubles(packed + 1, half + 2, n - 1);
}

void unpack_to_half_spectrum(const double *packed, double *half, std::size_t n) {
  half[0] = packed[0];
  half[1] = 0.0;
  copy_doubles(half + 2, packed + 1, n - 1);
  if (n % 2 == 0) half[n + 1] = 0.0;
}

void run_real_forward(fft_plan *plan, double *data) {
  const std::size_t n = std::size_t(plan->length);
  if (plan->staging && same_alignment(data, plan->staging)) {
    fftw_execute_dft_r2c(plan->forward, data, as_complex(plan->work));
  } else {
    copy_doubles(plan->staging ? plan->staging : plan->work, data, n);
    fftw_execute(plan->forward);
  }
  pack_half_spectrum(plan->work, data, n);
}

void run_real_backward(fft_plan *plan, double *data) {
  const std::size_t n = std::size_t(plan->length);
  unpack_to_half_spectrum(data, plan->work, n);
  if (plan->staging && same_alignment(data, plan->staging)) {
    fftw_execute_dft_c2r(plan->backward, as_complex(plan->work), data);
    return;
  }
  fftw_execute(plan->backward);
  copy_doubles(data, plan->staging ? plan->staging : plan->work, n);
}

}  // namespace

fft_plan *fft_plan_new(int64_t n, int32_t complex_flag) {
  if (n < 1 || n > kFftPlanMaxLength) return nullptr;
  fft_plan *plan = new (std::nothrow) fft_plan{};
  if (!plan) return nullptr;
  plan->length = n;
  plan->complex_flag = complex_flag != 0 ? 1 : 0;
  const int points = static_cast<int>(n);  // fits: kFftPlanMaxLength is far below INT_MAX
  const bool made =
      plan->complex_flag ? make_complex_tables(plan, points) : make_real_tables(plan, points);
  if (!made) {
    fft_plan_free(plan);
    return nullptr;
  }
  return plan;
}

fft_plan *fft_plan_new_complex(int64_t n) { return fft_plan_new(n, 1); }

fft_plan *fft_plan_new_real(int64_t n) { return fft_plan_new(n, 0); }

void fft_plan_run(fft_plan *plan, double *data, int32_t sign) {
  if (!plan || !data) return;
  if (plan->complex_flag)
    run_complex(plan, data, sign);
  else if (sign > 0)
    run_real_forward(plan, data);
  else
    run_real_backward(plan, data);
}

void fft_plan_run_copy(fft_plan *plan, const double *source, double *destination, int32_t sign) {
  if (!plan || !source || !destination) return;
  const std::size_t count = std::size_t(plan->length) * (plan->complex_flag ? 2 : 1);
  std::memmove(destination, source, count * sizeof(double));
  fft_plan_run(plan, destination, sign);
}

void fft_plan_free(fft_plan *plan) {
  if (!plan) return;
  {
    std::lock_guard<std::mutex> lock(g_planner_mutex);
    if (plan->forward) fftw_destroy_plan(plan->forward);
    if (plan->backward) fftw_destroy_plan(plan->backward);
  }
  fftw_free(plan->work);
  fftw_free(plan->staging);
  delete plan;
}
