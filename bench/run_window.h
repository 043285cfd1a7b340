// The --run_window=SECONDS flag of the programs that run whole simulations:
// the simulated span of every run.
#pragma once

#include <cstring>

#include "host/base/format.h"

namespace bench {

constexpr double kNoWindowGiven = -1.0;
constexpr double kMalformedWindow = -2.0;

// Takes --run_window=SECONDS out of the arguments, before Google Benchmark
// sees them.  Returns kNoWindowGiven without one and kMalformedWindow for
// one that is no number of seconds >= 0.
inline double takeRunWindow(int& argc, char** argv) {
  constexpr const char* kFlag = "--run_window=";
  double window = kNoWindowGiven;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kFlag, std::strlen(kFlag)) != 0) {
      argv[kept++] = argv[i];
      continue;
    }
    const auto given = rigsim::parseNumber(argv[i] + std::strlen(kFlag));
    if (!given || !(*given >= 0)) return kMalformedWindow;
    window = *given;
  }
  argc = kept;
  return window;
}

}  // namespace bench
