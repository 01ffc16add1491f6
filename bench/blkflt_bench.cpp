// The block FIR filter as the transmitter's GetWave runs it, one waveform block per call, filtered
// in place, against references over the same kind of data: a plain overlap-save on raw FFTW
// (fftw_plan_dft_r2c_1d / c2r, FFTW's own arrays, written out here) and a plain direct-form loop
// y[i] = sum_j h[j] x[i - j]. Arguments: taps, samples per call.
//
// BM_BlkfltVsOverlapSave times the filter and the overlap-save call by call, alternately, in one
// loop (by the thread's CPU time), each walking its own copy of a long stream in place (no copy of
// the input is timed; the streams are set back to their first values outside the timing when they
// wrap). It reports the filter's samples per second as its items, "reference_per_second",
// "speed_ratio" (the filter's speed over the reference's) and "allocs_per_call", the heap
// allocations per call of the filter after its first one. BM_BlkconvPushVsOverlapSave does the
// same for the convolver fed by push_n.
#include <benchmark/benchmark.h>

#include <fftw3.h>

#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/alloc_counter.h"
#include "numerics/blkconv.h"
#include "numerics/blkflt.h"

namespace {

// The calls are timed by the thread's CPU time, so that on a shared machine the time the thread
// spends descheduled is counted against neither side.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

// Samples in each walked stream: 64 calls of 4096 samples.
constexpr int64_t kStreamLength = int64_t{1} << 18;

std::vector<double> random_values(int64_t n, unsigned seed, double scale = 1.0) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> level(-1.0, 1.0);
  std::vector<double> x(static_cast<size_t>(n));
  for (double &v : x) v = scale * level(random);
  return x;
}

// Taps of about unit power gain, so that outputs stay of the inputs' size.
std::vector<double> taps_of(int64_t taps) {
  return random_values(taps, 1, std::sqrt(3.0 / double(taps)));
}

// A long stream walked block by block, filtered in place; set back to its first values when it
// wraps (outside the timing: with a state given, its timing is paused for that).
class Stream {
 public:
  explicit Stream(int64_t block) : fresh_(random_values(kStreamLength, 2)), data_(fresh_),
                                    block_(block) {}
  double *next(benchmark::State *timed = nullptr) {
    if (pos_ + block_ > int64_t(data_.size())) {
      if (timed) timed->PauseTiming();
      std::memcpy(data_.data(), fresh_.data(), fresh_.size() * sizeof(double));
      pos_ = 0;
      if (timed) timed->ResumeTiming();
    }
    double *block = data_.data() + pos_;
    pos_ += block_;
    return block;
  }

 private:
  std::vector<double> fresh_, data_;
  int64_t block_;
  int64_t pos_ = 0;
};

// The reference: overlap-save with the window of the newest N = pow2(L + B) inputs for a call of
// B samples, kept in FFTW's array: move the window down by B, append the call, transform, multiply
// by the impulse's half spectrum, transform back, and write the last B values divided by N over
// the call.
class OverlapSave {
 public:
  OverlapSave(const std::vector<double> &h, int64_t block) : block_(block) {
    const int64_t taps = int64_t(h.size());
    while (n_ < taps + block) n_ *= 2;
    const size_t bins = size_t(n_) / 2 + 1;
    window_ = fftw_alloc_real(size_t(n_));
    result_ = fftw_alloc_real(size_t(n_));
    spectrum_ = fftw_alloc_complex(bins);
    impulse_ = fftw_alloc_complex(bins);
    forward_ = fftw_plan_dft_r2c_1d(int(n_), window_, spectrum_, FFTW_ESTIMATE);
    backward_ = fftw_plan_dft_c2r_1d(int(n_), spectrum_, result_, FFTW_ESTIMATE);
    std::memset(window_, 0, size_t(n_) * sizeof(double));
    std::memcpy(window_, h.data(), h.size() * sizeof(double));
    fftw_execute_dft_r2c(forward_, window_, impulse_);
    std::memset(window_, 0, size_t(n_) * sizeof(double));
  }
  ~OverlapSave() {
    fftw_destroy_plan(forward_);
    fftw_destroy_plan(backward_);
    fftw_free(window_);
    fftw_free(result_);
    fftw_free(spectrum_);
    fftw_free(impulse_);
  }
  OverlapSave(const OverlapSave &) = delete;
  OverlapSave &operator=(const OverlapSave &) = delete;

  void run(double *x) {
    const size_t keep = size_t(n_ - block_);
    std::memmove(window_, window_ + block_, keep * sizeof(double));
    std::memcpy(window_ + keep, x, size_t(block_) * sizeof(double));
    fftw_execute(forward_);
    const size_t bins = size_t(n_) / 2 + 1;
    for (size_t k = 0; k < bins; ++k) {
      const double re = spectrum_[k][0] * impulse_[k][0] - spectrum_[k][1] * impulse_[k][1];
      const double im = spectrum_[k][0] * impulse_[k][1] + spectrum_[k][1] * impulse_[k][0];
      spectrum_[k][0] = re;
      spectrum_[k][1] = im;
    }
    fftw_execute(backward_);
    const double scale = 1.0 / double(n_);
    for (int64_t i = 0; i < block_; ++i) x[i] = result_[keep + size_t(i)] * scale;
  }

