// The variable-step solvers: CVODE (BDF, Adams) and ARKODE's explicit
// Runge-Kutta methods, each with root finding on the zero-crossing signals.
#include <arkode/arkode_erkstep.h>
#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "host/errors.h"
#include "host/jacobian.h"
#include "host/solver_methods.h"

namespace rigsim {
namespace {

// Every setup call's result goes through here: a failure is a fault of
// rigsim's own use of the solver, never of the block.
void check(int flag, const char* call) {
  if (flag < 0)
    throw RunError(std::string("solver setup failed in ") + call +
                   " (flag " + std::to_string(flag) + ")");
}

template <typename T>
T* checkCreated(T* object, const char* call) {
  if (object == nullptr)
    throw RunError(std::string("solver setup failed in ") + call);
  return object;
}

double* data(N_Vector v) { return N_VGetArrayPointer(v); }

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

// Owners of the solver objects, so that a failure half-way through the
// setup releases what was made.
struct SolverMemoryFree {
  void (*release)(void**);
  void operator()(void* memory) const { release(&memory); }
};
using SolverMemory = std::unique_ptr<void, SolverMemoryFree>;
struct VectorFree {
  void operator()(N_Vector v) const { N_VDestroy(v); }
};
using Vector = std::unique_ptr<std::remove_pointer_t<N_Vector>, VectorFree>;

int countRoots(const std::vector<int>& found) {
  return static_cast<int>(std::count_if(found.begin(), found.end(),
                                        [](int r) { return r != 0; }));
}

// What the SUNDIALS objects of one solver share: the context, the state
// vector, a scratch vector for dense output, and the last message the
// solver wanted to print (we keep it for the user instead).
class SundialsBase : public Integrator {
 protected:
  SundialsBase(OdeSystem& system, const SolverSettings& settings,
               const double* x0)
      : system_(system),
        relativeTolerance_(settings.relativeTolerance),
        absoluteTolerance_(settings.absoluteTolerance),
        noise_(static_cast<std::size_t>(system.stateCount()), 0.0) {
    check(SUNContext_Create(nullptr, &context_), "SUNContext_Create");
    const auto n = static_cast<sunindextype>(system.stateCount());
    y_ = checkCreated(N_VNew_Serial(n, context_), "N_VNew_Serial");
    scratch_ = checkCreated(N_VNew_Serial(n, context_), "N_VNew_Serial");
    std::copy(x0, x0 + n, data(y_));
    rootsFound_.assign(static_cast<std::size_t>(system.zeroCrossingCount()),
                       0);
  }
  ~SundialsBase() override {
    N_VDestroy(scratch_);
    N_VDestroy(y_);
    SUNContext_Free(&context_);
  }

  // The step the solver is about to try; 0 when it does not say.
  virtual double nextStep() const = 0;

