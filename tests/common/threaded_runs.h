// Runs of model instances as a host makes them from several threads at once: every instance
// starts together (a latch), each thread repeating its own run so that the threads overlap.
#pragma once

#include <cstddef>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

namespace korvex_test {

// runs[i] holds the rounds results of run(i), made in thread i; i = 0 .. count - 1.
template <class Result>
std::vector<std::vector<Result>> threaded_runs(size_t count, int rounds,
                                               const std::function<Result(size_t)> &run) {
  std::vector<std::vector<Result>> runs(count);
  std::latch start(static_cast<std::ptrdiff_t>(count));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int round = 0; round < rounds; ++round) runs[i].push_back(run(i));
    });
  }
  for (std::thread &t : threads) t.join();
  return runs;
}

}  // namespace korvex_test
