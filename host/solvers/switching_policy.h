// When the switching solver auto changes method, decided from its looks
// at the stiffness and at what the method in use cost since the last look,
// so that the rules can be followed (and tested) without a solver.  At
// each look it knows the dominant eigenvalue's modulus rho, whether its
// mode decays, h, the largest step the method in use was about to take
// after any of its steps since the last look, and the derivative
// evaluations that method spent over the simulated time it covered since
// then: its cost per unit of simulated time.
// Short steps are no sign that a problem is not stiff: BDF's steps are
// short for accuracy in a fast transient, and the explicit method's would
// be as short there, at six evaluations each.  What the explicit method
// has over BDF is that it needs no Jacobian or Newton iteration; what
// holds it back is its stability limit, about 3.3 / rho.  The rules:
// - To BDF only for a decaying mode.  An oscillating one that lasts (the
//   lumped plant's undamped ring with its valve shut) BDF damps, and the
//   explicit method is the right one there at any step size.
// - To BDF, while the dominant mode decays, when either
//   - the explicit steps are held by stability: they press against
//     Dormand-Prince's stability limit (h rho of 3 and more), or, at h rho
//     of 0.5 and more, have not grown for two looks in a row (near a stiff
//     mode the error test holds them below the limit, which they then
//     never reach).  Whatever happened before, stability brings BDF back,
//     with one exception, the hysteresis: when BDF was last left in the
//     same regime (a radius within a factor of 2), the explicit method
//     must cost more than kCostMargin times what BDF cost then.  Short of
//     that the leave is paying, and undoing it would start the two
//     methods taking turns.  The first look after a leave is not counted:
//     it measures the explicit method's start.  Or
//   - the solution has settled beside the mode: it moves (its slope turns)
//     at least kSettled times slower than the mode decays, so the mode
//     needs no resolving any more and the explicit steps, still short for
//     accuracy in the transient's tail, will grow until stability holds
//     them.  BDF, whose steps there are no longer but cost about 1.4
//     evaluations against six, is tried early, while a Jacobian costs no
//     more than half an explicit step (its Jacobians are what BDF pays on
//     top, several of them in its first steps).  The same hysteresis
//     applies.  It is a trial: at its first counted look BDF must cost no
//     more per unit of simulated time than the explicit method did when
//     it was tried, or it is left at once.  Its steps then say nothing of
//     the explicit method's, and its cost, that of BDF's start, nothing of
//     what BDF costs once stability holds the explicit steps, which brings
//     it back as above; in that regime it is tried again only once the
//     explicit method costs more than kCostMargin times it.  Or
//   - the explicit steps have become more than three times shorter than
//     BDF's were when it was last left: near a stiff mode the explicit
//     method's error test, not only its stability, can hold its steps far
//     below the stability limit.
// - Back to Dormand-Prince after two looks in a row at which BDF's step is
//   one the explicit method could take too: h rho below 10 (no more than
//   about three times the explicit method's stable step) and, for a
//   decaying mode, at least 1 (shorter, BDF's steps are short for
//   accuracy, not for want of stiffness), unless rho has fallen 16 times
//   below the radius at which BDF was entered (the stiffness is going: a
//   valve shutting).  For an oscillating mode short steps count once it
//   has turned through four periods over the looks in a row that saw it
//   oscillate: a ring that lasts, which BDF would damp, rather than the
//   passing complex pair of a fast transient.  The first look after the
//   switch is not counted (BDF's start takes short steps whatever the
//   problem).  When Dormand-Prince lasted only to the first look after
//   such a leave (its steps had shortened), the next leave also needs the
//   dominant mode to oscillate or rho to have fallen below half of what it
//   was at that look.
// - Steps between looks: 20, doubling up to 320 while rho stays within a
//   factor of 2 of the last look's and the method stays; back to 20 at any
//   other look.  Also back to 20, on the explicit method, when the
//   solution's slowing beside a decaying mode (rho over its rate of
//   motion) more than doubled since the last look, where BDF may be
//   tried: a settling transient is caught within 20 steps of settling,
//   not hundreds.
// A kinetics problem whose fast species reach their balance within a
// millisecond (a radius of about 2000 building from nearly 0) settles
// there: BDF is tried at a slowing of 3, 1.3 to 1.7 ms in, where the
// explicit steps are still short for accuracy (h rho 0.015 to 0.085),
// rather than 0.26 to 0.46 s later, when they stall near the stiff mode
// after 4,000 to 8,000 evaluations.
// The distributed plant's slowest mode (-874) decays, and its explicit
// steps reach h rho of 3 within its first seconds: BDF is tried once, its
// own steps are no longer (h rho about 3, far below 10) and it is left
// after two counted looks.  The explicit method then costs about five
// times BDF's evaluations per second there, each of them far cheaper, and
// below kCostMargin times, so BDF is not tried again.  The lumped plant
// started at its steady point with the valve open chatters at a zero
// crossing under BDF (a restart at every step); BDF is left, and the
// explicit method, though held by stability, stays until its steps
// collapse, rather than the two taking turns at every crossing.
#pragma once

