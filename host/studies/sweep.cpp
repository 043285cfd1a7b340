// A sweep's runs: each point run on a block of its own and summarized, and
// the whole sweep spread over the run pool's threads.
#include "host/studies/sweep.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "host/base/errors.h"
#include "host/base/format.h"
#include "host/io/text.h"
#include "host/model/model_file.h"
#include "host/io/input_signal.h"
#include "host/io/result_file.h"
#include "host/io/row_sink.h"

namespace rigsim {
namespace {

// A run's input, from its point's text; a fault names the text.
InputSignal parseSweepInput(const std::string& text) {
  try {
    return InputSignal::parse(text);
  } catch (const UsageError& error) {
    throw UsageError("--input " + text + ": " + error.what());
  }
}

RunSummary failedRun(const SweepPoint& point, const std::string& message) {
  RunSummary summary;
  summary.point = point;
  summary.end = RunEnd::Failed;
  summary.message = message;
  return summary;
}

}  // namespace

RunSummary summarizeRun(const SweepPoint& point, const RunResult& result,
                        const ExtremesTracker& extremes) {
  RunSummary summary;
  summary.point = point;
  summary.end = result.stopMessage.empty() ? RunEnd::Done : RunEnd::Stopped;
  summary.message = result.stopMessage;
  if (extremes.rows() == 0) return summary;
  summary.outputs = extremes.extremes();
  summary.endTime = extremes.lastTime();
  return summary;
}

namespace {

// The values of a model's placeholders from a point's text "a=1,b=2", as
// modelSweepTemplate makes it.
model::PlaceholderValues modelValues(const std::string& text) {
  model::PlaceholderValues values;
  for (std::string_view item : text::split(text, ',')) {
    const auto equals = item.find('=');
    values[std::string(item.substr(0, equals))] =
        parseNumber(item.substr(equals + 1), NumberRange::Any).value_or(0.0);
  }
  return values;
}

InputSignal pointInput(const std::string& path, const SweepPoint& point) {
  return parseSweepInput(isModelFile(path) ? "0" : point.input);
}

}  // namespace

BlockRun openSweepPoint(const std::string& path, const SweepPoint& point,
                        const RunSettings& settings) {
  if (isModelFile(path))
    return BlockRun(path, settings, InputUse::Default, modelValues(point.input));
  return BlockRun(path, settings, InputUse::Given);
}

std::string modelSweepTemplate(const std::string& modelPath,
                               const std::vector<SweepVariable>& variables,
                               const std::map<std::string, double>& values) {
  std::ifstream file(modelPath, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  if (!file)
    throw UsageError("cannot read the model file " + modelPath);
  const std::vector<std::string> used = model::modelPlaceholders(text.str());
  std::string templateText;
  for (const SweepVariable& variable : variables) {
    if (std::find(used.begin(), used.end(), variable.name) == used.end())
      throw UsageError("--vary " + variable.name + ": " + modelPath +
                       " has no placeholder {" + variable.name + "}");
    templateText += (templateText.empty() ? "" : ",") + variable.name + "={" +
                    variable.name + "}";
  }
  for (const auto& fixed : values) {
    const std::string& name = fixed.first;
    if (std::find(used.begin(), used.end(), name) == used.end())
      throw UsageError("--set " + name + ": " + modelPath +
                       " has no placeholder {" + name + "}");
    const bool varied = std::any_of(
        variables.begin(), variables.end(),
        [&](const SweepVariable& v) { return v.name == name; });
    if (varied)
      throw UsageError("--set " + name + ": " + name + " is a --vary too");
    templateText += (templateText.empty() ? "" : ",") + name + "=" +
                    formatNumber(fixed.second, kAllDigits);
  }
  for (const std::string& name : used) {
    const bool named =
        values.count(name) != 0 ||
        std::any_of(variables.begin(), variables.end(),
                    [&](const SweepVariable& v) { return v.name == name; });
    if (!named)
      throw UsageError(modelPath + ": placeholder {" + name +
                       "} has no value; give it with --vary " + name +
                       "=... or --set " + name + "=...");
  }
  return templateText;
}

namespace {

// Stops a run that has gone on longer than its wall-time limit: checked at
// each row, it throws the RunError that ends the run as stopped, its rows
// up to then kept.
class WallTimeLimit final : public RowSink {
 public:
  explicit WallTimeLimit(double seconds)
      : seconds_(seconds),
        deadline_(std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(seconds))) {}
  void addRow(double time, const double*) override {
    if (std::chrono::steady_clock::now() < deadline_) return;
    throw RunError("the run took longer than its time limit of " +
                   formatNumber(seconds_) + " s (--run-timeout) and was "
                   "stopped at t = " + formatNumber(time));
  }

 private:
  double seconds_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

RunSummary runSweepPointKeeping(const std::string& libraryPath,
                                const SweepPoint& point,
                                const RunSettings& settings,
                                const KeptResult& keep) {
  RunResult result;
  std::optional<ExtremesTracker> extremes;
  std::unique_ptr<ResultFile> kept;
  try {
    const InputSignal input = pointInput(libraryPath, point);
    BlockRun run = openSweepPoint(libraryPath, point, settings);
    extremes.emplace(run.columns().size());
    RowFanout rows;
    rows.add(*extremes);
    if (!keep.path.empty()) {
      kept = openResultFile(keep.path, run.columns());
      rows.add(*kept);
    }
    // Last, so that the row that passes the limit is kept too.
    std::optional<WallTimeLimit> limit;
    if (keep.runTimeout > 0.0) rows.add(limit.emplace(keep.runTimeout));
    result = run.run(input, rows);
  } catch (const UsageError& error) {
    return failedRun(point, error.what());
  } catch (const LibraryError& error) {
    return failedRun(point, error.what());
  } catch (const RunError& error) {
    return failedRun(point, error.what());
  }
  RunSummary summary = summarizeRun(point, result, *extremes);
  // A run that made no row leaves no file, as rigsim run does; one that
  // made rows reports its file's error even when no row could be written.
  if (kept && extremes->rows() > 0) {
    try {
      kept->commit();
    } catch (const OutputError& error) {
      summary.fileError = error.what();
    }
  }
  return summary;
}

RunSummary runSweepPoint(const std::string& libraryPath, const SweepPoint& point,
                         const RunSettings& settings, const KeptResult& keep) {
  RunSummary summary = runSweepPointKeeping(libraryPath, point, settings, keep);
  if (!summary.fileError.empty()) throw OutputError(summary.fileError);
  return summary;
}

std::string keptResultName(std::size_t run, std::size_t runCount) {
  const std::size_t width = std::to_string(runCount > 0 ? runCount - 1 : 0).size();
  std::string number = std::to_string(run);
  number.insert(0, width > number.size() ? width - number.size() : 0, '0');
  return "run-" + number + ".csv";
}

SweepSummary describeSweep(const BlockRun& probe,
                           const SweepSettings& settings) {
  SweepSummary summary;
  for (const auto& variable : settings.variables)
    summary.variableNames.push_back(variable.name);
  summary.columns = probe.columns();
  return summary;
}

SweepSummary sweepEveryPoint(
    const std::string& libraryPath, const SweepSettings& settings,
    const std::function<void(const SweepProgress&)>& progress) {
  const SweepPlan plan(settings.inputTemplate, settings.variables);
  // The probe's size query names the outputs; held open for the whole
  // sweep, it keeps the library loaded between the runs.
  const BlockRun probe = openSweepPoint(libraryPath, plan.pointAt(0), settings.run);
  SweepSummary summary = describeSweep(probe, settings);
  summary.runs.resize(plan.size());
  // Each run writes only its own row of the summary, its point made when
  // it starts.  A kept file that cannot be written is the run's
  // fileError; the other runs go on, so that the summary has them all.
  // Runs that ended early, counted as they end, so that the progress told
  // after a run counts it.
  std::atomic<std::size_t> stopped{0};
  const auto withStopped = [&](SweepProgress counts) {
    counts.stopped = stopped;
    progress(counts);
  };
  runEach(plan.size(), settings.jobs, [&](std::size_t i) {
    KeptResult keep;
    keep.runTimeout = settings.runTimeout;
    if (!settings.keepDirectory.empty())
      keep.path = settings.keepDirectory + "/" + keptResultName(i, plan.size());
    summary.runs[i] =
        runSweepPointKeeping(libraryPath, plan.pointAt(i), settings.run, keep);
    if (summary.runs[i].end != RunEnd::Done) ++stopped;
  }, progress ? std::function<void(const SweepProgress&)>(withStopped)
              : std::function<void(const SweepProgress&)>());
  return summary;
}

SweepSummary runSweep(const std::string& libraryPath,
                      const SweepSettings& settings,
                      const std::function<void(const SweepProgress&)>& progress) {
  SweepSummary summary = sweepEveryPoint(libraryPath, settings, progress);
  for (const RunSummary& run : summary.runs)
    if (!run.fileError.empty()) throw OutputError(run.fileError);
  return summary;
}

}  // namespace rigsim
