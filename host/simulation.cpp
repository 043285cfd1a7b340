#include "host/simulation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "host/errors.h"
#include "host/format.h"

namespace rigsim {
namespace {

// How close the end of a step must come to a time event to lie on it: the
// rounding of the time, with the slack the solvers' root finders allow.  A
// crossing located there is the event too (the valve reaching full opening
// at the very time its rate command changes): one major step that sees the
// new input, after which the solver starts from the event.
double timeRounding(double t) {
  constexpr double kSlack = 256.0 * std::numeric_limits<double>::epsilon();
  return kSlack * std::max(std::fabs(t), 1.0);
}
bool liesOnEvent(double t, double event) {
  return event - t <= timeRounding(event);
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

// Copies `count` values and tells whether all of them are finite, in one
// pass without a branch per value: x - x is zero for a finite x and NaN for
// an infinite or NaN one, so the differences add up to zero exactly when
// every value is finite.
bool copyAllFinite(const double* from, int count, double* to) {
  double sum0 = 0.0, sum1 = 0.0;
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    const double a = from[i], b = from[i + 1];
    to[i] = a;
    to[i + 1] = b;
    sum0 += a - a;
    sum1 += b - b;
  }
  if (i < count) {
    const double a = from[i];
    to[i] = a;
    sum0 += a - a;
  }
  return sum0 + sum1 == 0.0;
}

// True when one of the `count` bytes is not zero; read a word at a time,
// the last word overlapping the one before it.
bool anyNonZero(const std::uint8_t* bytes, int count) {
  if (count >= 8) {
    std::uint64_t any = 0, word = 0;
    for (int i = 0; i + 8 <= count; i += 8) {
      std::memcpy(&word, bytes + i, sizeof word);
      any |= word;
    }
    std::memcpy(&word, bytes + count - 8, sizeof word);
    return (any | word) != 0;
  }
  if (count >= 4) {
    std::uint32_t first = 0, last = 0;
    std::memcpy(&first, bytes, sizeof first);
    std::memcpy(&last, bytes + count - 4, sizeof last);
    return (first | last) != 0;
  }
  unsigned any = 0;
  for (int i = 0; i < count; ++i) any |= bytes[i];
  return any != 0;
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
        lastBeforeEvent_(lastTimesBefore(events_)),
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
  static std::vector<double> lastTimesBefore(const std::vector<double>& events);
  void loadMinorStep(double t, const double* x);
  // The rare ends of an evaluation, kept out of its path: derivatives with
  // held states, and a derivative that is not finite.
  [[gnu::noinline]] Evaluation heldDerivatives(double t, double* dx);
  [[gnu::noinline, gnu::cold]] Evaluation nonFiniteDerivative(
      double t, const double* dx);
  // What the block did in a major step that may call for a restart.
  struct MajorStepChanges {
    bool resetRequested = false;
    bool stateChanged = false;
  };
  // Outputs (major, with hits) and update at `t`.
  MajorStepChanges majorStep(double t);
  bool restartPays(double t, const MajorStepChanges& changes, bool atEvent,
                   bool jumpMeasurable, Integrator& integrator);
  std::string evaluationFailure() const;
  void checkProgress(double before, double after);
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
  const std::vector<double> lastBeforeEvent_;
  std::size_t nextEvent_ = 0;
  std::size_t nextGridRow_ = 0;
  std::vector<double> outputs_;
  std::vector<double> gridState_;
  std::vector<double> statesBefore_;
  long modeChanges_ = 0;
  // The right-hand side and the zero-crossing signals at a located
  // crossing, before and after the major step there, for judging what a
  // reset request stands for.
  std::vector<double> slopeBefore_, slopeAfter_;
  std::vector<double> signalsBefore_, signalsAfter_;
  int stalledSteps_ = 0;
  // The last value that was not finite in the steps stalled so far.
  std::optional<NonFinite> stalledOnNonFinite_;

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
  return input_.valueAt(std::min(t, lastBeforeEvent_[nextEvent_]));
}

// The last time before each event, for the input of the minor steps.
std::vector<double> Simulation::lastTimesBefore(
    const std::vector<double>& events) {
  std::vector<double> before;
  for (double event : events)
    before.push_back(
        std::nextafter(event, -std::numeric_limits<double>::infinity()));
  return before;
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
  const int n = block_.stateCount();
  // A disabled state is held: the solver must not move it.  Blocks rarely
  // disable one, so the flags are looked through a word at a time first.
  if (anyNonZero(block_.disabledFlags(), n)) return heldDerivatives(t, dx);
  if (copyAllFinite(block_.derivativeValues(), n, dx)) return Evaluation::Ok;
  return nonFiniteDerivative(t, dx);
}

Evaluation Simulation::heldDerivatives(double t, double* dx) {
  const double* values = block_.derivativeValues();
  const std::uint8_t* disabled = block_.disabledFlags();
  const int n = block_.stateCount();
  for (int i = 0; i < n; ++i) dx[i] = disabled[i] != 0 ? 0.0 : values[i];
  if (copyAllFinite(dx, n, dx)) return Evaluation::Ok;
  return nonFiniteDerivative(t, dx);
}

Evaluation Simulation::nonFiniteDerivative(double t, const double* dx) {
  const int bad = firstNonFinite(dx, block_.stateCount());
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

Simulation::MajorStepChanges Simulation::majorStep(double t) {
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
  MajorStepChanges changes;
  changes.resetRequested = block_.takeResetRequest();
  // Compared as bytes: a clamp that writes the same value changes nothing.
  changes.stateChanged =
      std::memcmp(statesBefore_.data(), block_.states(),
                  statesBefore_.size() * sizeof(double)) != 0;
  if (changes.resetRequested || changes.stateChanged) ++modeChanges_;
  return changes;
}

// A restart costs a multistep method its history and a matrix setup, so
// the solver starts afresh only where going on would be wrong: at a time
// event, where the block moved a state, or where a reset request stands
// for a jump of the right-hand side that the error test can see.  A held
// sign that flips at a crossing of a signed square (a flow ringing about
// zero ahead of a pressure wave) jumps nothing: the square is zero there.
// The jump is measured only at a located crossing, where the right-hand
// side before the major step is known; a request without one, or from a
// method that cannot measure, is honoured.
bool Simulation::restartPays(double t, const MajorStepChanges& changes,
                             bool atEvent, bool jumpMeasurable,
                             Integrator& integrator) {
  if (!changes.resetRequested) return atEvent || changes.stateChanged;
  if (!atEvent && !changes.stateChanged && jumpMeasurable) {
    slopeAfter_.resize(slopeBefore_.size());
    signalsAfter_.resize(signalsBefore_.size());
    if (derivatives(t, block_.states(), slopeAfter_.data()) != Evaluation::Ok ||
        zeroCrossings(t, block_.states(), signalsAfter_.data()) !=
            Evaluation::Ok)
      throw RunError(evaluationFailure());
    // A signal the block now computes differently (a limit's signal that
    // turns from the command to the distance from the limit) leaves the
    // root finder's picture of it stale.
    if (signalsAfter_ != signalsBefore_) {
      ++result_.statistics.resetRequestsHonoured;
      return true;
    }
    const std::optional<double> jump =
        integrator.visibleJump(slopeBefore_.data(), slopeAfter_.data());
    if (jump && *jump < 1.0) {
      ++result_.statistics.resetRequestsSkipped;
      return false;
    }
  }
  ++result_.statistics.resetRequestsHonoured;
  return true;
}

// What went wrong in the evaluation that failed last.
std::string Simulation::evaluationFailure() const {
  return blockError_.empty() ? describe(nonFinite_, library_) : blockError_;
}

// A solver that keeps returning steps within rounding of the same time
// would never reach the stop: end the run there instead of hanging.  It
// creeps like that towards a point where the model stops being defined
// (a head driven below zero under a square root); the value that was not
// finite on the way says why.
void Simulation::checkProgress(double before, double after) {
  constexpr int kStalledStepsAllowed = 50;
  if (after - before > timeRounding(before)) {
    stalledSteps_ = 0;
    stalledOnNonFinite_.reset();
    return;
  }
  if (sawNonFinite_) stalledOnNonFinite_ = nonFinite_;
  if (++stalledSteps_ < kStalledStepsAllowed) return;
  const std::string stalled =
      "the solver " + std::string(settings_.solver->name) + " no longer advances time at t = " +
      formatNumber(after) + " (" + std::to_string(stalledSteps_) +
      " steps within rounding of it)";
  if (stalledOnNonFinite_)
    throw RunError(describe(*stalledOnNonFinite_, library_) + "; " + stalled);
  throw RunError(stalled);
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
  const auto integrator = makeIntegrator(*settings_.solver, *this,
                                         settings_.solverSettings, t,
                                         block_.states());
  while (t < settings_.stopTime) {
    sawNonFinite_ = false;
    const StepOutcome outcome = integrator->step(events_[nextEvent_]);
    if (outcome.end == StepEnd::Failed) {
      if (!blockError_.empty() || sawNonFinite_)
        throw RunError(evaluationFailure());
      throw RunError("the solver " + std::string(settings_.solver->name) +
                     " failed at t = " +
                     formatNumber(outcome.t) + ": " + outcome.failure);
    }
    const double event = events_[nextEvent_];
    const bool atEvent =
        outcome.end == StepEnd::Event || liesOnEvent(outcome.t, event);
    const double previous = t;
    t = atEvent ? event : outcome.t;
    checkProgress(previous, t);
    recordGridRowsBefore(t, *integrator);
    std::copy(integrator->state(), integrator->state() + block_.stateCount(),
              block_.states());
    const bool crossing = outcome.end == StepEnd::Crossing;
    if (crossing) result_.statistics.zeroCrossings += outcome.crossings;
    const bool jumpMeasurable = crossing && !atEvent;
    if (jumpMeasurable) {
      slopeBefore_.resize(static_cast<std::size_t>(block_.stateCount()));
      signalsBefore_.resize(
          static_cast<std::size_t>(block_.zeroCrossingCount()));
      if (derivatives(t, block_.states(), slopeBefore_.data()) !=
              Evaluation::Ok ||
          zeroCrossings(t, block_.states(), signalsBefore_.data()) !=
              Evaluation::Ok)
        throw RunError(evaluationFailure());
    }
    if (atEvent) ++nextEvent_;
    const MajorStepChanges changes = majorStep(t);
    // Many crossings in a row within rounding of the time are a signal
    // flipping on the rounding of the solver's interpolant: a fresh start
    // takes a real step past them.
    constexpr int kCrowdedCrossings = 10;
    const bool crossingsCrowd =
        crossing && stalledSteps_ >= kCrowdedCrossings;
    if (t < settings_.stopTime &&
        (restartPays(t, changes, atEvent, jumpMeasurable, *integrator) ||
         outcome.crossedOntoZero || crossingsCrowd)) {
      integrator->restart(t, block_.states());
      ++result_.statistics.resets;
    }
    result_.statistics.steps = integrator->steps();
    result_.statistics.solverSwitches = integrator->switches();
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
