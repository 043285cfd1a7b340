// The linear model of a block at an operating point:
//   dx/dt = A (x - x0) + B (u - u0),  y = y0 + C (x - x0) + D (u - u0),
// by central differences of minor-step evaluations (outputs without the
// major step's hits, then derivatives; never an update), so that a
// perturbation cannot re-latch a held sign or a limit mode: the block's
// modes stay as the operating point's major step left them.
#pragma once

#include <string>
#include <vector>

#include "host/block/block.h"
#include "host/run/operating_state.h"
#include "host/solvers/integrator.h"

namespace rigsim {

// An entry whose slope is not defined at the point: the differences from
// above and from below disagree (a kink, such as a signed square root at
// zero), or the slope grows as the increment shrinks.
struct UndefinedEntry {
  char matrix = 'A';  // 'A', 'B', 'C' or 'D'
  int row = 0, column = 0;
  double above = 0.0, below = 0.0;  // the one-sided slopes
};

struct LinearModel {
  int states = 0, inputs = 0, outputs = 0;
  // Row-major: A is states x states, B states x inputs, C outputs x
  // states, D outputs x inputs.  An undefined entry holds NaN.
  std::vector<double> A, B, C, D;
  std::vector<std::string> stateNames, inputNames, outputNames;
  OperatingState point;
  std::vector<double> derivativesAtPoint, outputsAtPoint;
  std::vector<UndefinedEntry> undefined;
};

// The increment of a state in the differences: sized to what the solver
// resolves of it at these tolerances, as the solver's own Jacobian sizes
// it, and scaled for a central difference.
double stateIncrement(double x, const SolverSettings& tolerances);
// The same for a forward difference, the solver's own increment.
double forwardIncrement(double x, const SolverSettings& tolerances);
// The increment of an input, which no tolerance sizes: the cube root of
// the rounding, relative to the input or to 1.
double inputIncrement(double u);

// Linearizes the started `block` at `point`, whose work vectors it must
// already hold (Block::restoreState).  `outputNames` names each output
// element.  Throws RunError when an evaluation fails.
LinearModel linearize(Block& block, const OperatingState& point,
                      const std::vector<std::string>& outputNames,
                      const SolverSettings& tolerances);

// A with its undefined entries taken from above, or from below: the two
// one-sided models at a kink (a valve on its stop moved open or shut).
std::vector<double> oneSidedA(const LinearModel& model, bool fromAbove);

// "A(3,5)" and what it stands for, and why it has no value.
std::string describeUndefined(const LinearModel& model,
                              const UndefinedEntry& entry);

}  // namespace rigsim
