#include "host/solvers/stiffness_estimate.h"

#include <nvector/nvector_serial.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace rigsim {
namespace {

// Power iterations per estimate, on the differenced Jacobian: products
// with a matrix of a few hundred entries, cheap beside one evaluation of
// the block.  The direction is kept from one estimate to the next.
constexpr int kPowerIterations = 30;
// How nearly parallel the power iteration's direction and its image must
// be (one minus the squared cosine of their angle) to be taken as a real
// eigenvector.
constexpr double kParallel = 1e-10;
// Sweeps of the diagonal balancing before the power iteration.
constexpr int kBalancingSweeps = 10;

double largestMagnitude(const std::vector<double>& v) {
  double largest = 0.0;
  for (double value : v) largest = std::max(largest, std::fabs(value));
  return largest;
}

// Scales the matrix D^-1 J D, which has J's eigenvalues, until each
// state's row and column weigh about the same.  The plants' Jacobians
// couple states of very different sizes: with the lumped plant's valve
// shut its ring runs through a coupling of 3 one way and 6e5 the other,
// and a power iteration on such a matrix swings between the two instead
// of converging to the ring's frequency, their geometric mean.
void balance(std::vector<JacobianEntry>& entries, int n) {
  std::vector<double> rowNorm(static_cast<std::size_t>(n));
  std::vector<double> columnNorm(static_cast<std::size_t>(n));
  std::vector<double> scale(static_cast<std::size_t>(n));
  for (int sweep = 0; sweep < kBalancingSweeps; ++sweep) {
    std::fill(rowNorm.begin(), rowNorm.end(), 0.0);
    std::fill(columnNorm.begin(), columnNorm.end(), 0.0);
    for (const JacobianEntry& e : entries) {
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
    for (JacobianEntry& e : entries)
      e.value *= scale[static_cast<std::size_t>(e.column)] /
                 scale[static_cast<std::size_t>(e.row)];
  }
}

// The Euclidean norm, without overflow in the squares.
double scaledNorm(const std::vector<double>& v) {
  const double largest = largestMagnitude(v);
  if (largest == 0.0 || !std::isfinite(largest)) return largest;
  double sum = 0.0;
  for (double value : v) sum += (value / largest) * (value / largest);
  return largest * std::sqrt(sum);
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

void multiply(const std::vector<JacobianEntry>& entries, const double* v,
              std::vector<double>& product) {
  std::fill(product.begin(), product.end(), 0.0);
  for (const JacobianEntry& e : entries)
    product[static_cast<std::size_t>(e.row)] +=
        e.value * v[e.column];
}

// Power iteration on the matrix, from `direction` (kept for the next call),
// then the dominant eigenvalue from the last direction v and its images Jv
// and JJv: once v lies in the dominant mode's subspace, JJv = a Jv + b v,
// and the eigenvalues are the roots of x^2 - a x - b.  A real dominant
// eigenvalue shows as a single ratio, a complex pair as a rotation of the
// direction (for the lumped plant's ring, by a quarter turn per product),
// whose ratio of lengths alone swings about the pair's modulus.
std::optional<DominantMode> dominantModeOf(
    const std::vector<JacobianEntry>& entries, std::vector<double>& direction,
    std::vector<double>& once, std::vector<double>& twice) {
  if (largestMagnitude(direction) == 0.0)
    std::fill(direction.begin(), direction.end(), 1.0);
  for (int k = 0; k < kPowerIterations; ++k) {
    const double length = largestMagnitude(direction);
    if (length == 0.0) return DominantMode{};
    if (!std::isfinite(length)) return std::nullopt;
    for (double& value : direction) value /= length;
    multiply(entries, direction.data(), once);
    direction.swap(once);
  }
  const double length = std::sqrt(dot(direction, direction));
  if (length == 0.0) return DominantMode{};
  if (!std::isfinite(length)) return std::nullopt;
  for (double& value : direction) value /= length;
  multiply(entries, direction.data(), once);
  multiply(entries, once.data(), twice);
  const double vv = 1.0;
  const double vw = dot(direction, once);
  const double ww = dot(once, once);
  const double zv = dot(twice, direction);
  const double zw = dot(twice, once);
  if (ww == 0.0) return DominantMode{};
  const double determinant = ww * vv - vw * vw;
  DominantMode dominant;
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

}  // namespace

StiffnessEstimate::StiffnessEstimate(OdeSystem& system,
                                     const SolverSettings& settings)
    : system_(system),
      relativeTolerance_(settings.relativeTolerance),
      absoluteTolerance_(settings.absoluteTolerance) {
  const auto n = static_cast<std::size_t>(system.stateCount());
  increments_.resize(n);
  direction_.assign(n, 1.0);
  once_.resize(n);
  twice_.resize(n);
  turn_.resize(n);
  weighedSlope_.resize(n);
  const auto length = static_cast<sunindextype>(n);
  for (Vector* v : {&state_, &slope_, &work_})
    v->reset(check(N_VNew_Serial(length, context_.get()), "N_VNew_Serial"));
}

std::optional<Stiffness> StiffnessEstimate::at(double t, const double* x) {
  if (!differenceAt(t, x)) return std::nullopt;
  // Before the balancing, which changes the matrix's basis.
  const double motionRate = motionRateAt(x);
  balance(entries_, static_cast<int>(increments_.size()));
  const std::optional<DominantMode> dominant =
      dominantModeOf(entries_, direction_, once_, twice_);
  if (!dominant || !std::isfinite(motionRate)) return std::nullopt;
  return Stiffness{*dominant, motionRate};
}

// Each state weighed by what the tolerances resolve of it, as the error
// test weighs it: the states of a kinetics problem span ten decades, and
// unweighed the largest alone would set the rate.  Both norms are taken
// relative to their largest weighed entry, which can overflow when squared.
double StiffnessEstimate::motionRateAt(const double* x) {
  const double* slope = N_VGetArrayPointer(slope_.get());
  multiply(entries_, slope, turn_);
  for (std::size_t i = 0; i < turn_.size(); ++i) {
    const double weight =
        relativeTolerance_ * std::fabs(x[i]) + absoluteTolerance_;
    weighedSlope_[i] = slope[i] / weight;
    turn_[i] /= weight;
  }
  const double slopeNorm = scaledNorm(weighedSlope_);
  return slopeNorm > 0.0 ? scaledNorm(turn_) / slopeNorm : 0.0;
}

// By forward differences, one column per state (columns that share no row
// in one evaluation, from the pattern probed at the first call), each
// state moved by about the square root of the rounding of what the
// tolerances resolve of it.  Differencing along one direction through all
// states at once would need no pattern, but it loses the components that
// the Jacobian's scaling makes small: with the lumped plant's valve
// opening, the end node's own stiff mode (1e7) sits in a component below
// the resolution of the end-node state, and such an iteration finds only
// the ring (1e3).
bool StiffnessEstimate::differenceAt(double t, const double* x) {
  const std::size_t n = increments_.size();
  const int size = static_cast<int>(n);
  if (!jacobian_)
    jacobian_ = std::make_unique<JacobianSolver>(
        system_, t, x, state_.get(), LinearAlgebraChoice::Dense,
        context_.get());
  std::copy(x, x + n, N_VGetArrayPointer(state_.get()));
  if (system_.derivatives(t, x, N_VGetArrayPointer(slope_.get())) !=
      Evaluation::Ok)
    return false;
  constexpr double roundoff = std::numeric_limits<double>::epsilon();
  for (std::size_t j = 0; j < n; ++j) {
    const double resolved =
        relativeTolerance_ * std::fabs(x[j]) + absoluteTolerance_;
    increments_[j] =
        std::sqrt(roundoff * resolved * std::max(std::fabs(x[j]), resolved));
  }
  SUNMatrix J = jacobian_->matrix();
  if (jacobian_->difference(t, state_.get(), slope_.get(), increments_.data(),
                            work_.get(), J) != Evaluation::Ok)
    return false;
  entries_.clear();
  const SparsityPattern& pattern = jacobian_->pattern();
  for (int j = 0; j < size; ++j)
    for (int i : pattern.rowsOfColumn[static_cast<std::size_t>(j)]) {
      const double value = SM_ELEMENT_D(J, i, j);
      if (value != 0.0) entries_.push_back({i, j, value});
    }
  return true;
}

}  // namespace rigsim
