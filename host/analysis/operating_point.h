// The operating points a linear analysis starts from, and the linear
// model of a block library at one: the library opened afresh, started as
// a run starts it, given the point's state and linearized.
#pragma once

#include <string>

#include "host/analysis/linearize.h"
#include "host/io/input_signal.h"
#include "host/run/run_settings.h"

namespace rigsim {

// The state of a run of the library at `settings.stopTime`, from its
// initial conditions or from `settings.initial`.  Throws RunError when the
// run stops before it gets there.
OperatingState stateOfRunAt(const std::string& libraryPath,
                            const RunSettings& settings,
                            const InputSignal& input);

// The linear model at `point`, with the solver tolerances of `settings`
// sizing the increments.
LinearModel linearizeLibrary(const std::string& libraryPath,
                             const RunSettings& settings,
                             const OperatingState& point);

}  // namespace rigsim
