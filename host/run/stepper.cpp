#include "host/run/stepper.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "host/base/errors.h"
#include "host/base/format.h"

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

}  // namespace

Stepper::Stepper(Block& block, const std::string& libraryName,
                 const InputSignal& input, const RunSettings& settings,
                 Recorder& recorder, RunStatistics& statistics)
    : block_(block),
      library_(libraryName),
      input_(input),
      settings_(settings),
      recorder_(recorder),
      statistics_(statistics),
      events_(timeEvents()),
      lastBeforeEvent_(lastTimesBefore(events_)),
      outputs_(static_cast<std::size_t>(block.outputElementCount())) {}

std::vector<double> Stepper::timeEvents() const {
  std::vector<double> events;
  const double start = startTime(settings_);
  for (double t : input_.breakpoints())
    if (t > start && t < settings_.stopTime) events.push_back(t);
  for (double t : block_.timeEvents(settings_.stopTime))
    if (t > start && t < settings_.stopTime) events.push_back(t);
  std::sort(events.begin(), events.end());
  events.erase(std::unique(events.begin(), events.end()), events.end());
  events.push_back(settings_.stopTime);
  return events;
}

// The last time before each event, for the input of the minor steps.
std::vector<double> Stepper::lastTimesBefore(
    const std::vector<double>& events) {
  std::vector<double> before;
  for (double event : events)
    before.push_back(
        std::nextafter(event, -std::numeric_limits<double>::infinity()));
  return before;
}

// Between two time events the solver sees the input (and a model's
// sources) as it is before the coming event, also at the event itself: a
// step that ends on a jump of the input must not see the value after the
// jump.  The major step at the event then reads the new value.
double Stepper::sourceTimeForMinorStep(double t) const {
  return std::min(t, lastBeforeEvent_[nextEvent_]);
}

void Stepper::setMinorStep(double t, const double* x) {
  const double sourceTime = sourceTimeForMinorStep(t);
  block_.setTime(t);
  block_.setSourceTime(sourceTime);
  block_.setInput(input_.valueAt(sourceTime));
  std::copy(x, x + block_.stateCount(), block_.states());
}

void Stepper::loadMinorStep(double t, const double* x) {
  setMinorStep(t, x);
  block_.outputs(false);
}

bool Stepper::callAtMinorStep(double t, const double* x, MinorStepCall call) {
  try {
    setMinorStep(t, x);
    block_.outputsThen(call);
  } catch (const RunError& error) {
    blockError_ = error.what();
    return false;
  }
  return true;
}

const double* Stepper::outputs() {
  block_.copyOutputs(outputs_.data());
  return outputs_.data();
}

Evaluation Stepper::derivatives(double t, const double* x, double* dx) {
  if (!callAtMinorStep(t, x, MinorStepCall::Derivatives)) return Evaluation::Stop;
  ++statistics_.derivativeEvaluations;
  const int n = block_.stateCount();
  // A disabled state is held: the solver must not move it.  Blocks rarely
  // disable one, so the flags are looked through a word at a time first.
  if (anyNonZero(block_.disabledFlags(), n)) return heldDerivatives(t, dx);
  if (copyAllFinite(block_.derivativeValues(), n, dx)) return Evaluation::Ok;
  return nonFiniteDerivative(t, dx);
}

Evaluation Stepper::heldDerivatives(double t, double* dx) {
  const double* values = block_.derivativeValues();
  const std::uint8_t* disabled = block_.disabledFlags();
  const int n = block_.stateCount();
  // Held and checked in one pass, as copyAllFinite checks.
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double value = disabled[i] != 0 ? 0.0 : values[i];
    dx[i] = value;
    sum += value - value;
  }
  if (sum == 0.0) return Evaluation::Ok;
  return nonFiniteDerivative(t, dx);
}

Evaluation Stepper::nonFiniteDerivative(double t, const double* dx) {
  const int bad = firstNonFinite(dx, block_.stateCount());
  nonFinite_ = {t, "derivative of state " + block_.stateLabel(bad), dx[bad]};
  sawNonFinite_ = true;
  return Evaluation::NotFinite;
}

Evaluation Stepper::zeroCrossings(double t, const double* x, double* zc) {
  if (!callAtMinorStep(t, x, MinorStepCall::ZeroCrossings)) return Evaluation::Stop;
  const int n = block_.zeroCrossingCount();
  if (copyAllFinite(block_.zeroCrossingSignals(), n, zc)) return Evaluation::Ok;
  const int bad = firstNonFinite(zc, n);
  nonFinite_ = {t, "zero-crossing signal " + std::to_string(bad), zc[bad]};
  sawNonFinite_ = true;
  return Evaluation::Stop;
}

