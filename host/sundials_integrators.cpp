// The variable-step solvers: CVODE (BDF, Adams) and ARKODE's explicit
// Runge-Kutta methods, each with root finding on the zero-crossing signals.
#include <arkode/arkode_erkstep.h>
#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <memory>
#include <type_traits>
#include <vector>

#include "host/errors.h"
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

// Owners of the solver objects, so that a failure half-way through the
// setup releases what was made.
struct SolverMemoryFree {
  void (*release)(void**);
  void operator()(void* memory) const { release(&memory); }
};
using SolverMemory = std::unique_ptr<void, SolverMemoryFree>;
struct MatrixFree {
  void operator()(SUNMatrix m) const { SUNMatDestroy(m); }
};
struct LinearSolverFree {
  void operator()(SUNLinearSolver s) const { SUNLinSolFree(s); }
};

int countRoots(const std::vector<int>& found) {
  return static_cast<int>(std::count_if(found.begin(), found.end(),
                                        [](int r) { return r != 0; }));
}

// What the SUNDIALS objects of one solver share: the context, the state
// vector, a scratch vector for dense output, and the last message the
// solver wanted to print (we keep it for the user instead).
class SundialsBase : public Integrator {
 protected:
  SundialsBase(OdeSystem& system, const double* x0) : system_(system) {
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

  // A positive return asks the solver to retry with a shorter step, a
  // negative one makes it give up.
  static int rightHandSide(realtype t, N_Vector y, N_Vector dy, void* self) {
    switch (static_cast<SundialsBase*>(self)->system_.derivatives(t, data(y),
                                                                  data(dy))) {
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
    return static_cast<SundialsBase*>(self)->system_.zeroCrossings(
               t, data(y), g) == Evaluation::Ok
               ? 0
               : -1;
  }
  static void keepMessage(int, const char*, const char* function, char* msg,
                          void* self) {
    static_cast<SundialsBase*>(self)->lastMessage_ =
        std::string(function) + ": " + msg;
  }

  StepOutcome failure(double t, const char* flagName) const {
    StepOutcome outcome;
    outcome.end = StepEnd::Failed;
    outcome.t = t;
    outcome.failure = lastMessage_.empty() ? flagName : lastMessage_;
    return outcome;
  }

 public:
  const double* state() const override { return N_VGetArrayPointer(y_); }

 protected:
  OdeSystem& system_;
  SUNContext context_ = nullptr;
  N_Vector y_ = nullptr;
  N_Vector scratch_ = nullptr;
  std::vector<int> rootsFound_;
  std::string lastMessage_;
  long stepsBeforeRestart_ = 0;
};

class Cvode final : public SundialsBase {
 public:
  Cvode(CvodeMethod method, OdeSystem& system, const SolverSettings& settings,
        double t0, const double* x0)
      : SundialsBase(system, x0) {
    memory_.reset(checkCreated(
        CVodeCreate(method == CvodeMethod::Bdf ? CV_BDF : CV_ADAMS, context_),
        "CVodeCreate"));
    check(CVodeSetErrHandlerFn(cvode(), &keepMessage, this),
          "CVodeSetErrHandlerFn");
    check(CVodeInit(cvode(), &rightHandSide, t0, y_), "CVodeInit");
    check(CVodeSetUserData(cvode(), this), "CVodeSetUserData");
    check(CVodeSStolerances(cvode(), settings.relativeTolerance,
                            settings.absoluteTolerance),
          "CVodeSStolerances");
    if (settings.maxStep > 0.0)
      check(CVodeSetMaxStep(cvode(), settings.maxStep), "CVodeSetMaxStep");
    const auto n = static_cast<sunindextype>(system.stateCount());
    matrix_.reset(
        checkCreated(SUNDenseMatrix(n, n, context_), "SUNDenseMatrix"));
    linearSolver_.reset(checkCreated(
        SUNLinSol_Dense(y_, matrix_.get(), context_), "SUNLinSol_Dense"));
    check(CVodeSetLinearSolver(cvode(), linearSolver_.get(), matrix_.get()),
          "CVodeSetLinearSolver");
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
    check(CVodeReInit(cvode(), t, y_), "CVodeReInit");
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
        return outcome;
      default:
        return failure(currentTime(), CVodeGetReturnFlagName(flag));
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
  double currentTime() const {
    double t = 0.0;
    CVodeGetCurrentTime(cvode(), &t);
    return t;
  }

  void* cvode() const { return memory_.get(); }

  // Declared in the order of release: the solver before its linear solver
  // and matrix.
  std::unique_ptr<std::remove_pointer_t<SUNMatrix>, MatrixFree> matrix_;
  std::unique_ptr<std::remove_pointer_t<SUNLinearSolver>, LinearSolverFree>
      linearSolver_;
  SolverMemory memory_{nullptr, SolverMemoryFree{&CVodeFree}};
};

class ArkodeExplicit final : public SundialsBase {
 public:
  ArkodeExplicit(ExplicitTable table, OdeSystem& system,
                 const SolverSettings& settings, double t0, const double* x0)
      : SundialsBase(system, x0) {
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
    check(ERKStepSStolerances(erk(), settings.relativeTolerance,
                              settings.absoluteTolerance),
          "ERKStepSStolerances");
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
        return outcome;
      default:
        return failure(currentTime(), ERKStepGetReturnFlagName(flag));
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
  double currentTime() const {
    double t = 0.0;
    ERKStepGetCurrentTime(erk(), &t);
    return t;
  }

  void* erk() const { return memory_.get(); }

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