#include <cmath>

namespace rigsim {

// Steps of the method in use between two looks at the stiffness: a look
// costs an evaluation per group of the Jacobian's columns (one per column
// after the block changed its modes), and a switch sooner than this would
// not have paid for the restart anyway.
constexpr int kCheckInterval = 20;
// While the looks find nothing to change and the spectral radius stays
// within kRadiusFactor of the last look's, the interval doubles up to
// this: the distributed plant's runs otherwise spend a fifth of their
// evaluations on looks that all say the same.
constexpr int kLongestCheckInterval = 320;
// h rho at which Dormand-Prince, stable up to about 3.3 on the negative
// real axis, is taken to press against its stability limit: h is the
// largest step it was about to take since the last look, which there
// overshoots the limit and is rejected.
constexpr double kStabilityBound = 3.0;
// h rho from which explicit steps that have stopped growing near a
// decaying mode are taken to be held by it: far below it the error test
// of the solution itself holds them.
constexpr double kHeldNearStability = 0.5;
// How many times slower than the dominant decaying mode the solution must
// move for the mode to be settled: within a fast transient the two are
// about equal (the solution moves along the mode), and a non-stiff
// problem's slope turns at about its modes' rates; 3 is the least at
// which a kinetics transient's settling is caught soon enough for BDF's
// cheaper steps to pay (a ball with air drag reaches 2.7 just above the
// floor, where it is near its terminal speed).
constexpr double kSettled = 3.0;
// Evaluations of one Dormand-Prince step (six stages, the seventh the next
// step's first).
constexpr double kExplicitStepEvaluations = 6.0;
// A Jacobian of at most this share of an explicit step's evaluations makes
// trying BDF for a settled mode worth it: in the transient's tail BDF's
// steps are about half as long as the explicit method's, at 1.4
// evaluations each plus its Jacobians, which it refreshes every few steps
// there.  (A Jacobian of five column groups, as the lumped plant's, makes
// the trial a wash that adds changes of method.)
constexpr double kCheapJacobianShare = 0.5;
// Looks in a row without growth of the explicit steps that make them held.
constexpr int kStalledLooks = 2;
// h rho below which BDF's step is no more than about three times what
// Dormand-Prince could take stably (3.3 / rho): there the explicit method,
// without a Newton iteration or a Jacobian, is the cheaper.  h is BDF's
// largest step since the last look.
constexpr double kExplicitSuffices = 10.0;
// h rho below which BDF's steps, for a decaying mode, are short for
// accuracy: a third of the explicit method's stable step and less, where
// the explicit method's steps would be held by accuracy too.
constexpr double kAccuracyHeld = 1.0;
// Radians an oscillating mode must have turned through, over looks in a
// row, before BDF's steps short for accuracy leave it: a ring that lasts
// (four periods), not the passing complex pair of a fast transient (a
// relaxation oscillator's jump turns through fewer than three).
constexpr double kRingRadians = 8.0 * 3.14159265358979323846;
// How many times below the radius at which BDF was entered rho must fall
// before BDF's steps short for accuracy no longer keep it.
constexpr double kStiffnessGone = 16.0;
// Counted looks in a row within the explicit method's reach before BDF is
// left.
constexpr int kLowLooksToLeave = 2;
// How many times more evaluations per unit of simulated time the explicit
// method must cost than BDF did when it was left in the same regime before
// BDF is tried again there: each of BDF's evaluations comes with a Newton
// iteration's linear solve, and taking turns costs restarts.
constexpr double kCostMargin = 10.0;
// Radii within this factor of each other are one regime: a cost measured
// at one stands for the other.  The interval between looks grows while
// the radius stays within it.  After a failed leave, rho must fall this
// many times below its radius before BDF is left for a decaying mode.
constexpr double kRadiusFactor = 2.0;
// An explicit step more than this many times shorter than BDF's last
// steps means that the explicit method is held back after all: back to
// BDF.
constexpr double kStepLossToReturn = 3.0;
// The radius of a failed leave when there was none.
constexpr double kNoFailedLeave = HUGE_VAL;

// What one look at the stiffness saw, and what the method in use cost
// since the last look.
struct StiffnessLook {
  double radius = 0.0;       // rho, the dominant eigenvalue's modulus
  bool decaying = false;     // its mode decays rather than oscillates
  double largestStep = 0.0;  // h, of the method in use since the last look
  double evaluations = 0.0;  // by the method in use since the last look
  double span = 0.0;         // the simulated time they covered
  // How fast the solution moves: the rate at which its slope turns
  // (stiffness_estimate.h); 0 at rest.
  double motionRate = 0.0;
  // What the look's Jacobian cost in evaluations: what BDF pays for each
  // of its own.
  double jacobianEvaluations = 0.0;
};

// A method's measured cost per unit of simulated time and the radius at
// which it was measured; 0 when there is none to go by.
struct MeasuredCost {
  double perTime = 0.0;
  double radius = 0.0;
};

// What the rules remember from one look to the next.
struct SwitchingState {
  bool onBdf = false;
  int checkInterval = kCheckInterval;  // steps from this look to the next
  double lastRadius = 0.0;             // at the last look
  double lastStep = 0.0;               // h at the last look
  double lastSlowing = 0.0;            // rho over the motion's rate, then
  // Counted looks in a row on BDF within the explicit method's reach.
  int lowLooks = 0;
  // Looks in a row on the explicit method whose steps did not grow.
  int stalledLooks = 0;
  int looksSinceSwitch = 0;
  double radiusEnteredBdf = 0.0;  // at the last switch to BDF
  // Radians the dominant mode turned through (each look's span times its
  // radius) over the looks in a row that found it oscillating.
  double oscillationTurned = 0.0;
  double radiusLeftBdf = 0.0;  // at the last leave of BDF
  double stepLeftBdf = 0.0;    // BDF's largest step before it was left
  // BDF's cost at the last leave, none when it was left for an
  // oscillation.
  MeasuredCost bdfWhenLeft;
  // The explicit method's cost when BDF was tried for a settled mode,
  // which BDF must beat at its first counted look; 0 when BDF was entered
  // otherwise, or has beaten it.
  double costToBeat = 0.0;
  // BDF's cost when such a trial last failed, none when none has: no
  // trial again in that regime until the explicit method costs more than
  // kCostMargin times it.
  MeasuredCost failedTrial;
  bool justLeftBdf = false;    // no look on the explicit method since
  double radiusOfFailedLeave = kNoFailedLeave;
};

// The state after a look.  The method changes when the result's onBdf
// differs from `state`'s.
SwitchingState afterLook(const SwitchingState& state,
                         const StiffnessLook& look);

}  // namespace rigsim
