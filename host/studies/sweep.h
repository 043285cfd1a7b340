// Sweeps: many runs of one library, each with an input made from a template
// by putting in the values of named variables, and one summary row per run
// (how it ended; minimum, maximum and final value of each output).
//
// The pieces are separate so that another front end (a cluster, a scripting
// language) can expand a sweep, run the points where it likes with
// runSweepPoint, and still write the same summary.  This header brings them
// all: the variables, the template, the extremes, the pool, the summary and
// its plot.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/run/block_run.h"
#include "host/run/simulation.h"
#include "host/studies/extremes.h"
#include "host/studies/run_pool.h"
#include "host/studies/summary.h"
#include "host/studies/summary_plot.h"
#include "host/studies/sweep_template.h"
#include "host/studies/sweep_variables.h"

namespace rigsim {

// Where runSweepPoint writes the run's own result file, if anywhere.
// And the run's wall-time limit.
struct KeptResult {
  std::string path;  // empty: the results are not kept
  // Seconds of wall time after which the run is stopped (at its next row)
  // and ends as stopped with a message naming the limit; 0: no limit.
  double runTimeout = 0.0;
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

// The same, except that a result file that cannot be written is not
// thrown but given in the summary's fileError.
RunSummary runSweepPointKeeping(const std::string& libraryPath,
                                const SweepPoint& point,
                                const RunSettings& settings,
                                const KeptResult& keep);

// The sweep template of a model: "a={a},b={b},c=2" for the variables and
// the fixed `values`, each point's values for the model's placeholders.
// Throws UsageError for a model that cannot be read, a variable or value
// that names no placeholder of the model, or a placeholder that neither
// names.
std::string modelSweepTemplate(const std::string& modelPath,
                               const std::vector<SweepVariable>& variables,
                               const std::map<std::string, double>& values = {});

// The run of one point, opened: a library's, which takes the point's
// input, or a model's, with the point's values in its placeholders.
BlockRun openSweepPoint(const std::string& path, const SweepPoint& point,
                        const RunSettings& settings);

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
  double runTimeout = 0.0;     // each run's wall-time limit in seconds;
                               // 0: none (see KeptResult)
};

// The name of run k's result file in the keep directory, "run-007.csv".
std::string keptResultName(std::size_t run, std::size_t runCount);

// The summary's frame before any run: the variables' names and the
// outputs of the library that `probe` was opened from.
SweepSummary describeSweep(const BlockRun& probe, const SweepSettings& settings);

// Runs every point of the sweep, `jobs` at a time, and returns the runs'
// summaries in expansion order whatever the order they finished in; the
// points are made one at a time as their runs start.  `progress`, when
// given, is called (from the sweep's threads, one call at a time) each time
// a run starts or ends.  Throws UsageError for a bad sweep (before any run)
// and LibraryError for a library that cannot be used.  A kept result file
// that cannot be written is its run's fileError, and every run still runs.
SweepSummary sweepEveryPoint(
    const std::string& libraryPath, const SweepSettings& settings,
    const std::function<void(const SweepProgress&)>& progress = {});

// The same, throwing the first run's fileError (OutputError) at the end.
SweepSummary runSweep(const std::string& libraryPath,
                      const SweepSettings& settings,
                      const std::function<void(const SweepProgress&)>& progress = {});

}  // namespace rigsim
