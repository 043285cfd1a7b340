#include "host/studies/sweep.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "host/block/block.h"
#include "host/base/errors.h"
#include "host/base/format.h"
#include "host/solvers/integrator.h"
#include "host/io/input_signal.h"
#include "host/io/result_file.h"
#include "host/io/result_formats.h"
#include "host/io/scratch_file.h"

namespace rigsim {
namespace {

bool parseWholeNumber(const std::string& text, double* value) {
  const std::optional<double> number =
      parseNumber(text, NumberRange::Normal);
  if (number) *value = *number;
  return number.has_value();
}

bool isNameStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool isName(const std::string& text) {
  return !text.empty() && isNameStart(text[0]) &&
         std::all_of(text.begin(), text.end(), isNameChar);
}

std::vector<std::string> splitOn(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// A template cut into literal text and placeholders.
struct TemplatePiece {
  bool placeholder = false;
  std::string text;  // the literal, or the variable's name
};

std::vector<TemplatePiece> parseTemplate(const std::string& text) {
  std::vector<TemplatePiece> pieces{{}};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      pieces.back().text += c;
      ++i;
    } else if (c == '{') {
      const auto close = text.find('}', i);
      if (close == std::string::npos)
        throw UsageError("--input: the brace at position " +
                         std::to_string(i + 1) + " of \"" + text +
                         "\" is never closed");
      const std::string name = text.substr(i + 1, close - i - 1);
      if (!isName(name))
        throw UsageError("--input: \"{" + name + "}\" is not a placeholder "
                         "(a name of letters, digits and _)");
      pieces.push_back({true, name});
      pieces.push_back({});
      i = close;
    } else if (c == '}') {
      throw UsageError("--input: the brace at position " +
                       std::to_string(i + 1) + " of \"" + text +
                       "\" closes nothing (write }} for a brace)");
    } else {
      pieces.back().text += c;
    }
  }
  return pieces;
}

// The index of the variable named `name`, or -1.
int variableIndex(const std::vector<SweepVariable>& variables,
                  const std::string& name) {
  for (std::size_t i = 0; i < variables.size(); ++i)
    if (variables[i].name == name) return static_cast<int>(i);
  return -1;
}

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

constexpr const char* kEndNames[] = {"done", "stopped", "failed"};

// A field in double quotes when a CSV reader would otherwise split it.
std::string csvField(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (const char c : field) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

std::string fullNumber(double value) {
  return formatNumber(value, kAllDigits);
}

// The statistics of one output that the summary gives, in column order.
struct ExtremesField {
  const char* suffix;
  bool isTime;
  double OutputExtremes::*value;
};

constexpr ExtremesField kExtremesFields[] = {
    {"_min", false, &OutputExtremes::minimum},
    {"_min_time", true, &OutputExtremes::minimumTime},
    {"_max", false, &OutputExtremes::maximum},
    {"_max_time", true, &OutputExtremes::maximumTime},
    {"_final", false, &OutputExtremes::final},
};

// Leading columns before the outputs' and their headings.
constexpr const char* kRunColumn = "run";
constexpr const char* kEndColumn = "end";
constexpr const char* kEndTimeColumn = "end_time";
constexpr const char* kMessageColumn = "message";

std::vector<std::string> summaryHeadings(const SweepSummary& summary) {
  std::vector<std::string> headings{kRunColumn};
  for (const auto& name : summary.variableNames) headings.push_back(name);
  headings.push_back(kEndColumn);
  headings.push_back(columnHeading(kEndTimeColumn, "s"));
  for (const auto& column : summary.columns)
    for (const auto& field : kExtremesFields)
      headings.push_back(columnHeading(column.name + field.suffix,
                                       field.isTime ? "s" : column.unit));
  headings.push_back(kMessageColumn);
  return headings;
}

std::string summaryRow(std::size_t index, const RunSummary& run,
                       std::size_t outputCount) {
  std::string row = std::to_string(index);
  for (double value : run.point.values) row += "," + exactNumber(value);
  row += std::string(",") + kEndNames[static_cast<int>(run.end)];
  row += "," + fullNumber(run.endTime);
  for (std::size_t j = 0; j < outputCount; ++j)
    for (const auto& field : kExtremesFields)
      row += "," + (run.outputs.empty() ? std::string()
                                        : fullNumber(run.outputs[j].*field.value));
  return row + "," + csvField(run.message) + "\n";
}

// The value of summary column `name` in `run`, or NaN when it has none.
double summaryValue(const SweepSummary& summary, const RunSummary& run,
                    const std::string& name) {
  for (std::size_t j = 0; j < summary.columns.size(); ++j)
    for (const auto& field : kExtremesFields)
      if (summary.columns[j].name + field.suffix == name)
        return run.outputs.empty() ? NAN : run.outputs[j].*field.value;
  return run.end == RunEnd::Failed ? NAN : run.endTime;
}

}  // namespace

double SweepVariable::valueAt(int k) const {
  if (count <= 1) return from;
  if (k == 0) return from;
  if (k == count - 1) return to;
  const double step = (to - from) / static_cast<double>(count - 1);
  const double exact = from + step * static_cast<double>(k);
  // The value with the fewest digits within a billionth of a step, so that
  // 0.1 to 1.2 in 12 steps gives 0.4 and not 0.39999999999999997.
  for (int digits = 1; digits < kAllDigits; ++digits) {
    const double rounded = *parseNumber(formatNumber(exact, digits), NumberRange::Any);
    if (std::fabs(rounded - exact) <= 1e-9 * step) return rounded;
  }
  return exact;
}

SweepVariable parseSweepVariable(const std::string& text) {
  const auto equals = text.find('=');
  const std::string name = text.substr(0, equals);
  if (equals == std::string::npos || !isName(name))
    throw UsageError("--vary " + text + ": write NAME=FROM:TO:COUNT, such "
                     "as rate=0.1:2:20");
  const auto parts = splitOn(text.substr(equals + 1), ':');
  SweepVariable variable;
  variable.name = name;
  double count = 1.0;
  const bool oneValue = parts.size() == 1;
  if ((!oneValue && parts.size() != 3) ||
      !parseWholeNumber(parts[0], &variable.from) ||
      (!oneValue && (!parseWholeNumber(parts[1], &variable.to) ||
                     !parseWholeNumber(parts[2], &count))))
    throw UsageError("--vary " + text + ": write NAME=FROM:TO:COUNT with "
                     "numbers, such as rate=0.1:2:20");
  if (oneValue) variable.to = variable.from;
  if (count != std::floor(count) || count < 1.0 || count > 1e6)
    throw UsageError("--vary " + text + ": the count must be a whole number "
                     "from 1 up; " + parts[2] + " gives an empty range");
  variable.count = static_cast<int>(count);
  if (variable.from > variable.to)
    throw UsageError("--vary " + text + ": the range runs backwards (" +
                     parts[0] + " is above " + parts[1] +
                     "); give the smaller end first");
  if (variable.count == 1 && variable.from != variable.to)
    throw UsageError("--vary " + text + ": one value cannot span " + parts[0] +
                     " to " + parts[1] + "; give a count of 2 or more");
  if (variable.count > 1 && variable.from == variable.to)
    throw UsageError("--vary " + text + ": a range from " + parts[0] +
                     " to itself holds one value; give a count of 1");
  return variable;
}

std::vector<SweepPoint> expandSweep(const std::string& inputTemplate,
                                    const std::vector<SweepVariable>& variables) {
  if (variables.empty())
    throw UsageError("a sweep needs at least one --vary NAME=FROM:TO:COUNT");
  for (std::size_t i = 0; i < variables.size(); ++i)
    if (variableIndex(variables, variables[i].name) != static_cast<int>(i))
      throw UsageError("--vary " + variables[i].name + " is given twice");
  const auto pieces = parseTemplate(inputTemplate);
  std::vector<bool> used(variables.size(), false);
  for (const auto& piece : pieces) {
    if (!piece.placeholder) continue;
    const int index = variableIndex(variables, piece.text);
    if (index < 0)
      throw UsageError("--input \"" + inputTemplate + "\": no --vary names the "
                       "placeholder {" + piece.text + "}");
    used[static_cast<std::size_t>(index)] = true;
  }
  for (std::size_t i = 0; i < variables.size(); ++i)
    if (!used[i])
      throw UsageError("--vary " + variables[i].name + ": the --input "
                       "template \"" + inputTemplate + "\" has no {" +
                       variables[i].name + "}");

  std::size_t total = 1;
  for (const auto& variable : variables)
    total *= static_cast<std::size_t>(variable.count);
  std::vector<SweepPoint> points;
  points.reserve(total);
  std::vector<int> k(variables.size(), 0);
  for (std::size_t n = 0; n < total; ++n) {
    SweepPoint point;
    for (std::size_t i = 0; i < variables.size(); ++i)
      point.values.push_back(variables[i].valueAt(k[i]));
    for (const auto& piece : pieces)
      point.input += piece.placeholder
                         ? exactNumber(point.values[static_cast<std::size_t>(
                               variableIndex(variables, piece.text))])
                         : piece.text;
    points.push_back(std::move(point));
    // The last variable moves fastest, like nested loops in order.
    for (std::size_t i = variables.size(); i-- > 0;) {
      if (++k[i] < variables[i].count) break;
      k[i] = 0;
    }
  }
  return points;
}

void ExtremesTracker::addRow(double t, const double* row) {
  for (std::size_t j = 0; j < extremes_.size(); ++j) {
    OutputExtremes& e = extremes_[j];
    const double v = row[j];
    if (rows_ == 0 || v < e.minimum) {
      e.minimum = v;
      e.minimumTime = t;
    }
    if (rows_ == 0 || v > e.maximum) {
      e.maximum = v;
      e.maximumTime = t;
    }
    e.final = v;
  }
  lastTime_ = t;
  ++rows_;
}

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

RunSummary runSweepPoint(const std::string& libraryPath, const SweepPoint& point,
                         const RunSettings& settings, const KeptResult& keep) {
  RunResult result;
  std::optional<ExtremesTracker> extremes;
  std::unique_ptr<ResultFile> kept;
  try {
    const InputSignal input = parseSweepInput(point.input);
    BlockRun run(libraryPath, settings, InputUse::Given);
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

int availableCores() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) return CPU_COUNT(&cores);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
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
  const BlockRun probe(libraryPath, settings.run, InputUse::Given);
  SweepSummary summary = describeSweep(probe, settings);
  summary.runs.resize(points.size());

  std::atomic<std::size_t> next{0};
  std::mutex progressLock;
  SweepProgress counts{0, 0, points.size()};
  const auto report = [&](int startedDelta, int doneDelta) {
    const std::lock_guard<std::mutex> lock(progressLock);
    counts.running = counts.running + startedDelta - doneDelta;
    counts.done += doneDelta;
    counts.left -= startedDelta;
    if (progress) progress(counts);
  };
  // The first error that is not a run's own (a result file that cannot be
  // written) stops the workers and leaves the sweep.
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  const auto work = [&] {
    for (std::size_t i; !failed && (i = next++) < points.size();) {
      report(1, 0);
      try {
        KeptResult keep;
        if (!settings.keepDirectory.empty())
          keep.path = settings.keepDirectory + "/" +
                      keptResultName(i, points.size());
        summary.runs[i] =
            runSweepPoint(libraryPath, points[i], settings.run, keep);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(progressLock);
        if (!failed) failure = std::current_exception();
        failed = true;
      }
      report(0, 1);
    }
  };
  const std::size_t jobs = std::min<std::size_t>(
      static_cast<std::size_t>(settings.jobs > 0 ? settings.jobs : availableCores()),
      points.size());
  std::vector<std::thread> workers;
  for (std::size_t j = 1; j < jobs; ++j) workers.emplace_back(work);
  work();
  for (auto& worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);
  return summary;
}

std::vector<std::string> summaryColumnNames(const SweepSummary& summary) {
  std::vector<std::string> names{kRunColumn};
  for (const auto& name : summary.variableNames) names.push_back(name);
  names.push_back(kEndColumn);
  names.push_back(kEndTimeColumn);
  for (const auto& column : summary.columns)
    for (const auto& field : kExtremesFields)
      names.push_back(column.name + field.suffix);
  names.push_back(kMessageColumn);
  return names;
}

std::string summaryCsv(const SweepSummary& summary) {
  std::string text;
  const auto headings = summaryHeadings(summary);
  for (std::size_t i = 0; i < headings.size(); ++i)
    text += (i > 0 ? "," : "") + csvField(headings[i]);
  text += "\n";
  for (std::size_t i = 0; i < summary.runs.size(); ++i)
    text += summaryRow(i, summary.runs[i], summary.columns.size());
  return text;
}

void writeSummary(const std::string& path, const SweepSummary& summary) {
  const std::string text = summaryCsv(summary);
  replaceFile(path, [&](const std::string& scratch) {
    std::ofstream out(scratch, std::ios::binary);
    out << text;
    out.close();
    if (!out) throw OutputError("cannot write the summary");
  });
}

void checkPlotColumns(const SweepSummary& summary,
                      const std::vector<std::string>& columnNames) {
  if (summary.variableNames.size() != 1)
    throw UsageError("--plot draws against one varied value; this sweep "
                     "varies " + std::to_string(summary.variableNames.size()));
  const auto known = summaryColumnNames(summary);
  for (const auto& name : columnNames) {
    const bool numeric = name != kRunColumn && name != kEndColumn &&
                         name != kMessageColumn && name != summary.variableNames[0];
    if (!numeric || std::find(known.begin(), known.end(), name) == known.end())
      throw UsageError("--plot-columns: \"" + name + "\" is not a numeric "
                       "column of the summary (NAME_min, NAME_min_time, "
                       "NAME_max, NAME_max_time, NAME_final or end_time)");
  }
}

void writeSummaryPlot(const std::string& pngPath, const SweepSummary& summary,
                      const std::vector<std::string>& columnNames,
                      const std::string& title) {
  checkPlotColumns(summary, columnNames);
  ResultTable table;
  for (const auto& name : columnNames) {
    OutputColumn column{name, "", ""};
    for (const auto& output : summary.columns)
      for (const auto& field : kExtremesFields)
        if (output.name + field.suffix == name)
          column.unit = field.isTime ? "s" : output.unit;
    if (name == kEndTimeColumn) column.unit = "s";
    table.columns.push_back(column);
  }
  for (const auto& run : summary.runs) {
    std::vector<double> row;
    for (const auto& name : columnNames)
      row.push_back(summaryValue(summary, run, name));
    if (std::any_of(row.begin(), row.end(), [](double v) { return std::isnan(v); }))
      continue;
    table.time.push_back(run.point.values[0]);
    table.rows.push_back(row);
  }
  writePlot(pngPath, table, title, summary.variableNames[0]);
}

}  // namespace rigsim
