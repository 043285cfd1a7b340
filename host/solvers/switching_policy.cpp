#include "host/solvers/switching_policy.h"

#include <algorithm>

namespace rigsim {
namespace {

// The method in use's evaluations per unit of simulated time since the
// last look; 0 when the look covered no time and so says nothing.
double costOf(const StiffnessLook& look) {
  return look.span > 0.0 ? look.evaluations / look.span : 0.0;
}

// How many times slower than the dominant mode decays the solution moves;
// without motion, infinite beside a mode and 0 without one.
double slowingOf(const StiffnessLook& look) {
  if (look.motionRate > 0.0) return look.radius / look.motionRate;
  return look.radius > 0.0 ? HUGE_VAL : 0.0;
}

// On the explicit method: whether BDF may be tried here for a settled
// mode: the mode decays, and a Jacobian, what BDF pays on top of its
// cheaper steps, costs little beside an explicit step.
bool settledTrialPossible(const StiffnessLook& look) {
  return look.decaying && look.jacobianEvaluations <=
                              kCheapJacobianShare * kExplicitStepEvaluations;
}

bool settledBesideTheMode(const StiffnessLook& look) {
  return settledTrialPossible(look) && slowingOf(look) >= kSettled;
}

bool sameRegime(double radius, double other) {
  return radius <= kRadiusFactor * other && other <= kRadiusFactor * radius;
}

// On BDF, at a counted look: whether its step is one the explicit method
// could take too.  A step short for accuracy (h rho below kAccuracyHeld)
// is no such sign while the stiffness that brought BDF in is still there:
// the explicit method's steps would be as short, at six evaluations each.
// Once rho has fallen more than kStiffnessGone times below the radius at
// which BDF was entered (a valve shutting), the stiffness is going; and an
// oscillation that lasts is left to the explicit method at any step.
bool bdfStepWithinExplicitReach(const SwitchingState& state,
                                const StiffnessLook& look) {
  const double stiffness = look.largestStep * look.radius;
  const bool stiffnessGoing =
      look.radius * kStiffnessGone < state.radiusEnteredBdf;
  const bool lastingRing =
      !look.decaying && state.oscillationTurned >= kRingRadians;
  return stiffness < kExplicitSuffices &&
         (lastingRing || stiffness >= kAccuracyHeld || stiffnessGoing);
}

// On BDF tried for a settled mode, at its first counted look: whether it
// cost more per unit of simulated time than the explicit method did when
// it was tried.  Either way the trial is over.
bool failsItsTrial(SwitchingState& state, const StiffnessLook& look) {
  if (state.looksSinceSwitch == 0 || state.costToBeat <= 0.0) return false;
  const bool failed = costOf(look) > state.costToBeat;
  state.costToBeat = 0.0;
  return failed;
}

// On BDF: counts the look when its step is one the explicit method could
// take too, and says whether to leave.
bool leavesBdf(SwitchingState& state, const StiffnessLook& look) {
  // The first look after the switch sees BDF's start, whose steps are
  // short whatever the problem.
  if (state.looksSinceSwitch > 0)
    state.lowLooks =
        bdfStepWithinExplicitReach(state, look) ? state.lowLooks + 1 : 0;
  return state.lowLooks >= kLowLooksToLeave &&
         (!look.decaying ||
          look.radius * kRadiusFactor < state.radiusOfFailedLeave);
}

// On the explicit method: whether the stiff mode holds its steps.
bool heldByStability(const SwitchingState& state, const StiffnessLook& look) {
  return look.largestStep * look.radius >= kStabilityBound ||
         state.stalledLooks >= kStalledLooks;
}

// Whether BDF was last left in this regime (a radius within kRadiusFactor)
// while it cost at least 1 / kCostMargin of what the explicit method costs
// now: the leave is paying, and undoing it would start the two methods
// taking turns.
bool leavePaying(const SwitchingState& state, const StiffnessLook& look) {
  const double cost = costOf(look);
  return state.bdfWhenLeft.perTime > 0.0 && cost > 0.0 &&
         sameRegime(look.radius, state.bdfWhenLeft.radius) &&
         cost <= kCostMargin * state.bdfWhenLeft.perTime;
}

// Whether a trial of BDF for a settled mode already failed in this regime
// while the explicit method costs no more than kCostMargin times what BDF
// cost in it: trying again would only repeat it.
bool trialFailedHere(const SwitchingState& state, const StiffnessLook& look) {
  const double cost = costOf(look);
  return state.failedTrial.perTime > 0.0 && cost > 0.0 &&
         sameRegime(look.radius, state.failedTrial.radius) &&
         cost <= kCostMargin * state.failedTrial.perTime;
}

// On the explicit method: whether to go to BDF.  At the first look after
// leaving BDF, a return for shortened steps marks the leave as failed; a
// try for a settled mode leaves the cost that BDF must beat.
bool entersBdf(SwitchingState& state, const StiffnessLook& look) {
  state.costToBeat = 0.0;
  // BDF is worth having only for a mode that decays: one that oscillates
  // it damps, and the explicit method is the right one there whatever the
  // step sizes say.
  if (!look.decaying) return false;
  const bool stepLost =
      look.largestStep * kStepLossToReturn < state.stepLeftBdf;
  if (state.justLeftBdf && stepLost) state.radiusOfFailedLeave = look.radius;
  if (stepLost) return true;
  // The first look after a leave sees the explicit method's start, which
  // says nothing yet of what it costs.
  if (state.justLeftBdf || leavePaying(state, look)) return false;
  if (heldByStability(state, look)) return true;
  if (!settledBesideTheMode(look) || trialFailedHere(state, look))
    return false;
  state.costToBeat = costOf(look);
  return true;
}

// On the explicit method: the looks in a row whose steps did not grow, at
// an h rho where the stiff mode may be what holds them.
int stalledLooksAfter(const SwitchingState& state, const StiffnessLook& look) {
  const bool stalled = state.looksSinceSwitch > 0 &&
                       look.largestStep * look.radius >= kHeldNearStability &&
                       look.largestStep <= state.lastStep;
  return stalled ? state.stalledLooks + 1 : 0;
}

// Looks grow rarer while the radius holds and the method stays, unless on
// the explicit method the solution is settling beside a mode for which BDF
// may be tried: its slowing more than doubled since the last look.
int nextCheckInterval(const SwitchingState& state, const StiffnessLook& look,
                      bool switching) {
  const bool settling = !state.onBdf && settledTrialPossible(look) &&
                        slowingOf(look) > kRadiusFactor * state.lastSlowing;
  return sameRegime(look.radius, state.lastRadius) && !switching && !settling
             ? std::min(2 * state.checkInterval, kLongestCheckInterval)
             : kCheckInterval;
}

}  // namespace

SwitchingState afterLook(const SwitchingState& state,
                         const StiffnessLook& look) {
  SwitchingState next = state;
  next.oscillationTurned =
      look.decaying ? 0.0
                    : state.oscillationTurned + look.span * look.radius;
  if (!state.onBdf) next.stalledLooks = stalledLooksAfter(state, look);
  const bool toBdf = !state.onBdf && entersBdf(next, look);
  const bool trialFailed = state.onBdf && failsItsTrial(next, look);
  const bool toExplicit =
      state.onBdf && (trialFailed || leavesBdf(next, look));
  const bool switching = toBdf || toExplicit;
  ++next.looksSinceSwitch;
  next.checkInterval = nextCheckInterval(state, look, switching);
  next.lastRadius = look.radius;
  next.lastStep = look.largestStep;
  next.lastSlowing = slowingOf(look);
  // A leave of BDF that the first look after it keeps was no failure.
  if (state.justLeftBdf && !toBdf) next.radiusOfFailedLeave = kNoFailedLeave;
  next.justLeftBdf = false;
  if (!switching) return next;
  if (toExplicit) {
    next.radiusLeftBdf = look.radius;
    // Left for its cost, BDF's steps say nothing of the explicit method's.
    next.stepLeftBdf = trialFailed ? 0.0 : look.largestStep;
    next.justLeftBdf = true;
    // Left for an oscillation, BDF's cost says nothing of the next
    // decaying stretch; nor, left after a failed trial, does it: that cost
    // is BDF's start in the tail of a transient (order one, short steps,
    // a Jacobian every few of them), far above what it costs once the
    // explicit steps are held by stability, which must bring it back.
    const MeasuredCost cost{costOf(look), look.radius};
    next.bdfWhenLeft = look.decaying && !trialFailed ? cost : MeasuredCost{};
    if (trialFailed) next.failedTrial = cost;
  }
  if (toBdf) next.radiusEnteredBdf = look.radius;
  next.onBdf = toBdf;
  next.lowLooks = 0;
  next.stalledLooks = 0;
  next.looksSinceSwitch = 0;
  return next;
}

}  // namespace rigsim
