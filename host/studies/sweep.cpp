// A sweep's runs: each point run on a block of its own and summarized, and
// the whole sweep spread over the run pool's threads.
#include "host/studies/sweep.h"

#include <algorithm>
#include <atomic>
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
  for (const auto& [name, value] : values) {
    if (std::find(used.begin(), used.end(), name) == used.end())
      throw UsageError("--set " + name + ": " + modelPath +
                       " has no placeholder {" + name + "}");
    const bool varied = std::any_of(
        variables.begin(), variables.end(),
        [&](const SweepVariable& v) { return v.name == name; });
    if (varied)
      throw UsageError("--set " + name + ": " + name + " is a --vary too");
    templateText += (templateText.empty() ? "" : ",") + name + "=" +
                    formatNumber(value, kAllDigits);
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

RunSummary runSweepPoint(const std::string& libraryPath, const SweepPoint& point,
                         const RunSettings& settings, const KeptResult& keep) {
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
    result = run.run(input, rows);
  } catch (const UsageError& error) {
    return failedRun(point, error.what());
  } catch (const LibraryError& error) {
    return failedRun(point, error.what());
  } catch (const RunError& error) {
    return failedRun(point, error.what());
  }
  // A run that made no row leaves no file, as rigsim run does.
  if (kept && kept->rows() > 0) kept->commit();
  return summarizeRun(point, result, *extremes);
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

SweepSummary runSweep(const std::string& libraryPath,
                      const SweepSettings& settings,
                      const std::function<void(const SweepProgress&)>& progress) {
  const auto points = expandSweep(settings.inputTemplate, settings.variables);
  // The probe's size query names the outputs; held open for the whole
  // sweep, it keeps the library loaded between the runs.
  const BlockRun probe = openSweepPoint(libraryPath, points.front(), settings.run);
  SweepSummary summary = describeSweep(probe, settings);
  summary.runs.resize(points.size());
  // Each run writes only its own row of the summary.  The first error that
  // is not a run's own (a result file that cannot be written) stops the
  // pool and leaves the sweep.
  // Runs that ended early, counted as they end, so that the progress told
  // after a run counts it.
  std::atomic<std::size_t> stopped{0};
  const auto withStopped = [&](SweepProgress counts) {
    counts.stopped = stopped;
    progress(counts);
  };
  runEach(points.size(), settings.jobs, [&](std::size_t i) {
    KeptResult keep;
    if (!settings.keepDirectory.empty())
      keep.path = settings.keepDirectory + "/" + keptResultName(i, points.size());
    summary.runs[i] = runSweepPoint(libraryPath, points[i], settings.run, keep);
    if (summary.runs[i].end != RunEnd::Done) ++stopped;
  }, progress ? std::function<void(const SweepProgress&)>(withStopped)
              : std::function<void(const SweepProgress&)>());
  return summary;
}

}  // namespace rigsim
