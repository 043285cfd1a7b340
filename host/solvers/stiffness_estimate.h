// How stiff a system is at a state, as the switching solver auto judges
// it: the Jacobian differenced there, balanced, and its dominant
// eigenvalue (or complex pair) found by a power iteration.  What comes out
// is the eigenvalue's modulus, the spectral radius rho, and how fast its
// mode decays, which tells a decaying mode (BDF's kind of stiffness) from
// an oscillating one.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "host/solvers/integrator.h"
#include "host/solvers/jacobian.h"
#include "host/solvers/sundials_handles.h"

namespace rigsim {

// The share of the dominant eigenvalue's modulus that its decay rate must
// reach for the mode to count as decaying rather than oscillating: 0.5 is
// a pair within 60 degrees of the negative real axis.
constexpr double kDecayingShare = 0.5;

// The eigenvalue (or complex pair) of largest modulus, and how fast its
// mode decays: minus its real part.
struct DominantMode {
  double modulus = 0.0;
  double decay = 0.0;

  // An oscillating mode (the lumped plant's undamped ring with its valve
  // shut, +-1349.5i) is not one that BDF's damping serves.
  bool decays() const { return decay >= kDecayingShare * modulus; }
};

// What a look at the stiffness finds: the dominant mode, and how fast the
// solution itself moves there, the rate at which its slope turns: |J f| /
// |f|, f the derivatives, in the weights of the tolerances (0 at rest).
// Beside the mode's modulus it tells a fast transient, in which the
// solution moves along the mode at a rate near the modulus, from a
// solution settled on a slow path to which the mode only pulls it back,
// at a rate far below: there the mode needs no resolving any more, and
// only the explicit method's stability limit makes it matter.
struct Stiffness {
  DominantMode dominant;
  double motionRate = 0.0;
};

// The Jacobian's non-zero entries, as (row, column, value).
struct JacobianEntry {
  int row;
  int column;
  double value;
};

// The dominant mode of one system's Jacobian, estimated again at each call
// from the same direction on: the system's pattern is probed at the first
// call, and the matrix lives in a SUNDIALS context of its own.
class StiffnessEstimate {
 public:
  // The increments of the differences come from the tolerances of
  // `settings`.
  StiffnessEstimate(OdeSystem& system, const SolverSettings& settings);

  // The stiffness at (t, x); empty when an evaluation failed or the
  // iteration overflowed.
  std::optional<Stiffness> at(double t, const double* x);

 private:
  // The differenced Jacobian's non-zero entries at (t, x) into entries_;
  // false when an evaluation failed.
  bool differenceAt(double t, const double* x);
  // |J f| / |f| at the state of the last difference, f its derivatives.
  double motionRateAt(const double* x);

  OdeSystem& system_;
  double relativeTolerance_;
  double absoluteTolerance_;
  // Declared before what is made in it, so that it is released after them.
  Context context_ = makeContext();
  Vector state_, slope_, work_;
  std::unique_ptr<JacobianSolver> jacobian_;  // made at the first call
  std::vector<JacobianEntry> entries_;
  // Per state: the Jacobian's increments, the power iteration's direction
  // and its images under the matrix.
  std::vector<double> increments_, direction_, once_, twice_;
  // Per state: the derivative and its rate of change J f, each over what
  // the tolerances resolve of the state.
  std::vector<double> weighedSlope_, turn_;
};

}  // namespace rigsim
