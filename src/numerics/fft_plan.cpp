#include "numerics/fft_plan.h"

#include <fftw3.h>

#include <cstddef>
#include <cstdint>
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

// From this many points on, the algorithms FFTW estimates for a complex transform in place, and
// for a real forward one, run clearly faster (up to twice) than those for one array into another,
// copies included; below it the other way round. In place, a real backward transform runs up to
// 1.4 times slower at many lengths (65536 points among them) and gains at few, so it always runs
// from work into the time side.
constexpr int kInPlaceFrom = 1 << 16;

bool real_forward_in_place(const fft_plan *plan) { return plan->length >= kInPlaceFrom; }

// A copy from one array into another slows down, many times over on some processors, when its
// stores run a few bytes ahead of its loads modulo 4096 (the page offset by which loads are
// checked against pending stores): every load is taken for a reload of a store just before it.
// The pack and unpack copies move the data by one double, so with buffers at fixed places some
// placement of the caller's array always hits it. Each run therefore places the plan's arrays,
// within room allocated beyond their length, far from the caller's array modulo 4096: work half a
// page away, staging a quarter page (and so a quarter page from work too). Every copy of a run
// then has its stores and loads at least 960 bytes apart modulo 4096, in either direction.
constexpr std::uintptr_t kPage = 4096;
constexpr std::size_t kPlacementRoom = kPage / sizeof(double);  // doubles beyond each array
constexpr std::uintptr_t kWorkDistance = kPage / 2;
constexpr std::uintptr_t kStagingDistance = kPage / 4;
// Arrays are moved by multiples of this, which keeps every SIMD alignment FFTW may rely on.
constexpr std::uintptr_t kPlacementGrain = 64;

// The place in [base, base + kPlacementRoom) that lies distance bytes (less up to
// kPlacementGrain - 1) beyond data modulo kPage, with the alignment of base.
double *placed(double *base, const void *data, std::uintptr_t distance) {
  const auto from = reinterpret_cast<std::uintptr_t>(base);
  const auto to = reinterpret_cast<std::uintptr_t>(data) + distance;
  const std::uintptr_t shift = ((to - from) % kPage) & ~(kPlacementGrain - 1);
  return base + shift / sizeof(double);
}

fftw_complex *as_complex(double *data) { return reinterpret_cast<fftw_complex *>(data); }

void copy_doubles(double *to, const double *from, std::size_t count) {
  std::memcpy(to, from, count * sizeof(double));
}

// A caller's array can be handed to an FFTW plan only when its SIMD alignment is that of the array
// the plan was made on.
bool same_alignment(const double *data, double *planned) {
  return fftw_alignment_of(const_cast<double *>(data)) == fftw_alignment_of(planned);
}

// The arrays of one run: work and staging (NULL when the plan has none) placed against the
// caller's data.
struct run_arrays {
  double *work;
  double *staging;
};

run_arrays place_arrays(const fft_plan *plan, const double *data) {
  return {placed(plan->work, data, kWorkDistance),
          plan->staging ? placed(plan->staging, data, kStagingDistance) : nullptr};
}

bool make_complex_tables(fft_plan *plan, int n) {
  const bool in_place = n >= kInPlaceFrom;
  plan->work = fftw_alloc_real(2 * std::size_t(n) + kPlacementRoom);
  if (!in_place) plan->staging = fftw_alloc_real(2 * std::size_t(n) + kPlacementRoom);
  if (!plan->work || (!in_place && !plan->staging)) return false;
  fftw_complex *in = as_complex(in_place ? plan->work : plan->staging);
  fftw_complex *out = as_complex(plan->work);
  std::lock_guard<std::mutex> lock(g_planner_mutex);
  plan->forward = fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, kPlannerFlags);
  plan->backward = fftw_plan_dft_1d(n, in, out, FFTW_BACKWARD, kPlannerFlags);
  return plan->forward && plan->backward;
}

bool make_real_tables(fft_plan *plan, int n) {
  plan->work = fftw_alloc_real(2 * (std::size_t(n) / 2 + 1) + kPlacementRoom);
  plan->staging = fftw_alloc_real(std::size_t(n) + kPlacementRoom);
  if (!plan->work || !plan->staging) return false;
  double *forward_input = real_forward_in_place(plan) ? plan->work : plan->staging;
  fftw_complex *half = as_complex(plan->work);
  std::lock_guard<std::mutex> lock(g_planner_mutex);
  // The input of either direction is overwritten by the run anyway, so FFTW may use it.
  plan->forward = fftw_plan_dft_r2c_1d(n, forward_input, half, kPlannerFlags | FFTW_DESTROY_INPUT);
  plan->backward =
      fftw_plan_dft_c2r_1d(n, half, plan->staging, kPlannerFlags | FFTW_DESTROY_INPUT);
  return plan->forward && plan->backward;
}

void run_complex(fft_plan *plan, double *data, int32_t sign) {
  fftw_plan transform = sign > 0 ? plan->forward : plan->backward;
  const std::size_t count = 2 * std::size_t(plan->length);
  if (!plan->staging && same_alignment(data, plan->work)) {
    fftw_execute_dft(transform, as_complex(data), as_complex(data));
    return;
  }
  const run_arrays at = place_arrays(plan, data);
  if (!at.staging) {
    copy_doubles(at.work, data, count);
    fftw_execute_dft(transform, as_complex(at.work), as_complex(at.work));
  } else if (same_alignment(data, plan->staging)) {
    fftw_execute_dft(transform, as_complex(data), as_complex(at.work));
  } else {
    copy_doubles(at.staging, data, count);
    fftw_execute_dft(transform, as_complex(at.staging), as_complex(at.work));
  }
  copy_doubles(data, at.work, count);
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
  const run_arrays at = place_arrays(plan, data);
  const bool in_place = real_forward_in_place(plan);
  if (!in_place && same_alignment(data, plan->staging)) {
    fftw_execute_dft_r2c(plan->forward, data, as_complex(at.work));
  } else {
    double *input = in_place ? at.work : at.staging;
    copy_doubles(input, data, n);
    fftw_execute_dft_r2c(plan->forward, input, as_complex(at.work));
  }
  pack_half_spectrum(at.work, data, n);
}

void run_real_backward(fft_plan *plan, double *data) {
  const std::size_t n = std::size_t(plan->length);
  const run_arrays at = place_arrays(plan, data);
  unpack_to_half_spectrum(data, at.work, n);
  if (same_alignment(data, plan->staging)) {
    fftw_execute_dft_c2r(plan->backward, as_complex(at.work), data);
    return;
  }
  fftw_execute_dft_c2r(plan->backward, as_complex(at.work), at.staging);
  copy_doubles(data, at.staging, n);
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
