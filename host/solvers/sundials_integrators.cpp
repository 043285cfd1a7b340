// The variable-step solvers: CVODE (BDF, Adams) and ARKODE's explicit
// Runge-Kutta methods, each with root finding on the zero-crossing signals.
// Both run through one solver shape (restart, one step, dense output, the
// error weights); a table of each package's calls is all that differs,
// besides what each package needs made before its first step.
#include <arkode/arkode_erkstep.h>
#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/solvers/fast_serial_vector.h"
#include "host/solvers/jacobian.h"
#include "host/solvers/solver_methods.h"
#include "host/solvers/state_origin.h"
#include "host/solvers/sundials_handles.h"

namespace rigsim {
namespace {

// Every vector these solvers see is serial (newFastSerialVector and the
// package's clones of it): its elements are read straight from its
// content, without the package's call through the operations table.
double* data(N_Vector v) { return NV_DATA_S(v); }

// The smallest magnitude of a zero-crossing signal the root finder sees:
// the product of two such values is still a normal double.
constexpr double kTinySignal = 1e-150;

constexpr double kRoundoff = std::numeric_limits<double>::epsilon();
// How many units in the last place of a state its error test may ask for
// at the finest.
constexpr double kResolvableUlps = 64.0;
// The root finders' own resolution of a crossing's time, in units of the
// rounding of the time and the step.
constexpr double kRootNudge = 100.0;
// How many failed error tests a step may take before the solver gives up.
// A restart hands over the step the solver had (see restart()), and after
// a jump of the right-hand side that step can be many decades too long for
// the first-order start: a falling ball's position is a quadratic, which
// Adams integrates exactly in steps of seconds, yet the first step after
// the bounce must be microseconds.  After its first few failures a step
// shrinks tenfold per failure, so the packages' default of 7 caps the
// shrink near 1e6; 20 lets any step shrink to the rounding of the time.
// A step that fails for another reason fails a few more times first.
constexpr int kMaxErrorTestFailures = 20;
// How many steps an explicit method goes between two probes of the
// rounding of its states with an origin (probeOwnRounding): the
// derivative's response to a state changes with the block's modes, slowly
// against the steps.
constexpr int kNoiseProbeInterval = 50;

int countRoots(const std::vector<int>& found) {
  return static_cast<int>(
      std::count_if(found.begin(), found.end(), [](int r) { return r != 0; }));
}

// One SUNDIALS function and its name, for the message when it fails.
template <typename Function>
struct Call {
  Function function;
  const char* name;
};
#define RIG_SUNDIALS_CALL(function) \
  { &function, #function }

using RootFn = int (*)(realtype, N_Vector, realtype*, void*);
using WeightFn = int (*)(N_Vector, N_Vector, void*);
using MessageFn = void (*)(int, const char*, const char*, char*, void*);

// The calls of one package that the shared solver shape makes, and the
// flags its stepping call returns.
struct Package {
  Call<int (*)(void*, MessageFn, void*)> setErrHandlerFn;
  Call<int (*)(void*, void*)> setUserData;
  Call<int (*)(void*, WeightFn)> wfTolerances;
  Call<int (*)(void*, realtype)> setMaxStep;
  Call<int (*)(void*, int)> setMaxErrTestFails;
  Call<int (*)(void*, int, RootFn)> rootInit;
  Call<int (*)(void*)> setNoInactiveRootWarn;
  Call<int (*)(void*, realtype)> setInitStep;
  Call<int (*)(void*, realtype, N_Vector)> reInit;
  // Moves a one-step method back to a time and state it passed, keeping its
  // step size and error history; empty for a multistep method, which
  // cannot go back.
  Call<int (*)(void*, realtype, N_Vector)> reset;
  Call<int (*)(void*, realtype)> setStopTime;
  int (*evolve)(void*, realtype, N_Vector, realtype*, int);
  char* (*returnFlagName)(long);
  Call<int (*)(void*, int*)> getRootInfo;
  Call<int (*)(void*, realtype, int, N_Vector)> getDky;
  Call<int (*)(void*, long*)> getNumSteps;
  Call<int (*)(void*, realtype*)> getLastStep;
  Call<int (*)(void*, realtype*)> getCurrentStep;
  Call<int (*)(void*, realtype*)> getCurrentTime;
  Call<int (*)(void*, N_Vector)> getErrWeights;
  void (*release)(void**);
  int oneStep, success, stopTimeReached, rootFound;
};

// A SUNDIALS integrator over one block: the context, the state vector (a
// state far from zero that moves little as its deviation from an origin:
// state_origin.h), a scratch vector for dense output, the package's memory
// and, for an implicit method, its linear algebra; the last message the
// solver wanted to print (kept for the user instead).
class SundialsSolver final : public Integrator {
 public:
  SundialsSolver(const Package& package, OdeSystem& system,
                 const SolverSettings& settings, double t0, const double* x0)
      : package_(package),
        system_(system),
        relativeTolerance_(settings.relativeTolerance),
        absoluteTolerance_(settings.absoluteTolerance),
        noise_(static_cast<std::size_t>(system.stateCount()), 0.0),
        decayTime_(noise_.size(), std::numeric_limits<double>::infinity()),
        origins_(noise_.size()),
        context_(makeContext()),
        lastOutcomeTime_(t0) {
    const auto n = static_cast<sunindextype>(system.stateCount());
    // The packages clone every vector they need from y_, kernels and all.
    y_.reset(check(newFastSerialVector(n, context_.get()), "N_VNew_Serial"));
    scratch_.reset(
        check(newFastSerialVector(n, context_.get()), "N_VNew_Serial"));
    absolute_.reset(
        check(newFastSerialVector(n, context_.get()), "N_VNew_Serial"));
    origins_.startAt(x0, data(y_.get()));
    state_.resize(static_cast<std::size_t>(n));
    rootsFound_.assign(static_cast<std::size_t>(system.zeroCrossingCount()), 0);
    quiet_.assign(rootsFound_.size(), false);
    side_.assign(rootsFound_.size(), 0.0);
    evaluatedState_.resize(static_cast<std::size_t>(n));
    firstStepEndState_.resize(static_cast<std::size_t>(n));
  }

  SUNContext context() const { return context_.get(); }
  N_Vector y() const { return y_.get(); }
  void* memory() const { return memory_.get(); }

  // Takes the package's memory, made for y(), and keeps its messages.
  void adopt(void* memory) {
    memory_.reset(memory);
    call(package_.setErrHandlerFn, &keepMessage, this);
  }

  // What every solver is told before its first step.
  void configure(const SolverSettings& settings) {
    call(package_.setUserData, this);
    call(package_.wfTolerances, &errorWeights);
    call(package_.setMaxErrTestFails, kMaxErrorTestFailures);
    if (settings.maxStep > 0.0) call(package_.setMaxStep, settings.maxStep);
    if (settings.initialStep > 0.0)
      call(package_.setInitStep, settings.initialStep);
  }

  // Newton's linear algebra for the pattern probed at (t0, x0), and the
  // Jacobian differenced to fit it.
  void attachJacobian(double t0, const double* x0, LinearAlgebraChoice choice) {
    jacobian_ = std::make_unique<JacobianSolver>(system_, t0, x0, y_.get(),
                                                 choice, context_.get());
    check(CVodeSetLinearSolver(memory(), jacobian_->linearSolver(),
                               jacobian_->matrix()),
          "CVodeSetLinearSolver");
    check(CVodeSetJacFn(memory(), &jacobian), "CVodeSetJacFn");
    weights_.reset(check(N_VClone(y_.get()), "N_VClone"));
    increments_.resize(noise_.size());
  }

  void watchRoots() {
    if (rootsFound_.empty()) return;
    call(package_.rootInit, system_.zeroCrossingCount(), &rootSignals);
    // A signal that sits on zero (a held limit) is expected; the solver
    // watches it again once it leaves zero.
    call(package_.setNoInactiveRootWarn);
  }

  void restart(double t, const double* x) override {
    learnFromCrossing(false);
    stepsBeforeRestart_ = steps();
    lastOutcomeTime_ = t;
    origins_.startAt(x, data(y_.get()));
    if (jacobian_ == nullptr) {
      std::fill(noise_.begin(), noise_.end(), 0.0);
      std::fill(decayTime_.begin(), decayTime_.end(),
                std::numeric_limits<double>::infinity());
    }
    // A restart keeps the step size and the Jacobian the solver had: the
    // block's reset marks a jump in the right-hand side, not a change of
    // its time scales, and a block whose held signs flip often (a flow
    // ringing about zero) would otherwise pay a cold start every time.
    const double lastStep = stepHeld();
    if (lastStep != 0.0) call(package_.setInitStep, lastStep);
    call(package_.reInit, t, y_.get());
    retakingTo_.reset();
    resumeStep_.reset();
    crossingAhead_ = false;
    // The solver's picture of the signals starts afresh from their values
    // here; a major step may have changed what a signal stands for.
    std::fill(side_.begin(), side_.end(), 0.0);
    reuseJacobian_ = jacobian_ != nullptr && jacobian_->haveJacobian();
  }

  StepOutcome step(double timeEvent) override {
    lastMessage_.clear();
    callbackFailure_.clear();
    learnFromCrossing(true);
    if (resumeStep_ && !retakingTo_) resume();
    watchOrigins();
    StepOutcome outcome = retakingTo_ ? retake() : ordinaryStep(timeEvent);
    if (outcome.end == StepEnd::Crossing) {
      movePastZero(outcome);
      lastCrossing_ = rootsFound_;
    }
    if (outcome.end != StepEnd::Failed) {
      lastOutcomeTime_ = outcome.t;
      keepSides(outcome.t);
    }
    if (origins_.any()) origins_.absolute(data(y_.get()), state_.data());
    return outcome;
  }

  void interpolate(double t, double* x) override {
    call(package_.getDky, t, 0, scratch_.get());
    origins_.absolute(data(scratch_.get()), x);
  }

  long steps() const override {
    return stepsBeforeRestart_ + get(package_.getNumSteps);
  }

  const double* state() const override {
    return origins_.any() ? state_.data() : data(y_.get());
  }
  double crossingStepEnd(double* x) override {
    if (firstStepEnd_) {
      std::copy(firstStepEndState_.begin(), firstStepEndState_.end(), x);
      return *firstStepEnd_;
    }
    const double end = reachedTime();
    interpolate(end, x);
    return end;
  }
  double stepSize() const override { return std::fabs(nextStep()); }
  double lastStep() const override { return stepHeld(); }

  std::optional<double> visibleJump(const double* before,
                                    const double* after) override {
    const double h = std::fabs(nextStep());
    if (h == 0.0) return std::nullopt;
    call(package_.getErrWeights, scratch_.get());
    const double* w = data(scratch_.get());
    double sum = 0.0;
    for (std::size_t i = 0; i < noise_.size(); ++i) {
      const double scaled = (after[i] - before[i]) * w[i];
      sum += scaled * scaled;
    }
    return h * std::sqrt(sum / static_cast<double>(noise_.size()));
  }

  // The block's derivatives, for the package's create or init call.
  static int rightHandSide(realtype t, N_Vector y, N_Vector dy, void* self) {
    return guarded(self, [&](SundialsSolver& solver) {
      return flagOf(
          solver.system_.derivatives(t, solver.absolute(y), data(dy)));
    });
  }

 private:
  // Every call goes through check(), getters included.
  template <typename... Parameters, typename... Arguments>
  void call(const Call<int (*)(void*, Parameters...)>& c,
            Arguments... arguments) const {
    check(c.function(memory(), arguments...), c.name);
  }
  template <typename T>
  T get(const Call<int (*)(void*, T*)>& getter) const {
    T value{};
    call(getter, &value);
    return value;
  }

  // The step the solver is about to try; 0 before the first.
  double nextStep() const { return get(package_.getCurrentStep); }
  // The time the solver has integrated to, at or past the last outcome.
  double reachedTime() const { return get(package_.getCurrentTime); }

  // The explicit methods' dense output is the cubic through the step's ends
  // and slopes (see makeArkodeExplicit), a degree below what the method's
  // own steps reach: a crossing located on it, and the state there, are off
  // by far more than the tolerance when the steps are long, and the state
  // past the crossing comes from the right-hand side as it was before the
  // major step there.  So the step is taken again from where it began (or
  // from the last outcome, if later) to the located time, with the root
  // finder watching.  Either the method's own solution crosses before that
  // time, and the root finder locates it on the new step's dense output,
  // which matches the step's end in value and slope and so is exact to
  // rounding that close to it; the solver then stands at the crossing.  Or
  // it crosses just after: the step ends there as an ordinary one, and the
  // next step locates the crossing as close to its start, where the dense
  // output is as exact (and is not taken again).  The part of the step
  // taken again that lies past the outcome is dropped, and the solver goes
  // on from there with the step it had before: the short step to the
  // crossing says nothing of the problem's time scales.
  // Taking a step again costs a step, and most crossings of some blocks
  // need none of this: a flow ringing about zero flips a held sign whose
  // jump the solver can leave alone, and the solver might as well go on
  // from the end of its step.  The host judges that from the end of the
  // step first taken (crossingStepEnd) and restarts the solver only where
  // going on would be wrong; a signal whose crossing it did not restart
  // for is not taken again at its next crossing, and one whose crossing it
  // did restart for is, from then on.
  StepOutcome ordinaryStep(double timeEvent) {
    firstStepEnd_.reset();
    StepOutcome outcome = advance(timeEvent);
    const bool nearStart = crossingAhead_;
    crossingAhead_ = false;
    if (outcome.end != StepEnd::Crossing || nearStart ||
        package_.reset.function == nullptr || quietCrossing())
      return outcome;
    const double taken = get(package_.getLastStep);
    const double start =
        std::max(reachedTime() - std::fabs(taken), lastOutcomeTime_);
    if (!(outcome.t > start)) return outcome;
    firstStepEnd_ = reachedTime();
    interpolate(*firstStepEnd_, firstStepEndState_.data());
    resumeStep_ = taken;
    interpolateSolverVector(start);
    call(package_.reset, start, y_.get());
    // A little past the located time, as far as the root finder resolves
    // a crossing: a signal that reaches zero exactly there (a ramp meeting
    // a limit) must still find room to leave zero (see movePastZero).
    const double resolution =
        kRootNudge * kRoundoff * (std::fabs(outcome.t) + std::fabs(taken));
    retakingTo_ = std::min(outcome.t + resolution, timeEvent);
    return retake();
  }

  // One step of the step taken again up to a located crossing.  A step that
  // its error test cut short is a major step on the way.
  StepOutcome retake() {
    StepOutcome outcome = advance(*retakingTo_);
    if (outcome.end == StepEnd::Accepted) return outcome;
    retakingTo_.reset();
    if (outcome.end != StepEnd::Event) return outcome;
    if (crossedAt(outcome.t)) {
      outcome.end = StepEnd::Crossing;
      outcome.crossings = countRoots(rootsFound_);
    } else {
      outcome.end = StepEnd::Accepted;
      crossingAhead_ = true;
    }
    return outcome;
  }

  // Whether a signal found crossing has reached zero or the side it was
  // heading for in state y_ at `t`.  A step that ends on a time stops a
  // hair short of it, so the root finder may not have seen a signal that
  // reaches zero exactly there (a ramp that meets a limit at that time).
  bool crossedAt(double t) {
    signals_.resize(rootsFound_.size());
    if (rootSignals(t, y_.get(), signals_.data(), this) != 0) return false;
    for (std::size_t i = 0; i < rootsFound_.size(); ++i)
      if (rootsFound_[i] != 0 && signals_[i] * rootsFound_[i] >= 0.0)
        return true;
    return false;
  }

  // Whether every signal found crossing went without a restart the last
  // time it crossed.
  bool quietCrossing() const {
    for (std::size_t i = 0; i < rootsFound_.size(); ++i)
      if (rootsFound_[i] != 0 && !quiet_[i]) return false;
    return true;
  }

  // After a crossing: whether the host went on without a restart, for the
  // signals that crossed.
  void learnFromCrossing(bool wentOn) {
    for (std::size_t i = 0; i < lastCrossing_.size(); ++i)
      if (lastCrossing_[i] != 0) quiet_[i] = wentOn;
    lastCrossing_.clear();
  }

  // Goes on from the last outcome of a step taken again, with the step the
  // solver had before.
  void resume() {
    call(package_.reset, lastOutcomeTime_, y_.get());
    call(package_.setInitStep, *resumeStep_);
    resumeStep_.reset();
  }

  // The solver's own vector at `t` between the last two outcomes, into y_.
  void interpolateSolverVector(double t) {
    call(package_.getDky, t, 0, y_.get());
  }

  // The state of the solver's vector `y`: `y` itself while no state has an
  // origin, so that the block sees the very vector the package made.
  double* absolute(N_Vector y) {
    if (!origins_.any()) return data(y);
    origins_.absolute(data(y), data(absolute_.get()));
    return data(absolute_.get());
  }

  // Before a step from the last outcome: lets the origins follow the
  // states' motion (state_origin.h).  Only for the one-step methods, and
  // only where the package stands at that outcome, not past it: the state
  // handed on is then the package's own.  A state whose origin changed has
  // a new solver vector, from which the package goes on as after a step
  // taken again, with its step and error history.  The multistep methods
  // integrate every state whole: a change of origin would cost them their
  // history, BDF damps a ring by itself, and a state held to a fraction
  // of its rounding slowed BDF at the tightest tolerances (the lumped
  // plant with its valve open, at --rtol 1e-12 --atol 1e-13: beyond 100 s
  // where it took 20 s).
  void watchOrigins() {
    if (package_.reset.function == nullptr || retakingTo_ || resumeStep_ ||
        !(reachedTime() == lastOutcomeTime_))
      return;
    const bool rewritten = origins_.observe(data(y_.get()));
    if (rewritten ||
        (origins_.any() && ++stepsSinceProbe_ >= kNoiseProbeInterval))
      probeOwnRounding();
    if (!rewritten) return;
    const double held = stepHeld();
    if (held != 0.0) call(package_.setInitStep, held);
    call(package_.reset, lastOutcomeTime_, y_.get());
  }

  // An explicit method has no Jacobian to tell how far the block's
  // rounding of a state moves its derivative (see errorWeights), and a
  // state with an origin may be asked for less than that rounding: the
  // lumped plant's end-node state while its valve is open, whose
  // derivative moves by 4e6 times its own rounding.  So each such state is
  // moved by a few units in its last place and the block evaluated there
  // and at the state itself, at its adoption and every
  // kNoiseProbeInterval steps after: its derivative's change is the
  // diagonal entry of the Jacobian, its noise that entry times the state's
  // rounding.  Every other state keeps no noise, as before.
  void probeOwnRounding() {
    stepsSinceProbe_ = 0;
    std::fill(noise_.begin(), noise_.end(), 0.0);
    std::fill(decayTime_.begin(), decayTime_.end(),
              std::numeric_limits<double>::infinity());
    if (!origins_.any()) return;
    const double t = lastOutcomeTime_;
    double* x = data(absolute_.get());
    origins_.absolute(data(y_.get()), x);
    double* f0 = data(scratch_.get());
    if (system_.derivatives(t, x, f0) != Evaluation::Ok) return;
    probed_.resize(noise_.size());
    for (std::size_t i = 0; i < noise_.size(); ++i) {
      if (!origins_.hasOrigin(i)) continue;
      const double kept = x[i];
      x[i] = kept + kResolvableUlps * kRoundoff * std::fabs(kept);
      const double moved = x[i] - kept;
      const Evaluation outcome = system_.derivatives(t, x, probed_.data());
      x[i] = kept;
      if (outcome != Evaluation::Ok || moved == 0.0) continue;
      const double diagonal = std::fabs((probed_[i] - f0[i]) / moved);
      noise_[i] = diagonal * kRoundoff * std::fabs(kept);
      if (diagonal > 0.0) decayTime_[i] = 1.0 / diagonal;
    }
  }

  // The step the solver had, before any step taken again up to a crossing.
  double stepHeld() const {
    return resumeStep_ ? *resumeStep_ : get(package_.getLastStep);
  }

  // One step of the package, never past `stopTime`, its flag told as an
  // outcome; y_ holds the state at the outcome's time.
  StepOutcome advance(double stopTime) {
    call(package_.setStopTime, stopTime);
    StepOutcome outcome;
    const int flag = package_.evolve(memory(), stopTime, y_.get(), &outcome.t,
                                     package_.oneStep);
    if (flag == package_.success) {
      outcome.end = StepEnd::Accepted;
    } else if (flag == package_.stopTimeReached) {
      outcome.end = StepEnd::Event;
      outcome.t = stopTime;
    } else if (flag == package_.rootFound) {
      call(package_.getRootInfo, rootsFound_.data());
      outcome.end = StepEnd::Crossing;
      outcome.crossings = countRoots(rootsFound_);
    } else {
      return failure(reachedTime(), package_.returnFlagName(flag));
    }
    return outcome;
  }

  // A callback's failure ends the solver's step with a negative return
  // instead of unwinding through the solver's C frames; the step reports
  // what went wrong.
  template <typename Body>
  static int guarded(void* self, Body body) {
    try {
      return body(*static_cast<SundialsSolver*>(self));
    } catch (const std::exception& error) {
      static_cast<SundialsSolver*>(self)->callbackFailure_ = error.what();
      return -1;
    }
  }

  // The weights of the error test: the tolerances asked for, but never
  // finer than what double precision resolves of a state (a few dozen
  // units in its last place) plus what rounding the states moves it by
  // over the step.  Without that floor a tight tolerance asks for the
  // impossible and the solver creeps along in ever smaller steps: the
  // lumped plant's shaft speed follows its end-node pressure, which steps
  // at every rounding of the end-node state (host/run/run_settings.h), so
  // with the valve open each such rounding moves the speed's derivative
  // by more than a tight tolerance can follow.
  //
  // A change of a state's derivative moves the state over the step, but
  // not for longer than the state's own decay time 1/|J_ii|: an implicit
  // step damps it there, however long the step.  So the floor is the
  // noise of the derivative times the shorter of the step and that decay
  // time.  Scaled by the step alone, it stood far above the tolerance on a
  // stiff problem taking long steps (Robertson's kinetics late in its run:
  // steps of 1e10 and a floor of 4e-15 under a component of 2e-8), where
  // the method keeps the error small by itself.
  //
  // A state with an origin (state_origin.h) is asked for rtol times the
  // range it has swept, not times its size (rtol |x| of the lumped plant's
  // end-node state is more than the ring's whole swing, and its error went
  // unchecked), and no atol: the range, unlike the size of a state passing
  // through zero, never vanishes.  The state the block is handed sets the
  // finest it is asked for (StateOrigins::tolerance); the 64 units are
  // those of the deviation, which is what the solver integrates; the
  // noise is that of probeOwnRounding (only the explicit methods give a
  // state an origin, see watchOrigins).
  static int errorWeights(N_Vector y, N_Vector ewt, void* self) {
    return guarded(self, [&](SundialsSolver& solver) {
      const double* x = data(y);
      double* w = data(ewt);
      const double h = std::fabs(solver.nextStep());
      for (std::size_t i = 0; i < solver.noise_.size(); ++i) {
        const double asked =
            solver.origins_.hasOrigin(i)
                ? solver.origins_.tolerance(i, solver.relativeTolerance_)
                : solver.relativeTolerance_ * std::fabs(x[i]) +
                      solver.absoluteTolerance_;
        const double resolvable =
            kResolvableUlps * kRoundoff * std::fabs(x[i]) +
            std::min(h, solver.decayTime_[i]) * solver.noise_[i];
        w[i] = 1.0 / std::max(asked, resolvable);
      }
      return 0;
    });
  }

  // A positive return asks the solver to retry with a shorter step, a
  // negative one makes it give up.
  static int flagOf(Evaluation evaluation) {
    switch (evaluation) {
      case Evaluation::Ok:
        return 0;
      case Evaluation::NotFinite:
        return 1;
      case Evaluation::Stop:
        break;
    }
    return -1;
  }

  static int rootSignals(realtype t, N_Vector y, realtype* g, void* self) {
    return guarded(self, [&](SundialsSolver& solver) {
      if (solver.system_.zeroCrossings(t, solver.absolute(y), g) !=
          Evaluation::Ok)
        return -1;
      // The root finder multiplies two values of a signal to compare their
      // signs; for signals far below any meaningful size (a flow of 1e-176
      // ahead of a pressure wave) the product underflows to zero and the
      // search never ends.  The sign is all that matters there.
      for (int i = 0; i < solver.system_.zeroCrossingCount(); ++i) {
        if (g[i] == 0.0)
          g[i] = solver.side_[i] * kTinySignal;
        else if (std::fabs(g[i]) < kTinySignal)
          g[i] = std::copysign(kTinySignal, g[i]);
      }
      solver.keepEvaluation(t, data(y), g);
      return 0;
    });
  }

  // The signals as the root finder last saw them, and where.
  void keepEvaluation(double t, const double* x, const double* g) {
    evaluatedTime_ = t;
    std::copy(x, x + evaluatedState_.size(), evaluatedState_.begin());
    evaluatedSignals_.assign(g, g + side_.size());
  }

  static void keepMessage(int, const char*, const char* function, char* msg,
                          void* self) {
    static_cast<SundialsSolver*>(self)->lastMessage_ =
        std::string(function) + ": " + msg;
  }

  // The Jacobian by forward differences, with increments sized to what
  // the solver resolves of each state rather than to the state itself.
  // A state that sits far from zero but matters only through its small
  // deviations (the lumped plant's end node, whose pressure multiplies
  // its deviation by a steep slope: host/run/run_settings.h) would
  // otherwise be perturbed by far more than its whole range of motion, and
  // the Newton iteration would never converge.
  // Columns that share no row are differenced in one evaluation.
  static int jacobian(realtype t, N_Vector y, N_Vector fy, SUNMatrix J,
                      void* self, N_Vector column, N_Vector, N_Vector) {
    return guarded(self, [&](SundialsSolver& solver) {
      if (solver.reuseJacobian_) {
        solver.reuseJacobian_ = false;
        solver.jacobian_->restore(J);
        return 0;
      }
      N_Vector weights = solver.weights_.get();
      solver.call(solver.package_.getErrWeights, weights);
      const double h = solver.nextStep();
      const sunindextype n = N_VGetLength(y);
      const double* w = data(weights);
      const double fNorm = N_VWrmsNorm(fy, weights);
      const double roundoff = kRoundoff;
      const double minIncrement = fNorm > 0.0
                                      ? 1000.0 * std::fabs(h) * roundoff *
                                            static_cast<double>(n) * fNorm
                                      : 1.0;
      const double* x = data(y);
      std::vector<double>& increments = solver.increments_;
      for (sunindextype j = 0; j < n; ++j) {
        const double resolved = 1.0 / w[j];
        increments[j] = std::max(std::sqrt(roundoff * resolved *
                                           std::max(std::fabs(x[j]), resolved)),
                                 minIncrement * resolved);
      }
      const Evaluation outcome =
          solver.jacobian_->difference(t, y, fy, increments.data(), column, J);
      if (outcome != Evaluation::Ok) return flagOf(outcome);
      // noise_i = sum over j of |dF_i/dx_j| times the rounding of x_j.
      for (sunindextype j = 0; j < n; ++j)
        increments[j] = kRoundoff * std::fabs(x[j]);
      solver.jacobian_->rowSums(increments.data(), solver.noise_.data());
      solver.jacobian_->diagonalMagnitudes(increments.data());
      for (sunindextype i = 0; i < n; ++i)
        solver.decayTime_[i] = increments[i] > 0.0
                                   ? 1.0 / increments[i]
                                   : std::numeric_limits<double>::infinity();
      return 0;
    });
  }

  // A signal that reaches exactly zero and leaves it again to the side it
  // came from has not crossed: a flow balance at rest that rounds to zero
  // at one step and to a unit in its last place at the next, a square at
  // its minimum.  The root finder would report every landing on
  // zero as a root and the host would start afresh at each (see
  // movePastZero).  So a zero is shown to the root finder as the least
  // signal on the side the signal stood at the last outcome, and a root is
  // reported only where the signal passes to the other side.  The side is
  // taken at outcomes only, where the package's own last values of the
  // signals were made, so that its picture and this one agree throughout a
  // step.  A signal without a side yet (zero since the last restart, where
  // the package watches it again once it leaves zero) is shown as it is.
  // The block's own handling of an exact zero (a held sign of 0) is its
  // own: it sees the signal unchanged in its major steps.
  void keepSides(double t) {
    if (side_.empty()) return;
    if (!(evaluatedTime_ == t &&
          std::equal(evaluatedState_.begin(), evaluatedState_.end(),
                     data(y_.get())))) {
      signals_.resize(rootsFound_.size());
      if (rootSignals(t, y_.get(), signals_.data(), this) != 0) return;
    }
    for (std::size_t i = 0; i < side_.size(); ++i)
      if (evaluatedSignals_[i] != 0.0)
        side_[i] = std::copysign(1.0, evaluatedSignals_[i]);
  }

  // Whether a signal found crossing is exactly zero in state y_ at `t`.
  bool crossingOnZero(double t) {
    signals_.resize(rootsFound_.size());
    if (rootSignals(t, y_.get(), signals_.data(), this) != 0) return false;
    for (std::size_t i = 0; i < rootsFound_.size(); ++i)
      if (rootsFound_[i] != 0 && signals_[i] == 0.0) return true;
    return false;
  }

  // A crossing located onto a signal that is exactly zero there (a ball's
  // velocity at its apex) leaves the held sign undecided, and the root
  // finder, finding zero on both sides of where it stands, gives up.  The
  // major step goes just past it instead, as little as the signals need to
  // leave zero and never past the step taken; the host restarts the solver
  // there.
  void movePastZero(StepOutcome& outcome) {
    if (!crossingOnZero(outcome.t)) return;
    outcome.crossedOntoZero = true;
    const double end = reachedTime();
    const double located = outcome.t;
    double nudge =
        kRootNudge * kRoundoff * (std::fabs(located) + std::fabs(nextStep()));
    while (outcome.t < end) {
      outcome.t = std::min(located + nudge, end);
      interpolateSolverVector(outcome.t);
      if (!crossingOnZero(outcome.t)) return;
      nudge *= 2.0;
    }
  }

  // SUNDIALS hands a flag's name over in memory of its own malloc, which
  // is the caller's to free.
  StepOutcome failure(double t, char* flagName) const {
    StepOutcome outcome;
    outcome.end = StepEnd::Failed;
    outcome.t = t;
    outcome.failure = !callbackFailure_.empty() ? callbackFailure_
                      : !lastMessage_.empty()   ? lastMessage_
                      : flagName                ? flagName
                                                : "an unnamed failure";
    std::free(flagName);
    return outcome;
  }

  const Package& package_;
  OdeSystem& system_;
  double relativeTolerance_, absoluteTolerance_;
  // Per state: how far rounding every state to double moves its
  // derivative, from the last Jacobian (zero without one).
  std::vector<double> noise_;
  // Per state: 1/|J_ii| from the same Jacobian, how long a change of its
  // derivative moves it under an implicit step (infinite for a state that
  // does not decay by itself, and without a Jacobian).
  std::vector<double> decayTime_;
  StateOrigins origins_;
  // The state at the last outcome, while a state has an origin.
  std::vector<double> state_;
  // Made in this order and released in the reverse: the solver's memory
  // before the linear algebra it uses, every object before its context.
  Context context_;
  Vector y_;
  Vector scratch_;
  // The state handed to the block while a state has an origin.
  Vector absolute_;
  Vector weights_;
  std::unique_ptr<JacobianSolver> jacobian_;
  SolverMemory memory_{nullptr, SolverMemoryFree{package_.release}};
  std::vector<int> rootsFound_;
  std::vector<double> signals_;
  std::string lastMessage_;
  std::string callbackFailure_;
  long stepsBeforeRestart_ = 0;
  // The time of the last outcome, restart or start: the host's major step
  // there may have changed the right-hand side, so no step goes back past
  // it.
  double lastOutcomeTime_;
  // While a step is taken again up to a located crossing: that time; and
  // once it is, until the solver goes on: the step it had before.
  std::optional<double> retakingTo_;
  std::optional<double> resumeStep_;
  // Set when a crossing taken again turned out to lie just past the located
  // time: the next step locates it close to its start.
  bool crossingAhead_ = false;
  // The end of the step first taken through a crossing taken again, and
  // the state there.
  std::optional<double> firstStepEnd_;
  std::vector<double> firstStepEndState_;
  // Per signal: whether its last crossing went without a restart; and the
  // signals of the last crossing, until the host goes on or restarts.
  std::vector<bool> quiet_;
  std::vector<int> lastCrossing_;
  // Per signal: +1 or -1, the side it stood at the last outcome where it
  // was not zero; 0 before any since the last restart (see keepSides).
  std::vector<double> side_;
  // The last evaluation of the signals for the root finder: time, state
  // and the signals as it saw them.
  double evaluatedTime_ = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> evaluatedState_;
  std::vector<double> evaluatedSignals_;
  // Per state: the Jacobian's increments, then the rounding of the state,
  // then |J_ii|.
  std::vector<double> increments_;
  // The derivatives at a state moved for probeOwnRounding, and the steps
  // since it last probed.
  std::vector<double> probed_;
  int stepsSinceProbe_ = 0;
  // Set by a restart: the next Jacobian asked for is the last one again.
  bool reuseJacobian_ = false;
};

const Package& cvode() {
  static const Package calls = [] {
    Package p{};
    p.setErrHandlerFn = RIG_SUNDIALS_CALL(CVodeSetErrHandlerFn);
    p.setUserData = RIG_SUNDIALS_CALL(CVodeSetUserData);
    p.wfTolerances = RIG_SUNDIALS_CALL(CVodeWFtolerances);
    p.setMaxStep = RIG_SUNDIALS_CALL(CVodeSetMaxStep);
    p.setMaxErrTestFails = RIG_SUNDIALS_CALL(CVodeSetMaxErrTestFails);
    p.rootInit = RIG_SUNDIALS_CALL(CVodeRootInit);
    p.setNoInactiveRootWarn = RIG_SUNDIALS_CALL(CVodeSetNoInactiveRootWarn);
    p.setInitStep = RIG_SUNDIALS_CALL(CVodeSetInitStep);
    p.reInit = RIG_SUNDIALS_CALL(CVodeReInit);
    p.setStopTime = RIG_SUNDIALS_CALL(CVodeSetStopTime);
    p.evolve = &CVode;
    p.returnFlagName = &CVodeGetReturnFlagName;
    p.getRootInfo = RIG_SUNDIALS_CALL(CVodeGetRootInfo);
    p.getDky = RIG_SUNDIALS_CALL(CVodeGetDky);
    p.getNumSteps = RIG_SUNDIALS_CALL(CVodeGetNumSteps);
    p.getLastStep = RIG_SUNDIALS_CALL(CVodeGetLastStep);
    p.getCurrentStep = RIG_SUNDIALS_CALL(CVodeGetCurrentStep);
    p.getCurrentTime = RIG_SUNDIALS_CALL(CVodeGetCurrentTime);
    p.getErrWeights = RIG_SUNDIALS_CALL(CVodeGetErrWeights);
    p.release = &CVodeFree;
    p.oneStep = CV_ONE_STEP;
    p.success = CV_SUCCESS;
    p.stopTimeReached = CV_TSTOP_RETURN;
    p.rootFound = CV_ROOT_RETURN;
    return p;
  }();
  return calls;
}

// ARKODE's re-initialization takes the right-hand side again.
int erkReInit(void* memory, realtype t, N_Vector y) {
  return ERKStepReInit(memory, &SundialsSolver::rightHandSide, t, y);
}

const Package& erkStep() {
  static const Package calls = [] {
    Package p{};
    p.setErrHandlerFn = RIG_SUNDIALS_CALL(ERKStepSetErrHandlerFn);
    p.setUserData = RIG_SUNDIALS_CALL(ERKStepSetUserData);
    p.wfTolerances = RIG_SUNDIALS_CALL(ERKStepWFtolerances);
    p.setMaxStep = RIG_SUNDIALS_CALL(ERKStepSetMaxStep);
    p.setMaxErrTestFails = RIG_SUNDIALS_CALL(ERKStepSetMaxErrTestFails);
    p.rootInit = RIG_SUNDIALS_CALL(ERKStepRootInit);
    p.setNoInactiveRootWarn = RIG_SUNDIALS_CALL(ERKStepSetNoInactiveRootWarn);
    p.setInitStep = RIG_SUNDIALS_CALL(ERKStepSetInitStep);
    p.reInit = {&erkReInit, "ERKStepReInit"};
    p.reset = RIG_SUNDIALS_CALL(ERKStepReset);
    p.setStopTime = RIG_SUNDIALS_CALL(ERKStepSetStopTime);
    p.evolve = &ERKStepEvolve;
    p.returnFlagName = &ERKStepGetReturnFlagName;
    p.getRootInfo = RIG_SUNDIALS_CALL(ERKStepGetRootInfo);
    p.getDky = RIG_SUNDIALS_CALL(ERKStepGetDky);
    p.getNumSteps = RIG_SUNDIALS_CALL(ERKStepGetNumSteps);
    p.getLastStep = RIG_SUNDIALS_CALL(ERKStepGetLastStep);
    p.getCurrentStep = RIG_SUNDIALS_CALL(ERKStepGetCurrentStep);
    p.getCurrentTime = RIG_SUNDIALS_CALL(ERKStepGetCurrentTime);
    p.getErrWeights = RIG_SUNDIALS_CALL(ERKStepGetErrWeights);
    p.release = &ERKStepFree;
    p.oneStep = ARK_ONE_STEP;
    p.success = ARK_SUCCESS;
    p.stopTimeReached = ARK_TSTOP_RETURN;
    p.rootFound = ARK_ROOT_RETURN;
    return p;
  }();
  return calls;
}

// CVODE holds the local error of each step to the tolerances it is given; the
// error at the end of a run is what the steps leave between them, and their
// number grows as the tolerance tightens.  Over the numerics test set
// (tests/testset) the final error of BDF goes as its tolerance to the power
// 0.83 to 0.9, and at the user's rtol of 1e-12 it fell 1.7 digits short on
// Robertson's kinetics run to t = 1e11; Adams, under the same local error test,
// falls short alike (7.2 digits at 1e-9 on the rigid body).  So CVODE, for
// either method, is handed the user's tolerances times (rtol / 1e-7)^0.3 below
// 1e-7: 0.25 times at the default of 1e-9, 0.032 times at 1e-12, unchanged at
// 1e-7 and looser.  rtol^1.3 in all: a little more than the 1.2 whose power
// 0.83 is rtol itself, since the shortfall varies by a few tenths of a digit
// with the step sequence.  Both tolerances are scaled alike, so the balance
// between them is the user's.  The explicit methods keep the tolerances asked
// for: Dormand-Prince's final error is within a digit of its rtol on the test
// set as it is, and it carries the plants' non-stiff runs, which would pay for
// every tightening.
constexpr double kToleranceAnchor = 1e-7;
constexpr double kToleranceExponent = 0.3;

SolverSettings withMethodTolerances(const SolverSettings& settings) {
  SolverSettings method = settings;
  const double rtol = settings.relativeTolerance;
  if (rtol > 0.0 && rtol < kToleranceAnchor) {
    const double share = std::pow(rtol / kToleranceAnchor, kToleranceExponent);
    method.relativeTolerance *= share;
    method.absoluteTolerance *= share;
  }
  return method;
}

}  // namespace

std::unique_ptr<Integrator> makeCvode(CvodeMethod method, OdeSystem& system,
                                      const SolverSettings& settings, double t0,
                                      const double* x0) {
  auto solver = std::make_unique<SundialsSolver>(
      cvode(), system, withMethodTolerances(settings), t0, x0);
  solver->adopt(
      check(CVodeCreate(method == CvodeMethod::Bdf ? CV_BDF : CV_ADAMS,
                        solver->context()),
            "CVodeCreate"));
  check(CVodeInit(solver->memory(), &SundialsSolver::rightHandSide, t0,
                  solver->y()),
        "CVodeInit");
  solver->configure(settings);
  solver->attachJacobian(t0, x0, settings.linearAlgebra);
  solver->watchRoots();
  return solver;
}

std::unique_ptr<Integrator> makeArkodeExplicit(ExplicitTable table,
                                               OdeSystem& system,
                                               const SolverSettings& settings,
                                               double t0, const double* x0) {
  auto solver =
      std::make_unique<SundialsSolver>(erkStep(), system, settings, t0, x0);
  solver->adopt(check(ERKStepCreate(&SundialsSolver::rightHandSide, t0,
                                    solver->y(), solver->context()),
                      "ERKStepCreate"));
  check(ERKStepSetTableNum(solver->memory(),
                           table == ExplicitTable::DormandPrince54
                               ? ARKODE_DORMAND_PRINCE_7_4_5
                               : ARKODE_BOGACKI_SHAMPINE_4_2_3),
        "ERKStepSetTableNum");
  // Dense output by the cubic Hermite polynomial through the step's ends
  // and their slopes, all of which the step has already evaluated.  The
  // default, of higher degree, evaluates the block anew for every output
  // row and every root-finding probe: on a grid of 1 ms, more evaluations
  // than the steps themselves, for no gain (the distributed plant's
  // outputs stay within 2e-8 of their range of a tight run).  Crossings,
  // where the cubic is not good enough, are taken again by a step of the
  // method itself (see ordinaryStep).
  check(ERKStepSetInterpolantDegree(solver->memory(), 3),
        "ERKStepSetInterpolantDegree");
  solver->configure(settings);
  solver->watchRoots();
  return solver;
}

}  // namespace rigsim