  // The weights of the error test: the tolerances asked for, but never
  // finer than what double precision resolves of a state (a few dozen
  // units in its last place) plus what rounding the states moves its
  // derivative by over the step.  Without that floor a tight tolerance
  // asks for the impossible and the solver creeps along in ever smaller
  // steps: the lumped plant's shaft speed depends on its end-node state,
  // near 2328, with a slope of 8e11, so a single rounding of that state
  // changes the speed's derivative by 0.4.
  static int errorWeights(N_Vector y, N_Vector ewt, void* self) {
    auto& base = *static_cast<SundialsBase*>(self);
    const double* x = data(y);
    double* w = data(ewt);
    const double h = std::fabs(base.nextStep());
    for (std::size_t i = 0; i < base.noise_.size(); ++i) {
      const double asked = base.relativeTolerance_ * std::fabs(x[i]) +
                           base.absoluteTolerance_;
      const double resolvable =
          kResolvableUlps * kRoundoff * std::fabs(x[i]) + h * base.noise_[i];
      w[i] = 1.0 / std::max(asked, resolvable);
    }
    return 0;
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
  static int rightHandSide(realtype t, N_Vector y, N_Vector dy, void* self) {
    return flagOf(static_cast<SundialsBase*>(self)->system_.derivatives(
        t, data(y), data(dy)));
  }
  static int rootSignals(realtype t, N_Vector y, realtype* g, void* self) {
    auto& base = *static_cast<SundialsBase*>(self);
    if (base.system_.zeroCrossings(t, data(y), g) != Evaluation::Ok) return -1;
    // The root finder multiplies two values of a signal to compare their
    // signs; for signals far below any meaningful size (a flow of 1e-176
    // ahead of a pressure wave) the product underflows to zero and the
    // search never ends.  The sign is all that matters there.
    for (int i = 0; i < base.system_.zeroCrossingCount(); ++i)
      if (g[i] != 0.0 && std::fabs(g[i]) < kTinySignal)
        g[i] = std::copysign(kTinySignal, g[i]);
    return 0;
  }
  static void keepMessage(int, const char*, const char* function, char* msg,
                          void* self) {
    static_cast<SundialsBase*>(self)->lastMessage_ =
        std::string(function) + ": " + msg;
  }

  // The error test's weights at the current state.
  virtual void currentErrorWeights(N_Vector weights) const = 0;

 public:
  std::optional<double> visibleJump(const double* before,
                                    const double* after) override {
    const double h = std::fabs(nextStep());
    if (h == 0.0) return std::nullopt;
    currentErrorWeights(scratch_);
    const double* w = data(scratch_);
    double sum = 0.0;
    for (std::size_t i = 0; i < noise_.size(); ++i) {
      const double scaled = (after[i] - before[i]) * w[i];
      sum += scaled * scaled;
    }
    return h * std::sqrt(sum / static_cast<double>(noise_.size()));
  }

 protected:
  // The time the solver has integrated to, at or past the last outcome.
  virtual double reachedTime() const = 0;

  // Whether a signal found crossing is exactly zero in state y_ at `t`.
  bool crossingOnZero(double t) {
    signals_.resize(rootsFound_.size());
    if (rootSignals(t, y_, signals_.data(), this) != 0) return false;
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
      interpolate(outcome.t, data(y_));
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
    outcome.failure = !lastMessage_.empty() ? lastMessage_
                      : flagName          ? flagName
                                          : "an unnamed failure";
    std::free(flagName);
    return outcome;
  }

 public:
  const double* state() const override { return N_VGetArrayPointer(y_); }
  double stepSize() const override { return std::fabs(nextStep()); }

 protected:
  OdeSystem& system_;
  SUNContext context_ = nullptr;
  N_Vector y_ = nullptr;
  N_Vector scratch_ = nullptr;
  std::vector<int> rootsFound_;
  std::vector<double> signals_;
  std::string lastMessage_;
  long stepsBeforeRestart_ = 0;
  double relativeTolerance_, absoluteTolerance_;
  // Per state: how far rounding every state to double moves its
  // derivative, from the last Jacobian (zero without one).
  std::vector<double> noise_;
};

class Cvode final : public SundialsBase {
 public:
  Cvode(CvodeMethod method, OdeSystem& system, const SolverSettings& settings,
        double t0, const double* x0)
      : SundialsBase(system, settings, x0) {
    memory_.reset(checkCreated(
        CVodeCreate(method == CvodeMethod::Bdf ? CV_BDF : CV_ADAMS, context_),
        "CVodeCreate"));
    check(CVodeSetErrHandlerFn(cvode(), &keepMessage, this),
          "CVodeSetErrHandlerFn");
    check(CVodeInit(cvode(), &rightHandSide, t0, y_), "CVodeInit");
    check(CVodeSetUserData(cvode(), this), "CVodeSetUserData");
    check(CVodeWFtolerances(cvode(), &errorWeights), "CVodeWFtolerances");
    if (settings.maxStep > 0.0)
      check(CVodeSetMaxStep(cvode(), settings.maxStep), "CVodeSetMaxStep");
    jacobian_ = std::make_unique<JacobianSolver>(
        system, t0, x0, y_, settings.linearAlgebra, context_);
    check(CVodeSetLinearSolver(cvode(), jacobian_->linearSolver(),
                               jacobian_->matrix()),
          "CVodeSetLinearSolver");
    check(CVodeSetJacFn(cvode(), &jacobian), "CVodeSetJacFn");
    weights_.reset(checkCreated(N_VClone(y_), "N_VClone"));
    increments_.resize(noise_.size());
    if (!rootsFound_.empty()) {
      check(CVodeRootInit(cvode(), system.zeroCrossingCount(), &rootSignals),
            "CVodeRootInit");
      // A signal that sits on zero (a held limit) is expected; the solver
      // watches it again once it leaves zero.
      check(CVodeSetNoInactiveRootWarn(cvode()), "CVodeSetNoInactiveRootWarn");
    }
  }

  void restart(double t, const double* x) override {
    stepsBeforeRestart_ = steps();
    std::copy(x, x + system_.stateCount(), data(y_));
    // A restart keeps the step size and the Jacobian the solver had: the
    // block's reset marks a jump in the right-hand side, not a change of
    // its time scales, and a block whose held signs flip often (a flow
    // ringing about zero) would otherwise pay a cold start every time.
    double lastStep = 0.0;
    CVodeGetLastStep(cvode(), &lastStep);
    if (lastStep != 0.0)
      check(CVodeSetInitStep(cvode(), lastStep), "CVodeSetInitStep");
    check(CVodeReInit(cvode(), t, y_), "CVodeReInit");
    reuseJacobian_ = jacobian_->haveJacobian();
  }

