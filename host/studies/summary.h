// The summary of a sweep: one row per run saying how it ended, with the
// minimum, maximum and final value of each output; its columns and its CSV
// file.
#pragma once

#include <string>
#include <vector>

#include "host/io/results.h"
#include "host/studies/extremes.h"
#include "host/studies/sweep_template.h"

namespace rigsim {

enum class RunEnd {
  Done,     // reached the stop time
  Stopped,  // stopped early: a block's error or a value not finite
  Failed,   // never ran: a bad input, or the block refused to start
};

struct RunSummary {
  SweepPoint point;
  RunEnd end = RunEnd::Done;
  double endTime = 0.0;     // the time of the last row (0 when none)
  std::string message;      // why it stopped or failed; empty when done
  // One per output; empty when the run left no row.
  std::vector<OutputExtremes> outputs;
  // Why the run's kept result file could not be written; empty when it
  // was, or when none was asked for.  Not part of the summary's CSV.
  std::string fileError;
};

// What a whole sweep found, with what is needed to write its summary.
struct SweepSummary {
  std::vector<std::string> variableNames;
  std::vector<OutputColumn> columns;  // the library's outputs
  std::vector<RunSummary> runs;       // in the order of expandSweep
};

// The summary's column names: run, the variables, end, end_time, then
// <output>_min, _min_time, _max, _max_time, _final per output, message.
std::vector<std::string> summaryColumnNames(const SweepSummary& summary);

// The columns that hold numbers measured by the runs, end_time and the
// outputs' extremes, with their units, in the order of summaryColumnNames.
std::vector<OutputColumn> measuredColumns(const SweepSummary& summary);

// The value of measured column `name` in `run`, or NaN when the run has
// none (it left no row, or never ran).
double measuredValue(const SweepSummary& summary, const RunSummary& run,
                     const std::string& name);

// The summary as CSV: a header naming each column (with its unit), one row
// per run, numbers with 17 significant digits; fields of a run that left no
// row are empty, and a message is quoted as the result files' CSV fields
// are.  The same sweep gives the same bytes however it was run.
std::string summaryCsv(const SweepSummary& summary);
void writeSummary(const std::string& path, const SweepSummary& summary);

}  // namespace rigsim
