// Sweeps: many runs of one library, each with an input made from a template
// by putting in the values of named variables, and one summary row per run
// (how it ended; minimum, maximum and final value of each output).
//
// The pieces are separate so that another front end (a cluster, a scripting
// language) can expand a sweep, run the points where it likes with
// runSweepPoint, and still write the same summary.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "host/io/results.h"
#include "host/io/row_sink.h"
#include "host/block/block.h"
#include "host/run/block_run.h"
#include "host/run/simulation.h"

namespace rigsim {

// A variable of the sweep: COUNT values spaced evenly from FROM to TO.
struct SweepVariable {
  std::string name;
  double from = 0.0;
  double to = 0.0;
  int count = 1;

  // Value k of COUNT: FROM + k (TO - FROM) / (COUNT - 1) in the fewest
  // digits that stay within a billionth of a step of it; the ends exactly.
  double valueAt(int k) const;
};

// "NAME=FROM:TO:COUNT" (or "NAME=VALUE", one value).  Throws UsageError on
// a malformed text, a COUNT below 1, a backwards range (FROM above TO) or
// a range whose COUNT does not fit it.
SweepVariable parseSweepVariable(const std::string& text);

// One run of a sweep: the values of the variables, in their order, and the
// input text made from the template.
struct SweepPoint {
  std::vector<double> values;
  std::string input;
};

// Every combination of the variables' values, the first variable slowest.
// Placeholders are written {name}; "{{" and "}}" stand for a brace.  Throws
// UsageError for a placeholder that no variable names, a variable that no
// placeholder uses, a name given twice, or a brace left open.
std::vector<SweepPoint> expandSweep(const std::string& inputTemplate,
                                    const std::vector<SweepVariable>& variables);

// Minimum and maximum of one output over a run, each with the first time it
// was reached, and its value in the last row.
struct OutputExtremes {
  double minimum = 0.0;
  double minimumTime = 0.0;
  double maximum = 0.0;
  double maximumTime = 0.0;
  double final = 0.0;
};

// The extremes of every output, taken from the rows as a run makes them,
// so that a sweep keeps no run's rows.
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
};

// Where runSweepPoint writes the run's own result file, if anywhere.
struct KeptResult {
  std::string path;  // empty: the results are not kept
};

// Runs one point on a block of its own opened from `libraryPath` (several
// threads may do so at once) and summarizes it.  A run that fails or stops
// becomes a summary saying so; only a result file that cannot be written
// throws (OutputError).  Opening a library that this process holds open
// already costs little, so a caller that runs many points keeps one block
// of the library open meanwhile.
RunSummary runSweepPoint(const std::string& libraryPath, const SweepPoint& point,
                         const RunSettings& settings,
                         const KeptResult& keep = {});

// The summary of a finished run whose rows `extremes` took.
RunSummary summarizeRun(const SweepPoint& point, const RunResult& result,
                        const ExtremesTracker& extremes);

struct SweepSettings {
  std::string inputTemplate;
  std::vector<SweepVariable> variables;
  RunSettings run;
  int jobs = 0;                // runs at once, each on a thread of its own;
                               // 0: availableCores()
  std::string keepDirectory;   // empty: no result file per run
};

struct SweepProgress {
  std::size_t done = 0;
  std::size_t running = 0;
  std::size_t left = 0;
};

// What a whole sweep found, with what is needed to write its summary.
struct SweepSummary {
  std::vector<std::string> variableNames;
  std::vector<OutputColumn> columns;  // the library's outputs
  std::vector<RunSummary> runs;       // in the order of expandSweep
};

// The cores this process may run on (what taskset or a container allows).
int availableCores();

// The name of run k's result file in the keep directory, "run-007.csv".
std::string keptResultName(std::size_t run, std::size_t runCount);

// The summary's frame before any run: the variables' names and the
// outputs of the library that `probe` was opened from.
SweepSummary describeSweep(const BlockRun& probe, const SweepSettings& settings);

// Runs every point of the sweep, `jobs` at a time, and returns the runs'
// summaries in expansion order whatever the order they finished in.
// `progress`, when given, is called (from the sweep's threads, one call at a
// time) each time a run starts or ends.  Throws UsageError for a bad sweep
// (before any run) and LibraryError for a library that cannot be used.
SweepSummary runSweep(const std::string& libraryPath,
                      const SweepSettings& settings,
                      const std::function<void(const SweepProgress&)>& progress = {});

// The summary's column names: run, the variables, end, end_time, then
// <output>_min, _min_time, _max, _max_time, _final per output, message.
std::vector<std::string> summaryColumnNames(const SweepSummary& summary);

// The summary as CSV: a header naming each column (with its unit), one row
// per run, numbers with 17 significant digits; fields of a run that left no
// row are empty.  The same sweep gives the same bytes however it was run.
std::string summaryCsv(const SweepSummary& summary);
void writeSummary(const std::string& path, const SweepSummary& summary);

// Plots the chosen summary columns (names as summaryColumnNames gives
// them) against the sweep's one variable, one panel each, leaving out runs
// without a value.  Throws UsageError for an unknown column or a sweep of
// more than one variable, OutputError when the plot cannot be made.
// Throws UsageError unless writeSummaryPlot can draw these columns.
void checkPlotColumns(const SweepSummary& summary,
                      const std::vector<std::string>& columnNames);
void writeSummaryPlot(const std::string& pngPath, const SweepSummary& summary,
                      const std::vector<std::string>& columnNames,
                      const std::string& title);

}  // namespace rigsim
