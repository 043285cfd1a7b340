#include "host/solvers/switching_policy.h"

#include <algorithm>

namespace rigsim {
namespace {

// On BDF: counts the look when its step is one the explicit method could
// take too, and says whether to leave.
bool leavesBdf(SwitchingState& state, const StiffnessLook& look) {
  const double stiffness = look.largestStep * look.radius;
  // The first look after the switch sees BDF's start, whose steps are
  // short whatever the problem.
  if (state.looksSinceSwitch > 0)
    state.lowLooks = stiffness < kExplicitSuffices ? state.lowLooks + 1 : 0;
  return state.lowLooks >= kLowLooksToLeave &&
         (!look.decaying ||
          look.radius * kRadiusGrowthForRetry < state.radiusOfFailedLeave);
}

// On the explicit method: whether to go to BDF.  At the first look after
// leaving BDF, a return for shortened steps marks the leave as failed.
bool entersBdf(SwitchingState& state, const StiffnessLook& look) {
  // BDF is worth having only for a mode that decays: one that oscillates
  // it damps, and the explicit method is the right one there whatever the
  // step sizes say.
  if (!look.decaying) return false;
  const double stiffness = look.largestStep * look.radius;
  const bool stepLost =
      look.largestStep * kStepLossToReturn < state.stepLeftBdf;
  if (state.justLeftBdf && stepLost) state.radiusOfFailedLeave = look.radius;
  return stepLost ||
         (stiffness >= kStabilityBound &&
          look.radius > kRadiusGrowthForRetry * state.radiusLeftBdf);
}

// Looks grow rarer while the radius holds and the method stays.
int nextCheckInterval(const SwitchingState& state, const StiffnessLook& look,
                      bool switching) {
  const double rho = look.radius;
  const bool steady = rho <= kRadiusGrowthForRetry * state.lastRadius &&
                      state.lastRadius <= kRadiusGrowthForRetry * rho;
  return steady && !switching
             ? std::min(2 * state.checkInterval, kLongestCheckInterval)
             : kCheckInterval;
}

}  // namespace

SwitchingState afterLook(const SwitchingState& state,
                         const StiffnessLook& look) {
  SwitchingState next = state;
  const bool toBdf = !state.onBdf && entersBdf(next, look);
  const bool toExplicit = state.onBdf && leavesBdf(next, look);
  const bool switching = toBdf || toExplicit;
  ++next.looksSinceSwitch;
  next.checkInterval = nextCheckInterval(state, look, switching);
  next.lastRadius = look.radius;
  // A leave of BDF that the first look after it keeps was no failure.
  if (state.justLeftBdf && !toBdf) next.radiusOfFailedLeave = kNoFailedLeave;
  next.justLeftBdf = false;
  if (!switching) return next;
  if (toExplicit) {
    next.radiusLeftBdf = look.radius;
    next.stepLeftBdf = look.largestStep;
    next.justLeftBdf = true;
  }
  next.onBdf = toBdf;
  next.lowLooks = 0;
  next.looksSinceSwitch = 0;
  return next;
}

}  // namespace rigsim
