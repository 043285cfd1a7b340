// The switching solver `auto`, the default: ARKODE's Dormand-Prince while
// the problem is not stiff, CVODE's BDF while it is, the change made at a
// major step and carrying the state.  Every few steps it differences the
// Jacobian and estimates its dominant eigenvalue: its modulus rho and
// whether its mode decays or oscillates.  The rule:
// - BDF only for a decaying mode.  An oscillating one (the lumped plant's
//   undamped ring with its valve shut, +-1349.5i) BDF damps, and the
//   explicit method is right there at any step size.
// - To BDF when the dominant mode decays, the explicit method's steps h
//   press against its stability limit (h rho of 3 and more), and rho has
//   grown twofold since BDF was last left; or when the explicit steps have
//   become three times shorter than BDF's last ones (near a stiff mode the
//   explicit method's error test can hold its steps far below the
//   stability limit).  Whether BDF's steps are longer is learnt by trying.
// - Back to the explicit method after two looks in a row at which BDF's
//   step h has h rho below 3 (a step that Dormand-Prince, stable up to
//   about 3.3, could take too, without Newton iterations or matrix
//   setups), or at once when the dominant mode oscillates.
// The distributed plant's slowest mode (-874) decays, but its explicit
// steps stay clear of the stability limit, and BDF is never tried.
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/base/errors.h"
#include "host/solvers/jacobian.h"
#include "host/solvers/solver_methods.h"
#include "host/solvers/sundials_handles.h"

