// Block B's mode machine of the valve opening, its derivatives and its
// zero-crossing signals.
#include <cstdint>

#include "block_b/model.h"
#include "block_b/parameters.h"
#include "block_b/wiring.h"
#include "frame/block_kit.h"

namespace block_b {
namespace {

frame::limited::Limits valveLimits(const double* P) {
  return {P[entry::kValveUpperLimit], P[entry::kValveLowerLimit]};
}

}  // namespace

// The clamp of the outputs has set an opening at or past a limit onto it,
// so exact equality finds it.  The opening's rate is the limited input.
void mdlUpdate(SimStruct* S, int /*tid*/) {
  const BlockData& data = frame::blockData(S);
  std::int32_t& valveMode = frame::workElement(S, dwork::kValveOpeningMode);
  const frame::limited::Transition next = frame::limited::next(
      S->contStates[state::kValveOpening], valveLimits(data.params), valveMode,
      data.signals[signal::kValveRate]);
  valveMode = next.mode;
  if (next.requestsReset) frame::requestSolverReset(S);
}

void mdlDerivatives(SimStruct* S) {
  const double* B = frame::blockData(S).signals;
  for (int i = 0; i < kStateCount; ++i) {
    const int rate = kStates.byState[static_cast<std::size_t>(i)].rate;
    if (i == state::kValveOpening)
      frame::limited::integrate(
          S, i, frame::workElement(S, dwork::kValveOpeningMode), B[rate]);
    else
      S->dX[i] = B[rate];
  }
}

void mdlZeroCrossings(SimStruct* S) {
  const BlockData& data = frame::blockData(S);
  const double* P = data.params;
  const double* B = data.signals;
  const double opening = S->contStates[state::kValveOpening];
  const frame::limited::Limits limits = valveLimits(P);
  const double u = frame::input(S);
  const std::int32_t valveMode = frame::workElement(S, dwork::kValveOpeningMode);
  double* zc = frame::zeroCrossings(S);

  zc[crossing::kNetInflow] = B[kJunction.netInflow];
  zc[crossing::kUpperLimit] =
      frame::limited::upperCrossing(opening, limits, valveMode);
  zc[crossing::kLowerLimit] =
      frame::limited::lowerCrossing(opening, limits, valveMode);
  zc[crossing::kHeldRate] =
      frame::limited::heldRateCrossing(valveMode, B[signal::kValveRate]);
  zc[crossing::kRateUpperLimit] = u - P[entry::kRateUpperLimit];
  zc[crossing::kRateLowerLimit] = u - P[entry::kRateLowerLimit];
  for (std::size_t i = 0; i < kFlowReversalSignals.size(); ++i)
    zc[crossing::kFirstFlowReversal + static_cast<int>(i)] =
        B[kFlowReversalSignals[i]];
}

}  // namespace block_b
