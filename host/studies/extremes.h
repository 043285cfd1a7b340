// The extremes of a run's outputs, taken row by row as the run makes them,
// so that a study of many runs keeps none of their rows.
#pragma once

#include <cstddef>
#include <vector>

#include "host/io/row_sink.h"

namespace rigsim {

// Minimum and maximum of one output over a run, each with the first time it
// was reached, and its value in the last row.
struct OutputExtremes {
  double minimum = 0.0;
  double minimumTime = 0.0;
  double maximum = 0.0;
  double maximumTime = 0.0;
  double final = 0.0;
};

// The extremes of every output of the rows it is given.
class ExtremesTracker final : public RowSink {
 public:
  explicit ExtremesTracker(std::size_t outputCount) : extremes_(outputCount) {}
  void addRow(double t, const double* row) override;
  std::size_t rows() const { return rows_; }
  double lastTime() const { return lastTime_; }
  const std::vector<OutputExtremes>& extremes() const { return extremes_; }

 private:
  std::vector<OutputExtremes> extremes_;
  std::size_t rows_ = 0;
  double lastTime_ = 0.0;
};

}  // namespace rigsim
