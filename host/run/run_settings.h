// What a run is asked to do (the solver, its tolerances, the stop time and
// the output grid, each given or defaulted) and what it counts on the way.
#pragma once

#include "host/solvers/integrator.h"
#include "host/solvers/solver_table.h"

namespace rigsim {

// The defaults of a run.  The solver switches between an explicit method
// while the problem is not stiff and BDF while it is: right and fast for
// either plant without the user choosing.  The tolerances are set by the
// most sensitive output we ship, the lumped plant's pressure while its
// valve is shut: the plant then rings undamped at 1349.5 rad/s, and the
// ring's phase and amplitude carry every step's error along.  Its end-node
// state sits near 2328 while the pressure multiplies the state's deviation
// by 4.3e11, so one rounding of the state is 0.2 Pa, and tight runs at
// 1e-9 to 1e-12 already disagree among themselves by 4e-5 to 1e-4 of the
// pressure's range after 5 s of ringing: rounding, not the tolerance, sets
// the floor there.  1e-9 is the loosest tolerance that reaches it (1e-8 is
// 1e-3 off); every other output of both plants, in every scenario of the
// run benchmarks, is then within 2e-6 of its range of a run at 1e-12.  The
// absolute tolerance is 1e-11 for the downstream flow, of order 1e-4 while
// the valve is shut (1e-10 leaves the ring's pressure 1e-3 off).
constexpr const char* kDefaultSolver = "auto";
constexpr double kDefaultStopTime = 10.0;
constexpr double kDefaultRelativeTolerance = 1e-9;
constexpr double kDefaultAbsoluteTolerance = 1e-11;
// The step of the fixed-step methods when no output grid gives one.
constexpr double kDefaultFixedStep = 1e-3;

inline SolverSettings defaultSolverSettings() {
  SolverSettings settings;
  settings.relativeTolerance = kDefaultRelativeTolerance;
  settings.absoluteTolerance = kDefaultAbsoluteTolerance;
  return settings;
}

// What a run does, resolved: the solver found, every value given or
// defaulted.  A default-made one is the run `rigsim run` makes without
// options.
struct RunSettings {
  const SolverInfo* solver = findSolver(kDefaultSolver);  // never null
  SolverSettings solverSettings = defaultSolverSettings();
  double stopTime = kDefaultStopTime;
  // 0: one row per major step; otherwise a uniform grid of rows.
  double outputInterval = 0.0;
};

struct RunStatistics {
  long steps = 0;
  long derivativeEvaluations = 0;
  long zeroCrossings = 0;  // signals found changing sign
  long resets = 0;         // solver restarts, for any reason
  // The block's reset requests: those that restarted the solver, and
  // those whose jump the error test could not see, which did not.
  long resetRequestsHonoured = 0;
  long resetRequestsSkipped = 0;
  long solverSwitches = 0;  // changes of method by a switching solver
  double wallSeconds = 0.0;
};

}  // namespace rigsim
