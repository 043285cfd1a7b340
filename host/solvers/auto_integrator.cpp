// The switching solver `auto`, the default: ARKODE's Dormand-Prince while
// the problem is not stiff, CVODE's BDF while it is, the change made at a
// major step and carrying the state.  Every few steps it looks at the
// stiffness (stiffness_estimate.h: the dominant eigenvalue of the
// differenced Jacobian, and how fast the solution moves beside it), at
// what that Jacobian cost, and at the evaluations the method in use spent
// over the simulated time since the last look, and the rules of
// switching_policy.h decide from what it saw whether to change method and
// when to look next.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "host/solvers/solver_methods.h"
#include "host/solvers/stiffness_estimate.h"
#include "host/solvers/switching_policy.h"

namespace rigsim {
namespace {

class AutoSwitching final : public Integrator {
 public:
  AutoSwitching(OdeSystem& system, const SolverSettings& settings, double t0,
                const double* x0)
      : system_(system),
        settings_(settings),
        t_(t0),
        tAtLook_(t0),
        evaluationsAtLook_(system.derivativeEvaluations()),
        explicit_(makeArkodeExplicit(ExplicitTable::DormandPrince54, system,
                                     settings, t0, x0)),
        stiffness_(system, settings) {}

  void restart(double t, const double* x) override {
    t_ = t;
    active().restart(t, x);
  }

  StepOutcome step(double timeEvent) override {
    if (++stepsSinceLook_ >= switching_.checkInterval) {
      stepsSinceLook_ = 0;
      considerSwitch();
    }
    const StepOutcome outcome = active().step(timeEvent);
    if (outcome.end != StepEnd::Failed) t_ = outcome.t;
    largestStep_ = std::max(largestStep_, active().stepSize());
    return outcome;
  }

  const double* state() const override { return active().state(); }
  double crossingStepEnd(double* x) override {
    return active().crossingStepEnd(x);
  }
  void interpolate(double t, double* x) override { active().interpolate(t, x); }
  long steps() const override {
    return explicit_->steps() + (stiff_ ? stiff_->steps() : 0);
  }
  double stepSize() const override { return active().stepSize(); }
  double lastStep() const override { return active().lastStep(); }
  long switches() const override { return switches_; }
  std::optional<double> visibleJump(const double* before,
                                    const double* after) override {
    return active().visibleJump(before, after);
  }

 private:
  Integrator& active() const {
    return switching_.onBdf ? *stiff_ : *explicit_;
  }

  // At a major step: estimates the dominant eigenvalue at the current state
  // and moves to the other method when the rules say so, starting it from
  // the current time and state.  A look whose estimate failed changes
  // nothing but the largest step and the measured cost, which start
  // afresh.
  void considerSwitch() {
    const double h = largestStep_;
    largestStep_ = 0.0;
    const double evaluations = evaluationsSinceLook();
    const double span = t_ - tAtLook_;
    tAtLook_ = t_;
    const long beforeLook = system_.derivativeEvaluations();
    const std::optional<Stiffness> seen = stiffness_.at(t_, active().state());
    // The look's own evaluations are no cost of the method in use.
    evaluationsAtLook_ = system_.derivativeEvaluations();
    if (!seen) return;
    const double rho = seen->dominant.modulus;
    const SwitchingState next = afterLook(
        switching_, {rho, seen->dominant.decays(), h, evaluations, span,
                     seen->motionRate, jacobianEvaluations(beforeLook)});
    const bool toBdf = next.onBdf;
    if (toBdf == switching_.onBdf) {
      switching_ = next;
      return;
    }
    startOther(toBdf);
    switching_ = next;
    ++switches_;
    if (settings_.onSwitch) settings_.onSwitch({t_, toBdf, rho, h});
  }

  // The system's evaluations since the end of the last look, spent by
  // the method in use; 0, which says nothing, when the system cannot
  // count them.
  double evaluationsSinceLook() const {
    const long now = system_.derivativeEvaluations();
    if (now < 0 || evaluationsAtLook_ < 0) return 0.0;
    return static_cast<double>(now - evaluationsAtLook_);
  }

  // What the look's Jacobian cost: the evaluations since `beforeLook` but
  // the one of the derivatives at the state; when the system cannot count
  // them, as dear as can be.
  double jacobianEvaluations(long beforeLook) const {
    const long now = system_.derivativeEvaluations();
    if (now < 0 || beforeLook < 0) return HUGE_VAL;
    return static_cast<double>(now - beforeLook - 1);
  }

  // Starts BDF (made at its first use) or the explicit method from the
  // current time and the state of the method in use.
  void startOther(bool toBdf) {
    const double* x = active().state();
    const std::vector<double> state(x, x + system_.stateCount());
    if (!toBdf)
      explicit_->restart(t_, state.data());
    else if (stiff_)
      stiff_->restart(t_, state.data());
    else
      stiff_ = makeCvode(CvodeMethod::Bdf, system_, settings_, t_,
                         state.data());
  }

  OdeSystem& system_;
  SolverSettings settings_;
  double t_;
  double tAtLook_;  // the time of the last look
  long evaluationsAtLook_;  // the system's count at the end of the last look
  std::unique_ptr<Integrator> explicit_;
  std::unique_ptr<Integrator> stiff_;  // made at the first switch to BDF
  StiffnessEstimate stiffness_;
  SwitchingState switching_;
  int stepsSinceLook_ = 0;
  double largestStep_ = 0.0;  // of the method in use since the last look
  long switches_ = 0;
};

}  // namespace

std::unique_ptr<Integrator> makeAutoSwitching(OdeSystem& system,
                                              const SolverSettings& settings,
                                              double t0, const double* x0) {
  return std::make_unique<AutoSwitching>(system, settings, t0, x0);
}

}  // namespace rigsim
