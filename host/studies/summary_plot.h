// The plot of a sweep's summary: chosen measured columns against the
// sweep's one variable.
#pragma once

#include <string>
#include <vector>

#include "host/studies/summary.h"

namespace rigsim {

// Throws UsageError unless writeSummaryPlot can draw these columns: the
// sweep varies one variable and each name is a measured column as
// summaryColumnNames gives it.
void checkPlotColumns(const SweepSummary& summary,
                      const std::vector<std::string>& columnNames);

// Plots the chosen summary columns against the sweep's one variable, one
// panel each, leaving out runs without a value.  Throws UsageError as
// checkPlotColumns does, OutputError when the plot cannot be made.
void writeSummaryPlot(const std::string& pngPath, const SweepSummary& summary,
                      const std::vector<std::string>& columnNames,
                      const std::string& title);

}  // namespace rigsim
