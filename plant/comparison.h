// The lumped and the distributed model side by side: the mean of the
// quantities a person compares, over a time window of both result tables.
#pragma once

#include <string>
#include <vector>

#include "host/io/results.h"

namespace plant {

struct TimeWindow {
  double from, to;
};

// The time average of one column over the window, the column taken as
// linear between rows, so that the mean does not depend on where the
// solver happened to step.  Throws rigsim::UsageError unless from < to and the
// table covers the window.
double windowMean(const rigsim::ResultTable& table, std::size_t column,
                  TimeWindow window);

struct ComparedQuantity {
  std::string label, unit;
  double lumped, distributed;
};

// Steady flow, end-node pressure, shaft speed and power, found by column
// name in both tables (a rigsim::UsageError names a missing column).
std::vector<ComparedQuantity> compareModels(
    const rigsim::ResultTable& lumped, const rigsim::ResultTable& distributed,
    TimeWindow window);

// The distributed value relative to the lumped one, as a percentage with
// its sign ("-1.62 %", "+3.8e+09 %" from 10000 % on), or "n/a" when the
// lumped value is zero.
std::string relativeDifference(double lumped, double distributed);

// The comparison as a table with one line per quantity.
std::string summaryTable(const std::vector<ComparedQuantity>& quantities,
                         TimeWindow window);

}  // namespace plant
