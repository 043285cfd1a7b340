// The summary of a sweep: its columns, its rows and its CSV file.
#include "host/studies/summary.h"

#include <cmath>
#include <fstream>

#include "host/base/errors.h"
#include "host/base/format.h"
#include "host/io/result_formats.h"
#include "host/io/scratch_file.h"

namespace rigsim {
namespace {

// Turns a finished sweep into CSV text and writes it to a file. One table, kExtremesFields, drives
// the column names, the cells of a row and the lookup of a value by name, with outputs in the
// outer loop and statistics in the inner one, so a heading and its cell stay in step. The end
// names are indexed by RunEnd's numeric value, so they must keep that enum's order.
constexpr const char* kEndNames[] = {"done", "stopped", "failed"};

// The statistics of one output that the summary gives, in column order.
struct ExtremesField {
  const char* suffix;
  bool isTime;
  // A pointer to member, so that one loop can read whichever statistic the entry names.
  double OutputExtremes::*value;
};

constexpr ExtremesField kExtremesFields[] = {
    {"_min", false, &OutputExtremes::minimum},
    {"_min_time", true, &OutputExtremes::minimumTime},
    {"_max", false, &OutputExtremes::maximum},
    {"_max_time", true, &OutputExtremes::maximumTime},
    {"_final", false, &OutputExtremes::final},
};

constexpr const char* kEndTimeColumn = "end_time";
constexpr const char* kTimeUnit = "s";

// Every column of the summary with its unit (none for the run's number,
// the variables, the end and the message).
std::vector<OutputColumn> summaryColumns(const SweepSummary& summary) {
  std::vector<OutputColumn> columns{{"run", "", ""}};
  for (const auto& name : summary.variableNames) columns.push_back({name, "", ""});
  columns.push_back({"end", "", ""});
  for (const auto& column : measuredColumns(summary)) columns.push_back(column);
  columns.push_back({"message", "", ""});
  return columns;
}

std::string summaryHeader(const SweepSummary& summary) {
  std::string header;
  // An empty header marks the first column, which gets no comma before it; this relies on the
  // first heading not being empty.
  for (const auto& column : summaryColumns(summary))
    header += (header.empty() ? "" : ",") +
              csvField(columnHeading(column.name, column.unit));
  return header + "\n";
}

// Every digit, so that the summary reads back as the values computed.
std::string allDigits(double value) { return formatNumber(value, kAllDigits); }

// The cells are appended by hand in the order of summaryColumns; a column added there needs its
// cell here at the same place.
std::string summaryRow(std::size_t index, const RunSummary& run,
                       std::size_t outputCount) {
  std::string row = std::to_string(index);
  // The variables' values as the inputs carried them.
  for (double value : run.point.values) row += "," + exactNumber(value);
  row += std::string(",") + kEndNames[static_cast<int>(run.end)];
  row += "," + allDigits(run.endTime);
  // Counts the sweep's outputs, not the run's own, so a run without rows keeps its width: with two
  // outputs it gets ten empty cells before the message.
  for (std::size_t j = 0; j < outputCount; ++j)
    for (const auto& field : kExtremesFields)
      row += "," + (run.outputs.empty() ? std::string()
                                        : allDigits(run.outputs[j].*field.value));
  return row + "," + csvField(run.message) + "\n";
}

}  // namespace

std::vector<std::string> summaryColumnNames(const SweepSummary& summary) {
  std::vector<std::string> names;
  for (const auto& column : summaryColumns(summary)) names.push_back(column.name);
  return names;
}

std::vector<OutputColumn> measuredColumns(const SweepSummary& summary) {
  std::vector<OutputColumn> columns{{kEndTimeColumn, kTimeUnit, ""}};
  for (const auto& output : summary.columns)
    for (const auto& field : kExtremesFields)
      columns.push_back({output.name + field.suffix,
                         field.isTime ? kTimeUnit : output.unit, ""});
  return columns;
}

double measuredValue(const SweepSummary& summary, const RunSummary& run,
                     const std::string& name) {
  for (std::size_t j = 0; j < summary.columns.size(); ++j)
    for (const auto& field : kExtremesFields)
      if (summary.columns[j].name + field.suffix == name)
        return run.outputs.empty() ? NAN : run.outputs[j].*field.value;
  // A name that matches no output's statistic ends up here and is taken for end_time, so callers
  // must pass a name from measuredColumns.
  return run.end == RunEnd::Failed ? NAN : run.endTime;
}

std::string summaryCsv(const SweepSummary& summary) {
  std::string text = summaryHeader(summary);
  for (std::size_t i = 0; i < summary.runs.size(); ++i)
    text += summaryRow(i, summary.runs[i], summary.columns.size());
  return text;
}

void writeSummary(const std::string& path, const SweepSummary& summary) {
  const std::string text = summaryCsv(summary);
  replaceFile(path, [&](const std::string& scratch) {
    std::ofstream out(scratch, std::ios::binary);
    out << text;
    // Closing flushes the buffered text, so a late write error, such as a full disk, shows in the
    // stream's state tested next.
    out.close();
    if (!out) throw OutputError("cannot write the summary");
  });
}

}  // namespace rigsim
