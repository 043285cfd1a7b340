// The switching solver `auto`: ARKODE's Dormand-Prince while the problem
// is not stiff, CVODE's BDF while it is.  Every few steps it estimates the
// Jacobian's spectral radius rho and compares it with the step h of the
// method in use.  h rho is what decides: Dormand-Prince is stable only
// for h rho below about 3.3, so BDF taking steps with h rho far above
// that is doing what the explicit method cannot, and BDF with h rho of a
// few only pays for Newton iterations and matrix setups.  Whether BDF's
// steps would be large is learnt by trying it: the explicit method's own
// step says little, since an explicit step near a stiff mode is often
// limited by its error test rather than by its stability.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "host/solver_methods.h"

namespace rigsim {
namespace {

// Steps of the method in use between two looks at the stiffness: the look
// costs a few evaluations, and a switch sooner than this would not have
// paid for the restart anyway.
constexpr int kCheckInterval = 20;
// Power iterations per look.  The direction is kept from one look to the
// next, so the iteration goes on converging over the run.
constexpr int kPowerIterations = 4;
// h rho below which BDF's step is no more than about three times what
// Dormand-Prince could take stably: there the explicit method, without a
// Newton iteration or a Jacobian, is the cheaper.  h is BDF's largest step
// since the last look, so that the short steps after a restart do not
// count as the problem's.
constexpr double kExplicitSuffices = 10.0;
// Looks in a row below kExplicitSuffices before BDF is left.
constexpr int kLowLooksToLeave = 2;
// BDF is tried at the first look, and again only once the spectral radius
// has grown this many times over the radius at which BDF was last left:
// a problem that BDF cannot step faster (a lightly damped network of
// fast modes) is tried once, not at every look.
constexpr double kRadiusGrowthForRetry = 4.0;
// At the first look after leaving BDF: an explicit step this many times
// shorter than BDF's last steps means that the explicit method is held
// back after all (near a stiff mode its error test, not only its
// stability, keeps it short).  It goes back to BDF, and leaves it next
// only once the spectral radius has fallen kRadiusGrowthForRetry times
// below the radius of the failed try.
constexpr double kStepLossToReturn = 3.0;

// The weighted root-mean-square norm of the error test.
double weightedNorm(const std::vector<double>& v,
                    const std::vector<double>& weights) {
  double sum = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double scaled = v[i] * weights[i];
    sum += scaled * scaled;
  }
  return std::sqrt(sum / static_cast<double>(v.size()));
}

class AutoSwitching final : public Integrator {
 public:
  AutoSwitching(OdeSystem& system, const SolverSettings& settings, double t0,
                const double* x0)
      : system_(system),
        settings_(settings),
        t_(t0),
        explicit_(makeArkodeExplicit(ExplicitTable::DormandPrince54, system,
                                     settings, t0, x0)) {
    const auto n = static_cast<std::size_t>(system.stateCount());
    weights_.resize(n);
    slope_.resize(n);
    perturbed_.resize(n);
    slopeThere_.resize(n);
    direction_.resize(n);
  }

  void restart(double t, const double* x) override {
    t_ = t;
    active().restart(t, x);
  }

  StepOutcome step(double timeEvent) override {
    if (++stepsSinceLook_ >= kCheckInterval) {
      stepsSinceLook_ = 0;
      considerSwitch();
    }
    const StepOutcome outcome = active().step(timeEvent);
    if (outcome.end != StepEnd::Failed) t_ = outcome.t;
    largestStep_ = std::max(largestStep_, active().stepSize());
    return outcome;
  }

  const double* state() const override { return active().state(); }
  void interpolate(double t, double* x) override { active().interpolate(t, x); }
  long steps() const override {
    return explicit_->steps() + (stiff_ ? stiff_->steps() : 0);
  }
  double stepSize() const override { return active().stepSize(); }
  long switches() const override { return switches_; }
  std::optional<double> visibleJump(const double* before,
                                    const double* after) override {
    return active().visibleJump(before, after);
  }

 private:
  Integrator& active() const { return onStiff_ ? *stiff_ : *explicit_; }

