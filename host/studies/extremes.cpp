// The extremes of a run's outputs, row by row.
#include "host/studies/extremes.h"

namespace rigsim {

void ExtremesTracker::addRow(double t, const double* row) {
  for (std::size_t j = 0; j < extremes_.size(); ++j) {
    OutputExtremes& e = extremes_[j];
    const double v = row[j];
    // Strict comparisons: the first time an extreme is reached is kept.
    if (rows_ == 0 || v < e.minimum) {
      e.minimum = v;
      e.minimumTime = t;
    }
    if (rows_ == 0 || v > e.maximum) {
      e.maximum = v;
      e.maximumTime = t;
    }
    e.final = v;
  }
  lastTime_ = t;
  ++rows_;
}

}  // namespace rigsim