namespace rigsim {
namespace {

// Steps of the method in use between two looks at the stiffness: a look
// costs an evaluation per group of the Jacobian's columns (one per column
// after the block changed its modes), and a switch sooner than this would
// not have paid for the restart anyway.
constexpr int kCheckInterval = 20;
// While the looks find nothing to change and the spectral radius stays
// within kRadiusGrowthForRetry of the last look's, the interval doubles up
// to this: the distributed plant's runs otherwise spend a fifth of their
// evaluations on looks that all say the same.
constexpr int kLongestCheckInterval = 320;
// Power iterations per look, on the differenced Jacobian: products with
// a matrix of a few hundred entries, cheap beside one evaluation of the
// block.  The direction is kept from one look to the next.
constexpr int kPowerIterations = 30;
// How nearly parallel the power iteration's direction and its image must
// be (one minus the squared cosine of their angle) to be taken as a real
// eigenvector.
constexpr double kParallel = 1e-10;
// The share of the dominant eigenvalue's modulus that its decay rate must
// reach for the mode to count as decaying (BDF's kind of stiffness) rather
// than oscillating: 0.5 is a pair within 60 degrees of the negative real
// axis.
constexpr double kDecayShareForBdf = 0.5;
// Sweeps of the diagonal balancing before the power iteration.
constexpr int kBalancingSweeps = 10;
// h rho at which Dormand-Prince, stable up to about 3.3 on the negative
// real axis, is taken to press against its stability limit: h is the
// largest step it tried since the last look, which there overshoots the
// limit and is rejected (the lumped plant's valve opening: 4 to 60).  The
// distributed plant's steps stay below 2.5 at the default tolerances.
constexpr double kStabilityBound = 3.0;
// h rho below which BDF's step is one that Dormand-Prince (stable up to
// about 3.3) could take too: there the explicit method, without a Newton
// iteration or a Jacobian, is the cheaper.  h is BDF's largest step since
// the last look, and the first look after a switch is not counted, so that
// the short steps of BDF's start do not count as the problem's.
constexpr double kExplicitSuffices = 10.0;
// Looks in a row below kExplicitSuffices before BDF is left.
constexpr int kLowLooksToLeave = 2;
// Once BDF has been left, it is tried again when the spectral radius has
// grown this many times over the radius at which it was left (the lumped
// plant's valve opening further), not at every look: a problem that BDF
// cannot step faster is tried once.
constexpr double kRadiusGrowthForRetry = 2.0;
// An explicit step this many times shorter than BDF's last steps means
// that the explicit method is held back after all (near a stiff mode its
// error test, not only its stability, keeps it short): back to BDF.  When
// that happens at the first look after leaving it, BDF is left next only
// once the spectral radius has fallen kRadiusGrowthForRetry times below
// the radius of the failed try, or the dominant mode oscillates.
constexpr double kStepLossToReturn = 3.0;

double largestMagnitude(const std::vector<double>& v) {
  double largest = 0.0;
  for (double value : v) largest = std::max(largest, std::fabs(value));
  return largest;
}

// The Jacobian's non-zero entries, as (row, column, value).
struct Entry {
  int row;
  int column;
  double value;
};

// Scales the matrix D^-1 J D, which has J's eigenvalues, until each
// state's row and column weigh about the same.  The plants' Jacobians
// couple states of very different sizes: with the lumped plant's valve
// shut its ring runs through a coupling of 3 one way and 6e5 the other,
// and a power iteration on such a matrix swings between the two instead
// of converging to the ring's frequency, their geometric mean.
void balance(std::vector<Entry>& entries, int n) {
  std::vector<double> rowNorm(static_cast<std::size_t>(n));
  std::vector<double> columnNorm(static_cast<std::size_t>(n));
  std::vector<double> scale(static_cast<std::size_t>(n));
  for (int sweep = 0; sweep < kBalancingSweeps; ++sweep) {
    std::fill(rowNorm.begin(), rowNorm.end(), 0.0);
    std::fill(columnNorm.begin(), columnNorm.end(), 0.0);
    for (const Entry& e : entries) {
      if (e.row == e.column) continue;
      rowNorm[static_cast<std::size_t>(e.row)] += std::fabs(e.value);
      columnNorm[static_cast<std::size_t>(e.column)] += std::fabs(e.value);
    }
    bool changed = false;
    for (std::size_t i = 0; i < scale.size(); ++i) {
      scale[i] = 1.0;
      if (rowNorm[i] > 0.0 && columnNorm[i] > 0.0) {
        scale[i] = std::sqrt(rowNorm[i] / columnNorm[i]);
        changed = changed || std::fabs(std::log(scale[i])) > 0.1;
      }
    }
    if (!changed) return;
    for (Entry& e : entries)
      e.value *= scale[static_cast<std::size_t>(e.column)] /
                 scale[static_cast<std::size_t>(e.row)];
  }
}

// The eigenvalue (or complex pair) of largest modulus, and how fast its
// mode decays: minus its real part.
struct Dominant {
  double modulus = 0.0;
  double decay = 0.0;
};

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

void multiply(const std::vector<Entry>& entries, const std::vector<double>& v,
              std::vector<double>& product) {
  std::fill(product.begin(), product.end(), 0.0);
  for (const Entry& e : entries)
    product[static_cast<std::size_t>(e.row)] +=
        e.value * v[static_cast<std::size_t>(e.column)];
}

// Power iteration on the matrix, from `direction` (kept for the next call),
// then the dominant eigenvalue from the last direction v and its images Jv
// and JJv: once v lies in the dominant mode's subspace, JJv = a Jv + b v,
// and the eigenvalues are the roots of x^2 - a x - b.  A real dominant
// eigenvalue shows as a single ratio, a complex pair as a rotation of the
// direction (for the lumped plant's ring, by a quarter turn per product),
// whose ratio of lengths alone swings about the pair's modulus.
std::optional<Dominant> dominantOf(const std::vector<Entry>& entries,
                                   std::vector<double>& direction,
                                   std::vector<double>& once,
                                   std::vector<double>& twice) {
  if (largestMagnitude(direction) == 0.0)
    std::fill(direction.begin(), direction.end(), 1.0);
  for (int k = 0; k < kPowerIterations; ++k) {
    const double length = largestMagnitude(direction);
    if (length == 0.0) return Dominant{};
    if (!std::isfinite(length)) return std::nullopt;
    for (double& value : direction) value /= length;
    multiply(entries, direction, once);
    direction.swap(once);
  }
  const double length = std::sqrt(dot(direction, direction));
  if (length == 0.0) return Dominant{};
  if (!std::isfinite(length)) return std::nullopt;
  for (double& value : direction) value /= length;
  multiply(entries, direction, once);
  multiply(entries, once, twice);
  const double vv = 1.0;
  const double vw = dot(direction, once);
  const double ww = dot(once, once);
  const double zv = dot(twice, direction);
  const double zw = dot(twice, once);
  if (ww == 0.0) return Dominant{};
  const double determinant = ww * vv - vw * vw;
  Dominant dominant;
  if (determinant <= kParallel * ww * vv) {
    // Jv is a multiple of v: a real eigenvalue.
    const double lambda = vw;
    dominant.modulus = std::sqrt(ww);
    dominant.decay = -std::copysign(dominant.modulus, lambda);
    return dominant;
  }
  const double a = (zw * vv - zv * vw) / determinant;
  const double b = (zv * ww - zw * vw) / determinant;
  const double discriminant = a * a + 4.0 * b;
  if (discriminant >= 0.0) {
    const double root = std::sqrt(discriminant);
    const double lambda = a >= 0.0 ? 0.5 * (a + root) : 0.5 * (a - root);
    dominant.modulus = std::fabs(lambda);
    dominant.decay = -lambda;
  } else {
    dominant.modulus = std::sqrt(-b);
    dominant.decay = -0.5 * a;
  }
  if (!std::isfinite(dominant.modulus) || !std::isfinite(dominant.decay))
    return std::nullopt;
  return dominant;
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
    increments_.resize(n);
    direction_.assign(n, 1.0);
    product_.resize(n);
    twice_.resize(n);
    const auto length = static_cast<sunindextype>(n);
    for (Vector* v : {&state_, &slope_, &work_})
      v->reset(check(N_VNew_Serial(length, context_.get()), "N_VNew_Serial"));
  }