  // At a major step: estimates the spectral radius at the current state
  // and moves to the other method when the rule says so, starting it from
  // the current time and state.
  void considerSwitch() {
    const double h = largestStep_;
    largestStep_ = 0.0;
    const std::optional<double> rho = spectralRadius();
    if (!rho) return;
    const double stiffness = h * *rho;
    bool toStiff = false;
    bool toExplicit = false;
    if (onStiff_) {
      lowLooks_ = stiffness < kExplicitSuffices ? lowLooks_ + 1 : 0;
      toExplicit = lowLooks_ >= kLowLooksToLeave &&
                   *rho * kRadiusGrowthForRetry < radiusOfFailedLeave_;
    } else if (justLeftStiff_ && h * kStepLossToReturn < stepLeftStiff_) {
      toStiff = true;
      radiusOfFailedLeave_ = *rho;
    } else {
      toStiff = *rho > kRadiusGrowthForRetry * radiusLeftStiff_;
    }
    if (justLeftStiff_ && !toStiff) radiusOfFailedLeave_ = kNoFailedLeave;
    justLeftStiff_ = false;
    if (!toStiff && !toExplicit) return;
    const double* x = active().state();
    const std::vector<double> state(x, x + system_.stateCount());
    if (toStiff) {
      if (stiff_)
        stiff_->restart(t_, state.data());
      else
        stiff_ = makeCvode(CvodeMethod::Bdf, system_, settings_, t_,
                           state.data());
    } else {
      radiusLeftStiff_ = *rho;
      stepLeftStiff_ = h;
      justLeftStiff_ = true;
      explicit_->restart(t_, state.data());
    }
    onStiff_ = toStiff;
    lowLooks_ = 0;
    ++switches_;
    if (settings_.onSwitch) settings_.onSwitch({t_, toStiff, *rho, h});
  }

  // Power iteration on the Jacobian by directional differences, in the
  // norm of the error test, each perturbation the size of what the
  // tolerances resolve.  The largest of the last two ratios is taken, so
  // that a complex pair (whose ratio swings about its modulus) is not
  // underestimated.  Empty when an evaluation failed.
  std::optional<double> spectralRadius() {
    const double* x = active().state();
    const std::size_t n = weights_.size();
    for (std::size_t i = 0; i < n; ++i)
      weights_[i] = 1.0 / (settings_.relativeTolerance * std::fabs(x[i]) +
                           settings_.absoluteTolerance);
    if (system_.derivatives(t_, x, slope_.data()) != Evaluation::Ok)
      return std::nullopt;
    if (weightedNorm(direction_, weights_) == 0.0)
      for (std::size_t i = 0; i < n; ++i)
        direction_[i] = (1.0 + 0.5 * std::sin(static_cast<double>(i) + 1.0)) /
                        weights_[i];
    double previous = 0.0;
    double radius = 0.0;
    for (int k = 0; k < kPowerIterations; ++k) {
      const double size = weightedNorm(direction_, weights_);
      if (size == 0.0) break;
      for (std::size_t i = 0; i < n; ++i)
        perturbed_[i] = x[i] + direction_[i] / size;
      if (system_.derivatives(t_, perturbed_.data(), slopeThere_.data()) !=
          Evaluation::Ok)
        return std::nullopt;
      for (std::size_t i = 0; i < n; ++i)
        direction_[i] = slopeThere_[i] - slope_[i];
      previous = radius;
      radius = weightedNorm(direction_, weights_);
    }
    return std::max(previous, radius);
  }

  OdeSystem& system_;
  SolverSettings settings_;
  double t_;
  std::unique_ptr<Integrator> explicit_;
  std::unique_ptr<Integrator> stiff_;  // made at the first switch to BDF
  bool onStiff_ = false;
  int stepsSinceLook_ = 0;
  double largestStep_ = 0.0;  // of the method in use since the last look
  int lowLooks_ = 0;
  long switches_ = 0;
  double radiusLeftStiff_ = 0.0;
  double stepLeftStiff_ = 0.0;  // BDF's largest step before it was left
  bool justLeftStiff_ = false;  // no look on the explicit method since
  static constexpr double kNoFailedLeave = HUGE_VAL;
  double radiusOfFailedLeave_ = kNoFailedLeave;
  // Per state: the error test's weights, the slope at the state, the
  // perturbed state and its slope, and the power iteration's direction.
  std::vector<double> weights_, slope_, perturbed_, slopeThere_, direction_;
};

}  // namespace

std::unique_ptr<Integrator> makeAutoSwitching(OdeSystem& system,
                                              const SolverSettings& settings,
                                              double t0, const double* x0) {
  return std::make_unique<AutoSwitching>(system, settings, t0, x0);
}

}  // namespace rigsim
