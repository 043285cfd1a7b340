// The frequency response of one output of a linear model to its input:
// G(jw) = C (jw I - A)^-1 B + D, row `output`, over a range of
// frequencies chosen from the eigenvalues.
#pragma once

#include <vector>

#include "host/analysis/linearize.h"

namespace rigsim {

struct FrequencyPoint {
  double omega = 0.0;      // rad/s
  double magnitude = 0.0;  // |G|
  double phase = 0.0;      // degrees, unwrapped from the lowest frequency
};

// From a decade below the slowest non-zero eigenvalue to a decade above
// the fastest, `perDecade` points a decade, evenly on a log scale.
std::vector<double> frequencyRange(const LinearModel& model, int perDecade = 20);

// Throws UsageError when the model has no input, when A has an entry that
// is not defined, or for an output that does not exist.
std::vector<FrequencyPoint> frequencyResponse(const LinearModel& model,
                                              int output,
                                              const std::vector<double>& omegas);

}  // namespace rigsim
