// The plot of a sweep's summary, drawn by the result plotter with the
// varied value in place of time.
#include "host/studies/summary_plot.h"

#include <algorithm>
#include <cmath>

#include "host/base/errors.h"
#include "host/io/results.h"

namespace rigsim {
namespace {

// The measured column named `name`; checkPlotColumns has made sure of it.
OutputColumn measuredColumn(const std::vector<OutputColumn>& measured,
                            const std::string& name) {
  for (const auto& column : measured)
    if (column.name == name) return column;
  return {name, "", ""};
}

}  // namespace

void checkPlotColumns(const SweepSummary& summary,
                      const std::vector<std::string>& columnNames) {
  if (summary.variableNames.size() != 1)
    throw UsageError("--plot draws against one varied value; this sweep "
                     "varies " + std::to_string(summary.variableNames.size()));
  const auto measured = measuredColumns(summary);
  for (const auto& name : columnNames) {
    const bool known =
        std::any_of(measured.begin(), measured.end(),
                    [&](const OutputColumn& column) { return column.name == name; });
    // The variable is the plot's x axis, never one of its panels.
    if (!known || name == summary.variableNames[0])
      throw UsageError("--plot-columns: \"" + name + "\" is not a numeric "
                       "column of the summary (NAME_min, NAME_min_time, "
                       "NAME_max, NAME_max_time, NAME_final or end_time)");
  }
}

void writeSummaryPlot(const std::string& pngPath, const SweepSummary& summary,
                      const std::vector<std::string>& columnNames,
                      const std::string& title) {
  checkPlotColumns(summary, columnNames);
  const auto measured = measuredColumns(summary);
  ResultTable table;
  for (const auto& name : columnNames)
    table.columns.push_back(measuredColumn(measured, name));
  for (const auto& run : summary.runs) {
    std::vector<double> row;
    for (const auto& name : columnNames)
      row.push_back(measuredValue(summary, run, name));
    if (std::any_of(row.begin(), row.end(), [](double v) { return std::isnan(v); }))
      continue;
    table.time.push_back(run.point.values[0]);
    table.rows.push_back(row);
  }
  writePlot(pngPath, table, title, summary.variableNames[0]);
}

}  // namespace rigsim
