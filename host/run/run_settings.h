// What a run is asked to do (the solver, its tolerances, the stop time and
// the output grid, each given or defaulted) and what it counts on the way.
#pragma once

#include <functional>

#include <memory>

#include "host/block/block.h"
#include "host/run/operating_state.h"
#include "host/solvers/integrator.h"
#include "host/solvers/solver_table.h"

namespace rigsim {

// The defaults of a run.  The solver switches between an explicit method
// while the problem is not stiff and BDF while it is: right and fast for
// either plant without the user choosing.  The tolerances are set by the
// most sensitive output we ship, the lumped plant's pressure while its
// valve is shut: the plant then rings undamped at 1349.5 rad/s, and the
// ring's phase and amplitude carry every step's error along.  That
// pressure is linear in the end-node state x[3], which starts at and
// stays near 741 pi = 2327.92: p = (x[3] - 741 pi) s + 3825900 Pa, with
// the slope s = 1e15 / (741 pi) = 4.2957e11 Pa per unit of the state
// (block_a's kEndNodeReference, kEndNodePressureSlope and
// kEndNodePressureOffset; differencing the library's pressure output in
// x[3] at the start state gives the same slope).  A state between 2048 and
// 4096 has a unit in its last place of 2^-41 = 4.55e-13, so the pressure
// moves in steps of s 2^-41 = 0.195 Pa, about 0.2 Pa, and one rounding of
// the state to nearest moves it by up to half a step, 0.1 Pa, 2e-7 of the
// ring's range: harmless once, but integrated whole the state has every
// step's update rounded to that grid, and the ring carries each such error
// along; and rtol |x[3]| is more than the ring's whole swing in x[3].  So
// the explicit methods integrate that state as its deviation from an
// origin, its tolerance taken on the range it swept
// (host/solvers/state_origin.h).
// Against a reference free of that rounding
// (bench/rounding_free_reference.py), the default run is then 3.4e-6 of
// the pressure's range off after 5 s of ringing (judged on no less than
// 1e-3 of its range over all scenarios; 2.8e-5 integrated whole), and the
// demonstration, which ends in 6 s of it, 2.9e-6; tighter tolerances gain
// (dopri5 at 1e-10 and atol 1e-12: 1.8e-6).  1e-9 is the loosest
// tolerance at that level (1e-8 leaves the demonstration 1.2e-5 off);
// every other output of both plants, in every scenario of the run
// benchmarks, is then within 2e-6 of its range of a run at 1e-12.  The
// absolute tolerance is 1e-11 for the downstream flow, of order 1e-4 while
// the valve is shut (1e-10 leaves the ring's pressure 1e-5 off).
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

// Where a run has got to, as its progress hook is told: the simulated
// time against the stop time, the solver's steps and the wall time so far.
struct RunProgress {
  double time = 0.0;
  double stopTime = 0.0;
  long steps = 0;
  double wallSeconds = 0.0;
};

// Told of a run's progress now and then: at most every
// kProgressInterval of wall time, between two steps of the solver.
using ProgressHook = std::function<void(const RunProgress&)>;
constexpr double kProgressIntervalSeconds = 0.25;

// What a run does, resolved: the solver found, every value given or
// defaulted.  A default-made one is the run `rigsim run` makes without
// options.
struct RunSettings {
  const SolverInfo* solver = findSolver(kDefaultSolver);  // never null
  SolverSettings solverSettings = defaultSolverSettings();
  double stopTime = kDefaultStopTime;
  // 0: one row per major step; otherwise a uniform grid of rows.
  double outputInterval = 0.0;
  // Asked at every major step, when given, from the run's own thread; true
  // ends the run with RunCancelled.  A front end that must stay responsive
  // (to an interrupt, a deadline) sets it; it must be cheap and must not
  // block.
  std::function<bool()> shouldStop;
  // Empty: no one asks, and the run does not look at the clock for it.
  ProgressHook onProgress;
  // A saved state the run starts from, at its time, instead of the
  // block's initial conditions at t = 0; none when null.
  std::shared_ptr<const OperatingState> initial;
  // Called once when the run reaches its stop time, with the block still
  // started after its last major step and the state it ended in: an
  // analysis of a model's final state, which no saved state can carry,
  // works on the block itself.  Not called for a run that stopped early.
  std::function<void(Block&, const OperatingState&)> atStop;
};

// Where a run starts: the saved state's time, or 0.
inline double startTime(const RunSettings& settings) {
  return settings.initial ? settings.initial->time : 0.0;
}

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
