#include "plant/comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/base/errors.h"
#include "host/base/format.h"

namespace plant {

using rigsim::formatNumber;
using rigsim::kBriefDigits;
using rigsim::OutputColumn;
using rigsim::ResultTable;
using rigsim::UsageError;

namespace {

struct Quantity {
  const char* label;
  const char* column;
};

// In a steady state the flow is the same through every pipe; the outflow
// is the one the valve passes.
constexpr Quantity kQuantities[] = {
    {"steady flow", "outflow"},
    {"end-node pressure", "end_node_pressure"},
    {"shaft speed", "shaft_speed"},
    {"power", "power"},
};

std::size_t findColumn(const ResultTable& table, const std::string& name,
                       const char* model) {
  const auto& columns = table.columns;
  const auto found =
      std::find_if(columns.begin(), columns.end(),
                   [&](const OutputColumn& c) { return c.name == name; });
  if (found == columns.end()) {
    throw UsageError(std::string("the ") + model + " results have no column '" +
                     name + "'");
  }
  return static_cast<std::size_t>(found - columns.begin());
}

// The value of a column at time t inside the row interval [k-1, k].
double interpolate(const ResultTable& table, std::size_t column,
                   std::size_t k, double t) {
  const double t0 = table.time[k - 1], t1 = table.time[k];
  const double y0 = table.rows[k - 1][column], y1 = table.rows[k][column];
  return y0 + (y1 - y0) * ((t - t0) / (t1 - t0));
}

constexpr double kPlainPercentBelow = 1e4;

}  // namespace

double windowMean(const ResultTable& table, std::size_t column,
                  TimeWindow window) {
  if (!(window.from < window.to)) {
    throw UsageError("the time window " + formatNumber(window.from, kBriefDigits) +
                     " to " + formatNumber(window.to, kBriefDigits) + " is empty");
  }
  if (table.time.empty() || window.from < table.time.front() ||
      window.to > table.time.back()) {
    throw UsageError("the results do not cover the time window " +
                     formatNumber(window.from, kBriefDigits) + " to " +
                     formatNumber(window.to, kBriefDigits));
  }
  double integral = 0.0;
  for (std::size_t k = 1; k < table.time.size(); ++k) {
    const double a = std::max(table.time[k - 1], window.from);
    const double b = std::min(table.time[k], window.to);
    if (b <= a) continue;
    integral += (b - a) * 0.5 *
                (interpolate(table, column, k, a) + interpolate(table, column, k, b));
  }
  return integral / (window.to - window.from);
}

std::vector<ComparedQuantity> compareModels(const ResultTable& lumped,
                                            const ResultTable& distributed,
                                            TimeWindow window) {
  std::vector<ComparedQuantity> compared;
  for (const auto& quantity : kQuantities) {
    const auto a = findColumn(lumped, quantity.column, "lumped");
    const auto b = findColumn(distributed, quantity.column, "distributed");
    compared.push_back({quantity.label, lumped.columns[a].unit,
                        windowMean(lumped, a, window),
                        windowMean(distributed, b, window)});
  }
  return compared;
}

std::string relativeDifference(double lumped, double distributed) {
  if (lumped == 0.0) return distributed == 0.0 ? "0 %" : "n/a";
  const double percent = 100.0 * (distributed - lumped) / std::fabs(lumped);
  // Models that differ by orders of magnitude keep the column narrow.
  const char* format = std::fabs(percent) < kPlainPercentBelow ? "%+.2f %%"
                                                               : "%+.3g %%";
  char text[32];
  std::snprintf(text, sizeof text, format, percent);
  return text;
}

std::string summaryTable(const std::vector<ComparedQuantity>& quantities,
                         TimeWindow window) {
  std::string table = "mean over " + formatNumber(window.from, kBriefDigits) +
                      " s <= t <= " + formatNumber(window.to, kBriefDigits) + " s\n";
  char line[160];
  std::snprintf(line, sizeof line, "%-18s %-7s %14s %14s %11s\n", "quantity",
                "unit", "lumped", "distributed", "difference");
  table += line;
  for (const auto& q : quantities) {
    std::snprintf(line, sizeof line, "%-18s %-7s %14.6g %14.6g %11s\n",
                  q.label.c_str(), q.unit.c_str(), q.lumped, q.distributed,
                  relativeDifference(q.lumped, q.distributed).c_str());
    table += line;
  }
  return table;
}

}  // namespace plant