  StepOutcome step(double timeEvent) override {
    lastMessage_.clear();
    check(CVodeSetStopTime(cvode(), timeEvent), "CVodeSetStopTime");
    StepOutcome outcome;
    const int flag = CVode(cvode(), timeEvent, y_, &outcome.t, CV_ONE_STEP);
    switch (flag) {
      case CV_SUCCESS:
        outcome.end = StepEnd::Accepted;
        return outcome;
      case CV_TSTOP_RETURN:
        outcome.end = StepEnd::Event;
        outcome.t = timeEvent;
        return outcome;
      case CV_ROOT_RETURN:
        check(CVodeGetRootInfo(cvode(), rootsFound_.data()),
              "CVodeGetRootInfo");
        outcome.end = StepEnd::Crossing;
        outcome.crossings = countRoots(rootsFound_);
        movePastZero(outcome);
        return outcome;
      default:
        return failure(reachedTime(), CVodeGetReturnFlagName(flag));
    }
  }

  void interpolate(double t, double* x) override {
    check(CVodeGetDky(cvode(), t, 0, scratch_), "CVodeGetDky");
    std::copy(data(scratch_), data(scratch_) + system_.stateCount(), x);
  }

  long steps() const override {
    long n = 0;
    CVodeGetNumSteps(cvode(), &n);
    return stepsBeforeRestart_ + n;
  }

 private:
  double reachedTime() const override {
    double t = 0.0;
    CVodeGetCurrentTime(cvode(), &t);
    return t;
  }

  void* cvode() const { return memory_.get(); }
  double nextStep() const override {
    double h = 0.0;
    CVodeGetCurrentStep(cvode(), &h);
    return h;
  }
  void currentErrorWeights(N_Vector weights) const override {
    check(CVodeGetErrWeights(cvode(), weights), "CVodeGetErrWeights");
  }

  // The Jacobian by forward differences, with increments sized to what
  // the solver resolves of each state rather than to the state itself.
  // A state that sits far from zero but matters only through its small
  // deviations (an end node near 2328 whose pressure multiplies the
  // deviation by 4e11) would otherwise be perturbed by far more than its
  // whole range of motion, and the Newton iteration would never converge.
  // Columns that share no row are differenced in one evaluation.
  static int jacobian(realtype t, N_Vector y, N_Vector fy, SUNMatrix J,
                      void* self, N_Vector column, N_Vector, N_Vector) {
    auto& solver = *static_cast<Cvode*>(self);
    if (solver.reuseJacobian_) {
      solver.reuseJacobian_ = false;
      solver.jacobian_->restore(J);
      return 0;
    }
    N_Vector weights = solver.weights_.get();
    CVodeGetErrWeights(solver.cvode(), weights);
    double h = 0.0;
    CVodeGetCurrentStep(solver.cvode(), &h);
    const sunindextype n = N_VGetLength(y);
    const double* w = data(weights);
    const double fNorm = N_VWrmsNorm(fy, weights);
    const double roundoff = kRoundoff;
    const double minIncrement =
        fNorm > 0.0 ? 1000.0 * std::fabs(h) * roundoff *
                          static_cast<double>(n) * fNorm
                    : 1.0;
    const double* x = data(y);
    std::vector<double>& increments = solver.increments_;
    for (sunindextype j = 0; j < n; ++j) {
      const double resolved = 1.0 / w[j];
      increments[j] = std::max(
          std::sqrt(roundoff * resolved * std::max(std::fabs(x[j]), resolved)),
          minIncrement * resolved);
    }
    const Evaluation outcome =
        solver.jacobian_->difference(t, y, fy, increments.data(), column, J);
    if (outcome != Evaluation::Ok) return flagOf(outcome);
    // noise_i = sum over j of |dF_i/dx_j| times the rounding of x_j.
    for (sunindextype j = 0; j < n; ++j)
      increments[j] = kRoundoff * std::fabs(x[j]);
    solver.jacobian_->rowSums(increments.data(), solver.noise_.data());
    return 0;
  }