  void restart(double t, const double* x) override {
    t_ = t;
    active().restart(t, x);
  }

  StepOutcome step(double timeEvent) override {
    if (++stepsSinceLook_ >= checkInterval_) {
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

  // At a major step: estimates the dominant eigenvalues at the current
  // state and moves to the other method when the rule says so, starting
  // it from the current time and state.
  void considerSwitch() {
    const double h = largestStep_;
    largestStep_ = 0.0;
    const std::optional<Dominant> dominant = dominantEigenvalue();
    if (!dominant) return;
    const double rho = dominant->modulus;
    const double stiffness = h * rho;
    // BDF is worth having only for a mode that decays: one that
    // oscillates (the lumped plant's ring) it damps, and the explicit
    // method is the right one there whatever the step sizes say.
    const bool decaying = dominant->decay >= kDecayShareForBdf * rho;
    bool toStiff = false;
    bool toExplicit = false;
    if (onStiff_) {
      // The first look after the switch sees BDF's start, whose steps
      // are short whatever the problem.
      if (looksSinceSwitch_ > 0)
        lowLooks_ = stiffness < kExplicitSuffices ? lowLooks_ + 1 : 0;
      toExplicit = lowLooks_ >= kLowLooksToLeave &&
                   (!decaying || rho * kRadiusGrowthForRetry <
                                     radiusOfFailedLeave_);
    } else if (decaying) {
      const bool stepLost = h * kStepLossToReturn < stepLeftStiff_;
      toStiff = stepLost ||
                (stiffness >= kStabilityBound &&
                 rho > kRadiusGrowthForRetry * radiusLeftStiff_);
      if (justLeftStiff_ && stepLost) radiusOfFailedLeave_ = rho;
    }
    ++looksSinceSwitch_;
    const bool steady = rho <= kRadiusGrowthForRetry * lastRadius_ &&
                        lastRadius_ <= kRadiusGrowthForRetry * rho;
    lastRadius_ = rho;
    checkInterval_ = steady && !toStiff && !toExplicit
                         ? std::min(2 * checkInterval_, kLongestCheckInterval)
                         : kCheckInterval;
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
      radiusLeftStiff_ = rho;
      stepLeftStiff_ = h;
      justLeftStiff_ = true;
      explicit_->restart(t_, state.data());
    }
    onStiff_ = toStiff;
    lowLooks_ = 0;
    looksSinceSwitch_ = 0;
    ++switches_;
    if (settings_.onSwitch) settings_.onSwitch({t_, toStiff, rho, h});
  }

  // The Jacobian by forward differences, one column per state (columns
  // that share no row in one evaluation, from the pattern probed at the
  // first look), each state moved by about the square root of the
  // rounding of what the tolerances resolve of it; then a power
  // iteration on the balanced matrix.  Differencing along one direction
  // through all states at once would need no pattern, but it loses the
  // components that the Jacobian's scaling makes small: with the lumped
  // plant's valve opening, the end node's own stiff mode (1e7) sits in a
  // component below the resolution of the end-node state, and such an
  // iteration finds only the ring (1e3).  Empty when an evaluation failed.
  std::optional<Dominant> dominantEigenvalue() {
    const double* x = active().state();
    const std::size_t n = increments_.size();
    const int size = static_cast<int>(n);
    if (!jacobian_)
      jacobian_ = std::make_unique<JacobianSolver>(
          system_, t_, x, state_.get(), LinearAlgebraChoice::Dense,
          context_.get());
    std::copy(x, x + n, N_VGetArrayPointer(state_.get()));
    if (system_.derivatives(t_, x, N_VGetArrayPointer(slope_.get())) !=
        Evaluation::Ok)
      return std::nullopt;
    constexpr double roundoff = std::numeric_limits<double>::epsilon();
    for (std::size_t j = 0; j < n; ++j) {
      const double resolved = settings_.relativeTolerance * std::fabs(x[j]) +
                              settings_.absoluteTolerance;
      increments_[j] =
          std::sqrt(roundoff * resolved * std::max(std::fabs(x[j]), resolved));
    }
    SUNMatrix J = jacobian_->matrix();
    if (jacobian_->difference(t_, state_.get(), slope_.get(),
                              increments_.data(), work_.get(),
                              J) != Evaluation::Ok)
      return std::nullopt;
    entries_.clear();
    const SparsityPattern& pattern = jacobian_->pattern();
    for (int j = 0; j < size; ++j)
      for (int i : pattern.rowsOfColumn[static_cast<std::size_t>(j)]) {
        const double value = SM_ELEMENT_D(J, i, j);
        if (value != 0.0) entries_.push_back({i, j, value});
      }
    balance(entries_, size);
    return dominantOf(entries_, direction_, product_, twice_);
  }

  OdeSystem& system_;
  SolverSettings settings_;
  double t_;
  std::unique_ptr<Integrator> explicit_;
  std::unique_ptr<Integrator> stiff_;  // made at the first switch to BDF
  bool onStiff_ = false;
  int stepsSinceLook_ = 0;
  int checkInterval_ = kCheckInterval;
  double lastRadius_ = 0.0;  // at the last look
  double largestStep_ = 0.0;  // of the method in use since the last look
  int lowLooks_ = 0;
  int looksSinceSwitch_ = 0;
  long switches_ = 0;
  double radiusLeftStiff_ = 0.0;
  double stepLeftStiff_ = 0.0;  // BDF's largest step before it was left
  bool justLeftStiff_ = false;  // no look on the explicit method since
  static constexpr double kNoFailedLeave = HUGE_VAL;
  double radiusOfFailedLeave_ = kNoFailedLeave;
  // The Jacobian of the looks, in a context of its own, declared before
  // what is made in it so that it is released after them.
  Context context_ = makeContext();
  Vector state_, slope_, work_;
  std::unique_ptr<JacobianSolver> jacobian_;  // made at the first look
  std::vector<Entry> entries_;
  // Per state: the Jacobian's increments, the power iteration's direction
  // and its product with the matrix.
  std::vector<double> increments_, direction_, product_, twice_;
};

}  // namespace

std::unique_ptr<Integrator> makeAutoSwitching(OdeSystem& system,
                                              const SolverSettings& settings,
                                              double t0, const double* x0) {
  return std::make_unique<AutoSwitching>(system, settings, t0, x0);
}

}  // namespace rigsim
