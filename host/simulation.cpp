#include "host/simulation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "host/errors.h"
#include "host/format.h"

namespace rigsim {
namespace {

// How close the end of a step must come to a time event to lie on it: the
// rounding of the time, with the slack the solvers' root finders allow.  A
// crossing located there is the event too (the valve reaching full opening
// at the very time its rate command changes): one major step that sees the
// new input, after which the solver starts from the event.
bool liesOnEvent(double t, double event) {
  constexpr double kSlack = 256.0 * std::numeric_limits<double>::epsilon();
  return event - t <= kSlack * std::max(std::fabs(event), 1.0);
}

// A value that came out not finite, with where it came from.
struct NonFinite {
  double t = 0.0;
  std::string what;  // "derivative of state x[3]"
  double value = 0.0;
};

std::string describe(const NonFinite& bad, const std::string& library) {
  const std::string value =
      std::isnan(bad.value) ? "NaN" : (bad.value > 0 ? "+inf" : "-inf");
  return bad.what + " is not finite (" + value +
         ") at t = " + formatNumber(bad.t) + " in " + library;
}

// The first element of `values` that is not finite, or -1.
int firstNonFinite(const double* values, int count) {
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return i;
  return -1;
}

class Simulation final : public OdeSystem {
 public:
  Simulation(Block& block, const std::string& libraryName,
             const InputSignal& input,
             const std::vector<OutputColumn>& columns,
             const RunSettings& settings, RowSink& rows)
      : block_(block),
        library_(libraryName),
        input_(input),
        columns_(columns),
        settings_(settings),
        rows_(rows),
        events_(timeEvents()),
        outputs_(static_cast<std::size_t>(block.outputElementCount())) {}

  RunResult run();

  int stateCount() const override { return block_.stateCount(); }
  int zeroCrossingCount() const override { return block_.zeroCrossingCount(); }
  Evaluation derivatives(double t, const double* x, double* dx) override;
  Evaluation zeroCrossings(double t, const double* x, double* zc) override;
  long modeChanges() const override { return modeChanges_; }

 private:
  std::vector<double> timeEvents() const;
  double inputForMinorStep(double t) const;
  void loadMinorStep(double t, const double* x);
  // Outputs (major, with hits) and update at `t`; true when the block
  // asked for a solver reset or changed its state.
  bool majorStep(double t);
  void checkOutputs(double t);
  void recordRow(double t);
  void recordGridRowsBefore(double t, Integrator& integrator);
  bool onGrid(double t) const;
  void integrate();

  Block& block_;
  const std::string& library_;
  const InputSignal& input_;
  const std::vector<OutputColumn>& columns_;
  const RunSettings& settings_;
  RowSink& rows_;
  // Input breakpoints inside the run, then the stop time.
  const std::vector<double> events_;
  std::size_t nextEvent_ = 0;
  std::size_t nextGridRow_ = 0;
  std::vector<double> outputs_;
  std::vector<double> gridState_;
  std::vector<double> statesBefore_;
  long modeChanges_ = 0;