  // Declared in the order of release: the solver before its linear solver
  // and matrix.
  std::unique_ptr<JacobianSolver> jacobian_;
  SolverMemory memory_{nullptr, SolverMemoryFree{&CVodeFree}};
  Vector weights_;
  // Per state: the Jacobian's increments, then the rounding of the state.
  std::vector<double> increments_;
  // Set by a restart: the next Jacobian asked for is the last one again.
  bool reuseJacobian_ = false;
};

class ArkodeExplicit final : public SundialsBase {
 public:
  ArkodeExplicit(ExplicitTable table, OdeSystem& system,
                 const SolverSettings& settings, double t0, const double* x0)
      : SundialsBase(system, settings, x0) {
    memory_.reset(checkCreated(
        ERKStepCreate(&rightHandSide, t0, y_, context_), "ERKStepCreate"));
    check(ERKStepSetErrHandlerFn(erk(), &keepMessage, this),
          "ERKStepSetErrHandlerFn");
    check(ERKStepSetTableNum(erk(),
                             table == ExplicitTable::DormandPrince54
                                 ? ARKODE_DORMAND_PRINCE_7_4_5
                                 : ARKODE_BOGACKI_SHAMPINE_4_2_3),
          "ERKStepSetTableNum");
    check(ERKStepSetUserData(erk(), this), "ERKStepSetUserData");
    check(ERKStepWFtolerances(erk(), &errorWeights), "ERKStepWFtolerances");
    if (settings.maxStep > 0.0)
      check(ERKStepSetMaxStep(erk(), settings.maxStep), "ERKStepSetMaxStep");
    if (!rootsFound_.empty()) {
      check(ERKStepRootInit(erk(), system.zeroCrossingCount(), &rootSignals),
            "ERKStepRootInit");
      check(ERKStepSetNoInactiveRootWarn(erk()),
            "ERKStepSetNoInactiveRootWarn");
    }
  }

  void restart(double t, const double* x) override {
    stepsBeforeRestart_ = steps();
    std::copy(x, x + system_.stateCount(), data(y_));
    // As for CVODE: a restart keeps the step size reached.
    double lastStep = 0.0;
    ERKStepGetLastStep(erk(), &lastStep);
    if (lastStep != 0.0)
      check(ERKStepSetInitStep(erk(), lastStep), "ERKStepSetInitStep");
    check(ERKStepReInit(erk(), &rightHandSide, t, y_), "ERKStepReInit");
  }

  StepOutcome step(double timeEvent) override {
    lastMessage_.clear();
    check(ERKStepSetStopTime(erk(), timeEvent), "ERKStepSetStopTime");
    StepOutcome outcome;
    const int flag =
        ERKStepEvolve(erk(), timeEvent, y_, &outcome.t, ARK_ONE_STEP);
    switch (flag) {
      case ARK_SUCCESS:
        outcome.end = StepEnd::Accepted;
        return outcome;
      case ARK_TSTOP_RETURN:
        outcome.end = StepEnd::Event;
        outcome.t = timeEvent;
        return outcome;
      case ARK_ROOT_RETURN:
        check(ERKStepGetRootInfo(erk(), rootsFound_.data()),
              "ERKStepGetRootInfo");
        outcome.end = StepEnd::Crossing;
        outcome.crossings = countRoots(rootsFound_);
        movePastZero(outcome);
        return outcome;
      default:
        return failure(reachedTime(), ERKStepGetReturnFlagName(flag));
    }
  }

  void interpolate(double t, double* x) override {
    check(ERKStepGetDky(erk(), t, 0, scratch_), "ERKStepGetDky");
    std::copy(data(scratch_), data(scratch_) + system_.stateCount(), x);
  }

  long steps() const override {
    long n = 0;
    ERKStepGetNumSteps(erk(), &n);
    return stepsBeforeRestart_ + n;
  }

 private:
  double reachedTime() const override {
    double t = 0.0;
    ERKStepGetCurrentTime(erk(), &t);
    return t;
  }

  void* erk() const { return memory_.get(); }
  double nextStep() const override {
    double h = 0.0;
    ERKStepGetCurrentStep(erk(), &h);
    return h;
  }
  void currentErrorWeights(N_Vector weights) const override {
    check(ERKStepGetErrWeights(erk(), weights), "ERKStepGetErrWeights");
  }

  SolverMemory memory_{nullptr, SolverMemoryFree{&ERKStepFree}};
};

}  // namespace

std::unique_ptr<Integrator> makeCvode(CvodeMethod method, OdeSystem& system,
                                      const SolverSettings& settings,
                                      double t0, const double* x0) {
  return std::make_unique<Cvode>(method, system, settings, t0, x0);
}

std::unique_ptr<Integrator> makeArkodeExplicit(ExplicitTable table,
                                               OdeSystem& system,
                                               const SolverSettings& settings,
                                               double t0, const double* x0) {
  return std::make_unique<ArkodeExplicit>(table, system, settings, t0, x0);
}

}  // namespace rigsim
