// The threads a study's runs go on: the cores this process may use, and a
// small pool that hands out run numbers to worker threads and counts the
// runs as they start and end.
#pragma once

#include <cstddef>
#include <functional>

namespace rigsim {

// How far a sweep has got, in runs.  `done` counts every run that has
// ended; `stopped` those of them that ended before their stop time (or
// failed before they started), which a sweep fills in.
struct SweepProgress {
  std::size_t done = 0;
  std::size_t running = 0;
  std::size_t left = 0;
  std::size_t stopped = 0;
};

// The cores this process may run on (what taskset or a container allows).
int availableCores();

// Calls run(i) for every i below `count`, `jobs` at a time (0: as many as
// availableCores()), each on a thread of its own, the calling thread among
// them (fewer when the system starts no more threads); returns when all
// have ended.  `progress`, when given, is called (one
// call at a time) each time a run starts or ends.  The first exception that
// a run throws stops the workers taking more runs and is rethrown here once
// the runs under way have ended.
void runEach(std::size_t count, int jobs,
             const std::function<void(std::size_t)>& run,
             const std::function<void(const SweepProgress&)>& progress = {});

}  // namespace rigsim