Stepper::MajorStepChanges Stepper::majorStep(double t) {
  statesBefore_.assign(block_.states(), block_.states() + block_.stateCount());
  block_.setTime(t);
  block_.setSourceTime(t);
  block_.setInput(input_.valueAt(t));
  block_.outputsThenUpdate([this, t] { recorder_.majorStep(t, outputs()); });
  MajorStepChanges changes;
  changes.resetRequested = block_.takeResetRequest();
  // Compared as bytes: a clamp that writes the same value changes nothing.
  changes.stateChanged =
      std::memcmp(statesBefore_.data(), block_.states(),
                  statesBefore_.size() * sizeof(double)) != 0;
  if (changes.resetRequested || changes.stateChanged) ++modeChanges_;
  return changes;
}

// The right-hand side and the signals before the major step at a located
// crossing may change them, at the end of the step the solver took
// through the crossing: the part of that step past the crossing was
// integrated with them.
void Stepper::keepSlopeBefore(double t, Integrator& integrator) {
  stepEndState_.resize(static_cast<std::size_t>(block_.stateCount()));
  stepEnd_ = std::max(integrator.crossingStepEnd(stepEndState_.data()), t);
  evaluateAtStepEnd(slopeBefore_, signalsBefore_);
}

// The right-hand side and the signals at the end of the solver's step,
// the block's own states kept; a failed evaluation ends the run.
void Stepper::evaluateAtStepEnd(std::vector<double>& slope,
                                std::vector<double>& signals) {
  slope.resize(static_cast<std::size_t>(block_.stateCount()));
  signals.resize(static_cast<std::size_t>(block_.zeroCrossingCount()));
  keptStates_.assign(block_.states(), block_.states() + block_.stateCount());
  if (derivatives(stepEnd_, stepEndState_.data(), slope.data()) !=
          Evaluation::Ok ||
      zeroCrossings(stepEnd_, stepEndState_.data(), signals.data()) !=
          Evaluation::Ok)
    throw RunError(evaluationFailure());
  std::copy(keptStates_.begin(), keptStates_.end(), block_.states());
}

// A restart costs a multistep method its history and a matrix setup, so
// the solver starts afresh only where going on would be wrong: at a time
// event, where the block moved a state, or where a reset request stands
// for a jump of the right-hand side that the solver cannot leave alone.
// Two things make a jump matter: the error test of the next step sees it,
// or the solver's step ran past the crossing with the right-hand side from
// before it, and that part of the step is off by the jump over its length.
// Both are measured at the end of the solver's step, where the jump has
// grown as large as it gets over the part that went wrong.  (A one-step
// method that took the step again up to the crossing has no such part,
// but it learns from the verdict whether the crossings of that signal
// need taking again: see ordinaryStep in sundials_integrators.cpp.)
// A held sign that flips at a crossing of a signed square (a flow ringing
// about zero ahead of a pressure wave) jumps by the square, which is
// small near the crossing; a ball's drag that turns with its velocity at
// the apex grows as the square of the time since.  The jump is measured
// only at a located crossing, where the right-hand side before the major
// step is known; a request without one, or from a method that cannot
// measure, is honoured.
bool Stepper::restartPays(double t, const MajorStepChanges& changes,
                          bool atEvent, bool jumpMeasurable,
                          Integrator& integrator) {
  if (!changes.resetRequested) return atEvent || changes.stateChanged;
  if (!atEvent && !changes.stateChanged && jumpMeasurable) {
    evaluateAtStepEnd(slopeAfter_, signalsAfter_);
    // A signal the block now computes differently (a limit's signal that
    // turns from the command to the distance from the limit) leaves the
    // root finder's picture of it stale.
    if (signalsAfter_ != signalsBefore_) {
      ++statistics_.resetRequestsHonoured;
      return true;
    }
    // The jump over the next step; the part of the step past the crossing
    // scales it by its own length instead where that is longer.
    const std::optional<double> jump =
        integrator.visibleJump(slopeBefore_.data(), slopeAfter_.data());
    const double next = integrator.stepSize();
    const double stale = stepEnd_ - t;
    if (jump && next > 0.0 && *jump * std::max(1.0, stale / next) < 1.0) {
      ++statistics_.resetRequestsSkipped;
      return false;
    }
  }
  ++statistics_.resetRequestsHonoured;
  return true;
}

// What went wrong in the evaluation that failed last.
std::string Stepper::evaluationFailure() const {
  return blockError_.empty() ? describe(nonFinite_, library_) : blockError_;
}