 private:
  int64_t block_;
  int64_t n_ = 1;
  double *window_ = nullptr, *result_ = nullptr;
  fftw_complex *spectrum_ = nullptr, *impulse_ = nullptr;
  fftw_plan forward_ = nullptr, backward_ = nullptr;
};

void BM_BlkfltVsOverlapSave(benchmark::State &state) {
  const int64_t taps = state.range(0), block = state.range(1);
  const std::vector<double> h = taps_of(taps);
  blkflt *f = blkflt_new(0.0, h.data(), taps);
  OverlapSave reference(h, block);
  Stream ours(block), theirs(block);
  blkflt_run(f, ours.next(), block);
  reference.run(theirs.next());
  double own_time = 0.0, reference_time = 0.0;
  const long allocations = korvex_test::allocation_count();
  for (auto _ : state) {
    double *x = ours.next(), *y = theirs.next();
    const double t0 = thread_seconds();
    blkflt_run(f, x, block);
    benchmark::DoNotOptimize(x);
    benchmark::ClobberMemory();
    const double t1 = thread_seconds();
    reference.run(y);
    benchmark::DoNotOptimize(y);
    benchmark::ClobberMemory();
    const double t2 = thread_seconds();
    own_time += t1 - t0;
    reference_time += t2 - t1;
    state.SetIterationTime(t1 - t0);
  }
  const double calls = double(state.iterations());
  const long allocated = korvex_test::allocation_count() - allocations;
  state.counters["allocs_per_call"] =
      korvex_test::kAllocCounterActive ? double(allocated) / calls : -1.0;
  state.counters["reference_per_second"] = calls * double(block) / reference_time;
  state.counters["speed_ratio"] = reference_time / own_time;
  state.SetItemsProcessed(state.iterations() * block);
  obj_release(f);
}

// blkflt_run alone, walking a long stream in place.
void BM_BlkfltRun(benchmark::State &state) {
  const int64_t taps = state.range(0), block = state.range(1);
  const std::vector<double> h = taps_of(taps);
  blkflt *f = blkflt_new(0.0, h.data(), taps);
  Stream stream(block);
  for (auto _ : state) {
    double *x = stream.next(&state);
    blkflt_run(f, x, block);
    benchmark::DoNotOptimize(x);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * block);
  obj_release(f);
}

// The convolver fed by push_n (its default size factor), one call of samples at a time, against
// the same overlap-save reference; the outputs of each completed block are read.
void BM_BlkconvPushVsOverlapSave(benchmark::State &state) {
  const int64_t taps = state.range(0), block = state.range(1);
  const std::vector<double> h = taps_of(taps);
  blkconv *c = blkconv_new(h.data(), taps, 0.0, 0.0, nullptr);
  OverlapSave reference(h, block);
  Stream ours(block), theirs(block);
  double own_time = 0.0, reference_time = 0.0, sink = 0.0;
  for (auto _ : state) {
    double *x = ours.next(), *y = theirs.next();
    const double t0 = thread_seconds();
    if (blkconv_push_n(c, x, block)) sink += blkconv_output(c, nullptr)[0];
    benchmark::DoNotOptimize(sink);
    const double t1 = thread_seconds();
    reference.run(y);
    benchmark::DoNotOptimize(y);
    benchmark::ClobberMemory();
    const double t2 = thread_seconds();
    own_time += t1 - t0;
    reference_time += t2 - t1;
    state.SetIterationTime(t1 - t0);
  }
  state.counters["reference_per_second"] =
      double(state.iterations()) * double(block) / reference_time;
  state.counters["speed_ratio"] = reference_time / own_time;
  state.SetItemsProcessed(state.iterations() * block);
  obj_release(c);
}

// Reference: the direct-form loop; the block is preceded by the taps - 1 samples it reaches
// back to.
void BM_DirectFormFir(benchmark::State &state) {
  const int64_t taps = state.range(0), block = state.range(1);
  const std::vector<double> h = random_values(taps, 1);
  const std::vector<double> x = random_values(taps - 1 + block, 2);
  std::vector<double> y(static_cast<size_t>(block));
  for (auto _ : state) {
    const double *in = x.data() + taps - 1;
    for (int64_t i = 0; i < block; ++i) {
      double sum = 0.0;
      for (int64_t j = 0; j < taps; ++j) sum += h[size_t(j)] * in[i - j];
      y[size_t(i)] = sum;
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * block);
}

void Shapes(benchmark::internal::Benchmark *b) {
  for (int64_t taps : {16, 32, 64, 256, 4096})
    for (int64_t block : {1024, 4096, 16384}) b->Args({taps, block});
}

void LongImpulse(benchmark::internal::Benchmark *b) {
  for (int64_t block : {4096, 1024}) b->Args({4096, block});
}

}  // namespace

BENCHMARK(BM_BlkfltVsOverlapSave)->Apply(LongImpulse)->UseManualTime();
BENCHMARK(BM_BlkconvPushVsOverlapSave)->Apply(LongImpulse)->UseManualTime();
BENCHMARK(BM_BlkfltRun)->Apply(Shapes);
BENCHMARK(BM_DirectFormFir)->Apply(Shapes);
