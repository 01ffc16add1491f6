// Runs one body on several threads that start at the same moment, as a host does that drives
// separate model instances from separate threads; the tests hammer the process-wide settings with
// it.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

namespace korvex_test {

// Calls body(k) for k = 0 .. count - 1, each on its own thread; the threads wait for each other
// before they start and are joined before it returns.
template <class Body>
void run_together(int count, Body body) {
  std::atomic<int> waiting{count};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    threads.emplace_back([&waiting, &body, k] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      body(k);
    });
  }
  for (std::thread &t : threads) t.join();
}

}  // namespace korvex_test
