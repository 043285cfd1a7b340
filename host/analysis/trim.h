// The steady operating point of a block for a constant input: the point
// where every derivative of the free states is zero, with chosen states
// held at given values, solved by Newton's method (KINSOL) on the
// derivatives with the block's modes frozen; the modes are then settled
// by a major step at the point, and Newton runs again while they move.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/run/operating_state.h"
#include "host/run/run_settings.h"

namespace rigsim {

struct HeldState {
  int state = 0;
  double value = 0.0;
};

struct TrimResult {
  OperatingState point;
  std::vector<double> derivatives;  // at the point, every state's
  std::vector<double> outputs;
  // The largest free derivative over what it may be (the tolerance, or
  // four times what one unit in the last place of the states moves it
  // by); at most 1 at a steady point.
  double residual = 0.0;
  long iterations = 0;    // Newton's, over all rounds
  int modeRounds = 0;     // times the major step moved a mode
  bool converged = false;
};

// Starts from `start` (its work vectors hold the modes Newton begins
// with).  Throws UsageError for a held state that does not exist.
TrimResult trim(const std::string& libraryPath, const RunSettings& settings,
                const OperatingState& start, const std::vector<HeldState>& held);

}  // namespace rigsim
