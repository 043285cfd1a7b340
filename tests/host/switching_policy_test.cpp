// The rules by which auto changes method, on their own: sequences of looks
// at the stiffness from a run's start, and the method and the interval to
// the next look that each leaves.  The radii are powers of two, so that
// every h rho below is exact and the rules' bounds are met exactly.  Each
// look covers one unit of simulated time, so its evaluations are its cost.
// Unless a case says otherwise, the solution moves along the dominant mode
// (a slowing of 1: a transient, nothing settled) and a Jacobian costs 3
// evaluations, little enough for BDF to be tried for a settled mode.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/solvers/switching_policy.h"

namespace {

using rigsim::StiffnessLook;
using rigsim::SwitchingState;

constexpr double kRho = 1024.0;
constexpr double kCheapJacobian = 3.0;

// A look at a mode of spectral radius `rho` whose method was about to take
// steps up to `hRho` / rho, and spent `cost` evaluations over a unit of
// simulated time.
StiffnessLook decaying(double hRho, double rho = kRho, double cost = 100) {
  return {rho, true, hRho / rho, cost, 1.0, rho, kCheapJacobian};
}
StiffnessLook oscillating(double hRho, double rho = kRho) {
  return {rho, false, hRho / rho, 100, 1.0, rho, kCheapJacobian};
}
// An oscillating mode seen over a look that covered one radian of it.
StiffnessLook passing(double hRho, double rho = kRho) {
  return {rho, false, hRho / rho, 100, 1.0 / rho, rho, kCheapJacobian};
}
// A look at a decaying mode beside which the solution moves `slowing`
// times slower than the mode decays, at a Jacobian of `jacobian`
// evaluations; short explicit steps (h rho 1/32), nowhere near stability.
StiffnessLook settled(double slowing, double cost = 100,
                      double jacobian = kCheapJacobian) {
  return {kRho, true, 1.0 / 32 / kRho, cost, 1.0, kRho / slowing, jacobian};
}
StiffnessLook atRest() { return {kRho, true, 1.0 / 32 / kRho, 100, 1.0, 0.0,
                                 kCheapJacobian}; }

using Looks = std::vector<StiffnessLook>;

Looks operator+(Looks a, const Looks& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// To BDF at the stability bound, and left at the second counted look
// whose h rho is 3: BDF's steps before it was left are 3 / kRho.
const Looks kToBdfAndBack = {decaying(3), decaying(3), decaying(3),
                             decaying(3)};
const char* const kToBdfAndBackMethods = "BBBE";
// Then, at the first look after the leave, explicit steps of 1 / (2 kRho),
// shorter than a third of BDF's: back to BDF, and the leave has failed.
const Looks kFailedLeave = kToBdfAndBack + Looks{decaying(0.5)};
const std::string kFailedLeaveMethods = std::string(kToBdfAndBackMethods) + "B";

struct PolicyCase {
  const char* name;
  Looks looks;
  std::string methods;  // after each look: B for BDF, E for the explicit
};

std::ostream& operator<<(std::ostream& os, const PolicyCase& c) {
  return os << c.name;
}

std::string methodsAfter(const Looks& looks) {
  SwitchingState state;
  std::string methods;
  for (const StiffnessLook& look : looks) {
    state = rigsim::afterLook(state, look);
    methods += state.onBdf ? 'B' : 'E';
  }
  return methods;
}

class SwitchingRules : public testing::TestWithParam<PolicyCase> {};

TEST_P(SwitchingRules, ChooseTheMethodLookByLook) {
  EXPECT_EQ(methodsAfter(GetParam().looks), GetParam().methods);
}

const PolicyCase kPolicyCases[] = {
    {"StabilityBoundSendsADecayingModeToBdf",
     {decaying(2.9), decaying(3)},
     "EB"},
    {"AnOscillatingModeStaysExplicitAtAnyStep",
     {oscillating(3), oscillating(1000)},
     "EE"},
    // h rho of 10 is not low: the count starts again.
    {"BdfLeftAfterTwoCountedLowLooksInARow",
     {decaying(3), decaying(1), decaying(1), decaying(10), decaying(9.5),
      decaying(9.5)},
     "BBBBBE"},
    // Below h rho of 1 BDF's steps are short for accuracy: no sign that the
    // explicit method could take them, however long that lasts.  For an
    // oscillation they are.
    {"BdfStepsShortForAccuracyDoNotLeaveADecayingMode",
     {decaying(3), decaying(0.5), decaying(0.5), decaying(0.01),
      decaying(0.99), decaying(1), decaying(1)},
     "BBBBBBE"},
    // Entered at 32 kRho: at more than 16 times below that radius the
    // stiffness is going (a valve shutting), and short steps leave BDF.
    {"BdfStepsShortForAccuracyLeaveOnceTheRadiusFellSixteenfold",
     {decaying(3, 32 * kRho), decaying(0.5, 2 * kRho),
      decaying(0.5, 2 * kRho), decaying(0.5, 2 * kRho),
      decaying(0.5, kRho), decaying(0.5, kRho)},
     "BBBBBE"},
    {"BdfStepsShortForAccuracyLeaveALastingRing",
     {decaying(3), oscillating(0.01), oscillating(0.01), oscillating(0.01)},
     "BBBE"},
    // A complex pair that has turned through less than four periods is a
    // passing one (a relaxation oscillator's jump): BDF's steps short for
    // accuracy keep it, longer ones leave it.
    {"BdfStepsShortForAccuracyKeepAPassingOscillation",
     {decaying(3), passing(0.01), passing(0.01), passing(0.01),
      passing(0.01)},
     "BBBBB"},
    // One radian a look: at the 26th the pair has turned through four
    // periods (25.1 radians) and counts, and the 27th leaves.
    {"BdfStepsShortForAccuracyLeaveOnceTheOscillationLasts",
     Looks{decaying(3)} + Looks(27, passing(0.01)),
     std::string(27, 'B') + "E"},
    {"BdfStepsWithinTheExplicitReachLeaveAPassingOscillation",
     {decaying(3), passing(2), passing(2), passing(2)},
     "BBBE"},
    {"AnOscillatingModeLeavesBdfOnlyAfterTwoCountedLowLooks",
     {decaying(3), oscillating(1), oscillating(1), oscillating(1)},
     "BBBE"},
    // Left at kRho at a cost of 100: held by stability in that regime, the
    // explicit method goes back only when it costs more than ten times
    // that (the first look after the leave not counted); at four times the
    // radius, whatever it costs.
    {"BdfRetriedInTheSameRegimeOnlyWhenTheExplicitCostsTenTimesMore",
     kToBdfAndBack + Looks{decaying(5, kRho, 5000), decaying(5, kRho, 1000),
                           decaying(5, 2 * kRho, 1000),
                           decaying(5, 2 * kRho, 1001)},
     "BBBEEEEB"},
    {"BdfRetriedAtAnotherRadiusWhateverTheCost",
     kToBdfAndBack + Looks{decaying(5), decaying(5, 4 * kRho, 1)},
     "BBBEEB"},
    // Left for an oscillation, BDF's cost says nothing: stability brings
    // it back at the first counted look, whatever the radius.
    {"BdfLeftForAnOscillationComesBackWhenStabilityHolds",
     {decaying(3), oscillating(1), oscillating(1), oscillating(1),
      decaying(3), decaying(3)},
     "BBBEEB"},
    // Explicit steps at h rho of 0.5 and more that stop growing are held
    // by the stiff mode: two looks in a row without growth, the first look
    // of the run not counted.  Below 0.5, or growing, they are not.
    {"ExplicitStepsThatStallNearTheStiffModeGoToBdf",
     {decaying(0.5), decaying(0.5), decaying(0.5), decaying(0.5)},
     "EEBB"},
    {"ExplicitStepsStalledFarBelowTheStiffModeStayExplicit",
     {decaying(0.25), decaying(0.25), decaying(0.25), decaying(0.25)},
     "EEEE"},
    {"GrowingExplicitStepsStayExplicit",
     {decaying(0.5), decaying(0.6), decaying(0.7), decaying(0.6),
      decaying(0.8)},
     "EEEEE"},
    // BDF's steps were 3 / kRho: explicit ones of exactly a third of that
    // are not yet a loss.  The return at a later look is no failed leave,
    // so BDF is left as usual.
    {"ExplicitStepsMoreThanThreeTimesShorterReturnToBdf",
     kToBdfAndBack + Looks{decaying(1), decaying(0.5), decaying(1),
                           decaying(1), decaying(1)},
     "BBBEEBBBE"},
    // A solution that moves three times slower than the decaying mode has
    // settled beside it: BDF is tried while its explicit steps are still
    // short.  Slower than that, or at rest, too; faster, not.
    {"ASettledSolutionGoesToBdfWhileTheExplicitStepsAreShort",
     {settled(2.9), settled(2.9), settled(3)},
     "EEB"},
    {"ASolutionAtRestBesideADecayingModeGoesToBdf", {atRest()}, "B"},
    // A Jacobian dearer than half an explicit step (3 evaluations) makes
    // BDF's steps no cheaper: the explicit method stays, as it does for a
    // mode that oscillates.
    {"ASettledSolutionStaysExplicitWhenAJacobianIsDear",
     {settled(100, 100, 3.5), settled(100, 100, 3.5)},
     "EE"},
    {"ASettledSolutionBesideAnOscillationStaysExplicit",
     {{kRho, false, 1.0 / 32 / kRho, 100, 1.0, kRho / 100, kCheapJacobian},
      {kRho, false, 1.0 / 32 / kRho, 100, 1.0, kRho / 100, kCheapJacobian}},
     "EE"},
    // Tried at a cost of 100, BDF must cost no more than that at its first
    // counted look (its first look sees its start, however dear).  Having
    // passed, it is judged by its steps alone; having failed, it is left
    // at once, and the explicit method, costing no more than ten times
    // the 101 BDF cost, is not made to try again in that regime, nor sent
    // back to BDF for steps shorter than BDF's.
    {"BdfTriedForASettledSolutionStaysWhileItCostsNoMore",
     {settled(3), decaying(0.5, kRho, 5000), decaying(0.5, kRho, 100),
      decaying(0.5, kRho, 1000)},
     "BBBB"},
    {"BdfTriedForASettledSolutionIsLeftWhenItCostsMore",
     {settled(3), decaying(0.5, kRho, 5000), decaying(1000, kRho, 101),
      settled(3), settled(3, 1010), settled(3, 1011)},
     "BBEEEB"},
    // What a failed trial cost is BDF's start, no measure of BDF once
    // stability holds the explicit steps: they bring it back at once,
    // however cheap the explicit method is beside that cost.
    {"AFailedTrialDoesNotKeepStabilityHeldStepsFromBdf",
     {settled(3), decaying(0.5, kRho, 5000), decaying(1000, kRho, 101),
      settled(3), decaying(rigsim::kStabilityBound, kRho, 200)},
     "BBEEB"},
    // The failed leave was at kRho: BDF is kept at half of it, left below.
    {"AfterAFailedLeaveADecayingModeKeepsBdfUntilTheRadiusHalves",
     kFailedLeave + Looks{decaying(1), decaying(1), decaying(1),
                          decaying(1, kRho / 2), decaying(1, kRho / 4)},
     kFailedLeaveMethods + "BBBBE"},
    // Left for the oscillation; the next look keeps the explicit method,
    // so the failed leave is forgotten: BDF, tried again at a radius above
    // twice the last leave's, is left as usual at that radius.
    {"AfterAFailedLeaveAnOscillatingModeLeavesBdfAndTheFailureIsForgotten",
     kFailedLeave + Looks{oscillating(1), oscillating(1), oscillating(1),
                          oscillating(1), decaying(4, 4 * kRho),
                          decaying(1, 4 * kRho), decaying(1, 4 * kRho),
                          decaying(1, 4 * kRho)},
     kFailedLeaveMethods + "BBEEBBBE"},
};

INSTANTIATE_TEST_SUITE_P(Policy, SwitchingRules,
                         testing::ValuesIn(kPolicyCases),
                         [](const auto& param_info) {
                           return std::string(param_info.param.name);
                         });

struct IntervalCase {
  const char* name;
  Looks looks;
  std::vector<int> intervals;  // steps to the next look, after each look
};

std::ostream& operator<<(std::ostream& os, const IntervalCase& c) {
  return os << c.name;
}

class LookIntervals : public testing::TestWithParam<IntervalCase> {};

TEST_P(LookIntervals, GrowWhileNothingChanges) {
  SwitchingState state;
  std::vector<int> intervals;
  for (const StiffnessLook& look : GetParam().looks) {
    state = rigsim::afterLook(state, look);
    intervals.push_back(state.checkInterval);
  }
  EXPECT_EQ(intervals, GetParam().intervals);
}

const IntervalCase kIntervalCases[] = {
    // The first look has no radius before it to compare with.  (Steps at
    // h rho of 0.25 are far enough below the stiff mode not to stall.)
    {"DoubleUpToTheLongestWhileTheRadiusHolds",
     Looks(7, decaying(0.25)),
     {20, 40, 80, 160, 320, 320, 320}},
    // Twice the last radius still holds; more than twice, up or down, not.
    {"ShortAgainWhenTheRadiusMovesMoreThanTwofold",
     {decaying(0.25), decaying(0.25, 2 * kRho), decaying(0.25, 4 * kRho + 4),
      decaying(0.25, 4 * kRho + 4), decaying(0.25, 2 * kRho + 1)},
     {20, 40, 20, 40, 20}},
    // On the explicit method, a solution slowing beside the decaying mode
    // (the slowing more than doubled) keeps the looks at 20 steps; twofold
    // is not more than doubled.  Not when a Jacobian is too dear for BDF to
    // be tried.
    {"ShortWhileTheSolutionSettles",
     {settled(0.25), settled(0.6), settled(1.3), settled(1.3), settled(2.6)},
     {20, 20, 20, 40, 80}},
    {"GrowingWhileASolutionSettlesWhereAJacobianIsDear",
     {settled(0.25, 100, 4), settled(0.5, 100, 4), settled(1.1, 100, 4)},
     {20, 40, 80}},
    {"ShortAgainAtASwitch",
     {decaying(0.25), decaying(0.25), decaying(3), decaying(3), decaying(3)},
     {20, 40, 20, 40, 80}},
};

INSTANTIATE_TEST_SUITE_P(Policy, LookIntervals,
                         testing::ValuesIn(kIntervalCases),
                         [](const auto& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