// A solver that keeps returning steps within rounding of the same time
// would never reach the stop: end the run there instead of hanging.  It
// creeps like that towards a point where the model stops being defined
// (a head driven below zero under a square root); the value that was not
// finite on the way says why.  Rounding here is relative to the time
// itself, without the floor of timeRounding: early in a run a fast
// transient takes steps far shorter than the rounding of 1 and still
// advances (the test set's air pollution chemistry, whose fastest species
// lives 2e-12 time units, takes steps of 1e-17 and less at first at a
// tolerance of 1e-12).
void Stepper::checkProgress(double before, double after) {
  constexpr int kStalledStepsAllowed = 50;
  constexpr double kStallSlack =
      256.0 * std::numeric_limits<double>::epsilon();
  if (after - before > kStallSlack * std::fabs(before)) {
    stalledSteps_ = 0;
    stalledOnNonFinite_.reset();
    return;
  }
  if (sawNonFinite_) stalledOnNonFinite_ = nonFinite_;
  if (++stalledSteps_ < kStalledStepsAllowed) return;
  const std::string stalled =
      "the solver " + std::string(settings_.solver->name) +
      " no longer advances time at t = " + formatNumber(after) + " (" +
      std::to_string(stalledSteps_) + " steps within rounding of it)";
  if (stalledOnNonFinite_)
    throw RunError(describe(*stalledOnNonFinite_, library_) + "; " + stalled);
  throw RunError(stalled);
}

// Rows of the output grid that fall inside the last step, before its end:
// the solver's dense output, with the outputs of a minor step.
void Stepper::recordGridRowsBefore(double t, Integrator& integrator) {
  gridState_.resize(static_cast<std::size_t>(block_.stateCount()));
  while (const std::optional<double> grid = recorder_.gridTimeBefore(t)) {
    integrator.interpolate(*grid, gridState_.data());
    loadMinorStep(*grid, gridState_.data());
    recorder_.gridRow(*grid, outputs());
  }
}

namespace {
// The wall time between two reports of progress.
std::chrono::steady_clock::duration progressInterval() {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(kProgressIntervalSeconds));
}
}  // namespace

void Stepper::reportProgress(double t, long steps) {
  const auto now = std::chrono::steady_clock::now();
  if (now < progressDue_) return;
  progressDue_ = now + progressInterval();
  settings_.onProgress(RunProgress{
      t, settings_.stopTime, steps,
      std::chrono::duration<double>(now - started_).count()});
}

void Stepper::run() {
  double t = startTime(settings_);
  time_ = t;
  // A run shorter than the interval reports nothing.
  started_ = std::chrono::steady_clock::now();
  progressDue_ = started_ + progressInterval();
  majorStep(t);
  SolverSettings solverSettings = settings_.solverSettings;
  if (settings_.initial) solverSettings.initialStep = settings_.initial->solverStep;
  const auto integrator = makeIntegrator(*settings_.solver, *this,
                                         solverSettings, t, block_.states());
  while (t < settings_.stopTime) {
    if (settings_.shouldStop && settings_.shouldStop())
      throw RunCancelled("the run was asked to stop at t = " + formatNumber(t));
    sawNonFinite_ = false;
    const StepOutcome outcome = integrator->step(events_[nextEvent_]);
    if (outcome.end == StepEnd::Failed) {
      if (!blockError_.empty() || sawNonFinite_)
        throw RunError(evaluationFailure());
      throw RunError("the solver " + std::string(settings_.solver->name) +
                     " failed at t = " + formatNumber(outcome.t) + ": " +
                     outcome.failure);
    }
    const double event = events_[nextEvent_];
    const bool atEvent =
        outcome.end == StepEnd::Event || liesOnEvent(outcome.t, event);
    const double previous = t;
    t = atEvent ? event : outcome.t;
    checkProgress(previous, t);
    time_ = t;
    recordGridRowsBefore(t, *integrator);
    std::copy(integrator->state(), integrator->state() + block_.stateCount(),
              block_.states());
    const bool crossing = outcome.end == StepEnd::Crossing;
    if (crossing) statistics_.zeroCrossings += outcome.crossings;
    const bool jumpMeasurable = crossing && !atEvent;
    if (jumpMeasurable) keepSlopeBefore(t, *integrator);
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
      ++statistics_.resets;
    }
    statistics_.steps = integrator->steps();
    statistics_.solverSwitches = integrator->switches();
    lastStep_ = integrator->lastStep();
    if (settings_.onProgress) reportProgress(t, statistics_.steps);
  }
}

}  // namespace rigsim
