// Block B's mode machine of the valve opening, its derivatives and its
// zero-crossing signals.
#include <cstdint>

#include "block_b/instance.h"
#include "block_b/model.h"
#include "block_b/parameters.h"
#include "block_b/wiring.h"

namespace block_b {
namespace {

// Modes of the limited state x[6], the valve opening, in DWORK1.
enum ValveMode : std::int32_t {
  kWithinLimits = 0,
  kLeavingUpper = 1,
  kLeavingLower = 2,
  kHeldAtUpper = 3,
  kHeldAtLower = 4,
};

struct Limit {
  ValveMode leaving;
  ValveMode held;
};

constexpr Limit kUpper = {kLeavingUpper, kHeldAtUpper};
constexpr Limit kLower = {kLeavingLower, kHeldAtLower};

void requestSolverReset(SimStruct* S) { S->mdlInfo->solverNeedsReset = 1; }

bool isHeld(std::int32_t valveMode) {
  return valveMode == kHeldAtUpper || valveMode == kHeldAtLower;
}

// The valve opening sits on `limit`.  `inwards`: the rate points off the
// limit; `outwards`: it points onto or past it (both false for a NaN rate).
void settleAtLimit(SimStruct* S, std::int32_t& valveMode, Limit limit,
                   bool inwards, bool outwards) {
  if (valveMode == limit.leaving) {
    if (!outwards) return;
    valveMode = limit.held;
  } else if (valveMode == limit.held) {
    if (!inwards) return;
    valveMode = limit.leaving;
  } else {
    valveMode = inwards ? limit.leaving : limit.held;
  }
  requestSolverReset(S);
}

}  // namespace

void mdlUpdate(SimStruct* S, int /*tid*/) {
  const BlockData& data = blockData(S);
  const double upper = data.params[entry::kValveUpperLimit];
  const double lower = data.params[entry::kValveLowerLimit];
  const double rate = data.signals[signal::kValveRate];
  const double opening = S->contStates[state::kValveOpening];
  std::int32_t& valveMode = modeVector(S, mode::kValveOpening);
  // The clamp of the outputs has set an opening at or past a limit onto
  // it, so exact equality finds it.
  if (opening == upper)
    settleAtLimit(S, valveMode, kUpper, rate < 0.0, rate >= 0.0);
  else if (opening == lower)
    settleAtLimit(S, valveMode, kLower, rate > 0.0, rate <= 0.0);
  else
    valveMode = kWithinLimits;
}

void mdlDerivatives(SimStruct* S) {
  const double* B = blockData(S).signals;
  const std::int32_t valveMode = modeVector(S, mode::kValveOpening);
  for (int i = 0; i < kStateCount; ++i) {
    const int rate = kStates.byState[static_cast<std::size_t>(i)].rate;
    if (i != state::kValveOpening) {
      S->dX[i] = B[rate];
      continue;
    }
    // A valve opening held at a limit is not integrated.
    const bool held = isHeld(valveMode);
    S->dX[i] = held ? 0.0 : B[rate];
    S->contStateDisabled[i] = held ? 1 : 0;
  }
}

void mdlZeroCrossings(SimStruct* S) {
  const BlockData& data = blockData(S);
  const double* P = data.params;
  const double* B = data.signals;
  const double opening = S->contStates[state::kValveOpening];
  const double upper = P[entry::kValveUpperLimit];
  const double lower = P[entry::kValveLowerLimit];
  const double u = input(S);
  const std::int32_t valveMode = modeVector(S, mode::kValveOpening);
  double* zc = S->nonsampledZCs;

  zc[0] = B[kJunction.netInflow];
  // While the opening leaves a limit that it still touches, the crossing
  // of that limit is pinned to zero.
  zc[1] = (valveMode == kLeavingUpper && opening >= upper) ? 0.0
                                                           : opening - upper;
  zc[2] = (valveMode == kLeavingLower && opening <= lower) ? 0.0
                                                           : opening - lower;
  zc[3] = isHeld(valveMode) ? B[signal::kValveRate] : 0.0;
  zc[4] = u - P[entry::kRateUpperLimit];
  zc[5] = u - P[entry::kRateLowerLimit];
  constexpr int kFirstFlowReversal = 6;
  for (std::size_t i = 0; i < kFlowReversalSignals.size(); ++i)
    zc[kFirstFlowReversal + static_cast<int>(i)] = B[kFlowReversalSignals[i]];
}

}  // namespace block_b
