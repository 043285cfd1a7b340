// The complete state of a run at one time, as a run ends it and another
// may start from it: the continuous states, the block's work vectors (its
// modes, held signs and shadows live there), the time and the input's
// value then.  The outputs are not kept: the block computes them afresh
// from the rest at the first major step.
#pragma once

#include <string>
#include <vector>

namespace rigsim {

struct OperatingState {
  double time = 0.0;
  double input = 0.0;
  std::vector<double> states;
  // One double-sized cell per element, vector after vector, with the
  // names the block gave its vectors.
  std::vector<std::string> dworkNames;
  std::vector<std::vector<double>> dwork;
  // The last step of the solver, which a continued run starts with (0:
  // none, or a fixed-step method).
  double solverStep = 0.0;
};

}  // namespace rigsim