  RunResult result_;
  // Filled by an evaluation that failed since the last step began.
  NonFinite nonFinite_;
  bool sawNonFinite_ = false;
  std::string blockError_;
};

std::vector<double> Simulation::timeEvents() const {
  std::vector<double> events;
  for (double t : input_.breakpoints())
    if (t > 0.0 && t < settings_.stopTime) events.push_back(t);
  std::sort(events.begin(), events.end());
  events.erase(std::unique(events.begin(), events.end()), events.end());
  events.push_back(settings_.stopTime);
  return events;
}

// Between two time events the solver sees the input as it is before the
// coming event, also at the event itself: a step that ends on a jump of the
// input must not see the value after the jump.  The major step at the event
// then reads the new value.
double Simulation::inputForMinorStep(double t) const {
  const double end = events_[nextEvent_];
  const double beforeEnd =
      std::nextafter(end, -std::numeric_limits<double>::infinity());
  return input_.valueAt(std::min(t, beforeEnd));
}

void Simulation::loadMinorStep(double t, const double* x) {
  block_.setTime(t);
  block_.setInput(inputForMinorStep(t));
  std::copy(x, x + block_.stateCount(), block_.states());
  block_.outputs(false);
}

Evaluation Simulation::derivatives(double t, const double* x, double* dx) {
  try {
    loadMinorStep(t, x);
    block_.derivatives();
  } catch (const RunError& error) {
    blockError_ = error.what();
    return Evaluation::Stop;
  }
  ++result_.statistics.derivativeEvaluations;
  const double* values = block_.derivativeValues();
  const int n = block_.stateCount();
  for (int i = 0; i < n; ++i)
    // A disabled state is held: the solver must not move it.
    dx[i] = block_.stateDisabled(i) ? 0.0 : values[i];
  const int bad = firstNonFinite(dx, n);
  if (bad < 0) return Evaluation::Ok;
  nonFinite_ = {t, "derivative of state x[" + std::to_string(bad) + "]",
                dx[bad]};
  sawNonFinite_ = true;
  return Evaluation::NotFinite;
}

Evaluation Simulation::zeroCrossings(double t, const double* x, double* zc) {
  try {
    loadMinorStep(t, x);
    block_.zeroCrossings();
  } catch (const RunError& error) {
    blockError_ = error.what();
    return Evaluation::Stop;
  }
  const int n = block_.zeroCrossingCount();
  std::copy(block_.zeroCrossingSignals(), block_.zeroCrossingSignals() + n,
            zc);
  const int bad = firstNonFinite(zc, n);
  if (bad < 0) return Evaluation::Ok;
  nonFinite_ = {t, "zero-crossing signal " + std::to_string(bad), zc[bad]};
  sawNonFinite_ = true;
  return Evaluation::Stop;
}

void Simulation::checkOutputs(double t) {
  block_.copyOutputs(outputs_.data());
  const int bad =
      firstNonFinite(outputs_.data(), static_cast<int>(outputs_.size()));
  if (bad < 0) return;
  const auto index = static_cast<std::size_t>(bad);
  const std::string name = index < columns_.size()
                               ? "output " + columns_[index].name
                               : "output " + std::to_string(bad);
  throw RunError(describe({t, name, outputs_[index]}, library_));
}

void Simulation::recordRow(double t) { rows_.addRow(t, outputs_.data()); }

bool Simulation::onGrid(double t) const {
  if (settings_.outputInterval <= 0.0) return true;
  const double grid = static_cast<double>(nextGridRow_) * settings_.outputInterval;
  return std::fabs(grid - t) <= 1e-9 * settings_.outputInterval;
}

bool Simulation::majorStep(double t) {
  statesBefore_.assign(block_.states(), block_.states() + block_.stateCount());
  block_.setTime(t);
  block_.setInput(input_.valueAt(t));
  block_.outputs(true);
  checkOutputs(t);
  const bool stopRow = t >= settings_.stopTime;
  if (onGrid(t)) {
    recordRow(settings_.outputInterval > 0.0
                  ? static_cast<double>(nextGridRow_) * settings_.outputInterval
                  : t);
    ++nextGridRow_;
  } else if (stopRow) {
    recordRow(t);
  }
  block_.update();
  const bool reset = block_.takeResetRequest();
  // Compared as bytes: a clamp that writes the same value changes nothing.
  const bool changed =
      reset || std::memcmp(statesBefore_.data(), block_.states(),
                           statesBefore_.size() * sizeof(double)) != 0;
  if (changed) ++modeChanges_;
  return changed;
}

// Rows of the output grid that fall inside the last step, before its end:
// the solver's dense output, with the outputs of a minor step.
void Simulation::recordGridRowsBefore(double t, Integrator& integrator) {
  if (settings_.outputInterval <= 0.0) return;
  gridState_.resize(static_cast<std::size_t>(block_.stateCount()));
  for (;;) {
    const double grid =
        static_cast<double>(nextGridRow_) * settings_.outputInterval;
    if (grid >= t || onGrid(t)) return;
    integrator.interpolate(grid, gridState_.data());
    loadMinorStep(grid, gridState_.data());
    checkOutputs(grid);
    recordRow(grid);
    ++nextGridRow_;
  }
}

void Simulation::integrate() {
  double t = 0.0;
  majorStep(t);
  const auto integrator = makeIntegrator(settings_.solver, *this,
                                         settings_.solverSettings, t,
                                         block_.states());
  while (t < settings_.stopTime) {
    sawNonFinite_ = false;
    const StepOutcome outcome = integrator->step(events_[nextEvent_]);
    if (outcome.end == StepEnd::Failed) {
      if (!blockError_.empty()) throw RunError(blockError_);
      if (sawNonFinite_) throw RunError(describe(nonFinite_, library_));
      throw RunError("the solver " + settings_.solver + " failed at t = " +
                     formatNumber(outcome.t) + ": " + outcome.failure);
    }
    const double event = events_[nextEvent_];
    const bool atEvent =
        outcome.end == StepEnd::Event || liesOnEvent(outcome.t, event);
    t = atEvent ? event : outcome.t;
    recordGridRowsBefore(t, *integrator);
    std::copy(integrator->state(), integrator->state() + block_.stateCount(),
              block_.states());
    if (atEvent) ++nextEvent_;
    const bool changed = majorStep(t);
    if (outcome.end == StepEnd::Crossing)
      result_.statistics.zeroCrossings += outcome.crossings;
    if (t < settings_.stopTime && (atEvent || changed)) {
      integrator->restart(t, block_.states());
      ++result_.statistics.resets;
    }
    result_.statistics.steps = integrator->steps();
  }
}

RunResult Simulation::run() {
  const auto started = std::chrono::steady_clock::now();
  try {
    block_.setTime(0.0);
    block_.initializeSampleTimes();
    block_.requireServedSampleTimes();
    block_.start();
    block_.initializeConditions();
  } catch (...) {
    try {
      block_.terminate();
    } catch (const RunError&) {
      // The start's own error is the one the user needs to see.
    }
    throw;
  }
  try {
    integrate();
  } catch (const RunError& error) {
    result_.stopMessage = error.what();
  }
  try {
    block_.terminate();
  } catch (const RunError& error) {
    if (result_.stopMessage.empty()) result_.stopMessage = error.what();
  }
  result_.statistics.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
          .count();
  return std::move(result_);
}

}  // namespace

RunResult simulate(Block& block, const std::string& libraryName,
                   const InputSignal& input,
                   const std::vector<OutputColumn>& columns,
                   const RunSettings& settings, RowSink& rows) {
  Simulation simulation(block, libraryName, input, columns, settings, rows);
  return simulation.run();
}

RunResult simulate(Block& block, const std::string& libraryName,
                   const InputSignal& input,
                   const std::vector<OutputColumn>& columns,
                   const RunSettings& settings) {
  TableSink rows(columns);
  RunResult result = simulate(block, libraryName, input, columns, settings, rows);
  result.table = rows.takeTable();
  return result;
}

}  // namespace rigsim
