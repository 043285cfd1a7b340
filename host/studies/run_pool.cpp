// Worker threads over a study's runs, and the cores they may use.
#include "host/studies/run_pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace rigsim {

int availableCores() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) return CPU_COUNT(&cores);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void runEach(std::size_t count, int jobs,
             const std::function<void(std::size_t)>& run,
             const std::function<void(const SweepProgress&)>& progress) {
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  SweepProgress counts{0, 0, count};
  const auto report = [&](int startedDelta, int doneDelta) {
    const std::lock_guard<std::mutex> held(lock);
    counts.running = counts.running + startedDelta - doneDelta;
    counts.done += doneDelta;
    counts.left -= startedDelta;
    if (progress) progress(counts);
  };
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  const auto work = [&] {
    for (std::size_t i; !failed && (i = next++) < count;) {
      report(1, 0);
      try {
        run(i);
      } catch (...) {
        const std::lock_guard<std::mutex> held(lock);
        if (!failed) failure = std::current_exception();
        failed = true;
      }
      report(0, 1);
    }
  };
  const std::size_t threads = std::min<std::size_t>(
      static_cast<std::size_t>(jobs > 0 ? jobs : availableCores()), count);
  std::vector<std::thread> workers;
  // A thread that cannot start (no memory for its stack, a limit on
  // threads) leaves the runs to those that did, the calling thread at
  // least: fewer at once, the same results.
  for (std::size_t j = 1; j < threads; ++j) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  work();
  for (auto& worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace rigsim
