// When the switching solver auto changes method, decided from its looks
// at the stiffness alone, so that the rules can be followed (and tested)
// without a solver.  At each look it knows the dominant eigenvalue's
// modulus rho, whether its mode decays, and h, the largest step the method
// in use was about to take after any of its steps since the last look.
// The rules:
// - BDF only for a decaying mode.  An oscillating one (the lumped plant's
//   undamped ring with its valve shut) BDF damps, and the explicit method
//   is the right one there at any step size.
// - To BDF, while the dominant mode decays, when either
//   - the explicit steps press against Dormand-Prince's stability limit
//     (h rho of 3 and more) and rho is more than twice the radius at which
//     BDF was last left (any rho before BDF was ever left), or
//   - the explicit steps have become more than three times shorter than
//     BDF's were when it was last left: near a stiff mode the explicit
//     method's error test, not only its stability, can hold its steps far
//     below the stability limit.  Whether BDF's steps are longer is learnt
//     by trying.
// - Back to Dormand-Prince after two looks in a row at which BDF's h rho
//   is below 10, the first look after the switch not counted (BDF's start
//   takes short steps whatever the problem).  When the explicit method was
//   given up at the first look after leaving BDF (a failed leave, by the
//   shortened steps), BDF is left next only if, besides, the dominant mode
//   oscillates or rho has fallen below half the radius of the failed leave.
// - Steps between looks: 20, doubling up to 320 while rho stays within a
//   factor of 2 of the last look's and the method stays; back to 20 at any
//   other look.
// The distributed plant's slowest mode (-874) decays, and its explicit
// steps reach h rho of 3 within its first seconds: BDF is tried once, its
// own steps are no longer (h rho about 3, far below 10) and it is left
// after two counted looks; rho stays where it was, so BDF is not tried
// again.
#pragma once

#include <cmath>

namespace rigsim {

// Steps of the method in use between two looks at the stiffness: a look
// costs an evaluation per group of the Jacobian's columns (one per column
// after the block changed its modes), and a switch sooner than this would
// not have paid for the restart anyway.
constexpr int kCheckInterval = 20;
// While the looks find nothing to change and the spectral radius stays
// within kRadiusGrowthForRetry of the last look's, the interval doubles up
// to this: the distributed plant's runs otherwise spend a fifth of their
// evaluations on looks that all say the same.
constexpr int kLongestCheckInterval = 320;
// h rho at which Dormand-Prince, stable up to about 3.3 on the negative
// real axis, is taken to press against its stability limit: h is the
// largest step it was about to take since the last look, which there
// overshoots the limit and is rejected.
constexpr double kStabilityBound = 3.0;
// h rho below which BDF's step is no more than about three times what
// Dormand-Prince could take stably (3.3 / rho): there the explicit method,
// without a Newton iteration or a Jacobian, is the cheaper.  h is BDF's
// largest step since the last look.
constexpr double kExplicitSuffices = 10.0;
// Counted looks in a row below kExplicitSuffices before BDF is left.
constexpr int kLowLooksToLeave = 2;
// Once BDF has been left, it is tried again by the stability bound only
// when the spectral radius has grown more than this many times over the
// radius at which it was left (the lumped plant's valve opening further),
// not at every look: a problem that BDF cannot step faster is tried once.
// After a failed leave, rho must fall this many times below its radius
// before BDF is left for a decaying mode.
constexpr double kRadiusGrowthForRetry = 2.0;
// An explicit step more than this many times shorter than BDF's last
// steps means that the explicit method is held back after all: back to
// BDF.
constexpr double kStepLossToReturn = 3.0;
// The radius of a failed leave when there was none.
constexpr double kNoFailedLeave = HUGE_VAL;

// What one look at the stiffness saw.
struct StiffnessLook {
  double radius = 0.0;       // rho, the dominant eigenvalue's modulus
  bool decaying = false;     // its mode decays rather than oscillates
  double largestStep = 0.0;  // h, of the method in use since the last look
};

// What the rules remember from one look to the next.
struct SwitchingState {
  bool onBdf = false;
  int checkInterval = kCheckInterval;  // steps from this look to the next
  double lastRadius = 0.0;             // at the last look
  // Counted looks in a row on BDF with h rho below kExplicitSuffices.
  int lowLooks = 0;
  int looksSinceSwitch = 0;
  double radiusLeftBdf = 0.0;  // at the last leave of BDF
  double stepLeftBdf = 0.0;    // BDF's largest step before it was left
  bool justLeftBdf = false;    // no look on the explicit method since
  double radiusOfFailedLeave = kNoFailedLeave;
};

// The state after a look.  The method changes when the result's onBdf
// differs from `state`'s.
SwitchingState afterLook(const SwitchingState& state,
                         const StiffnessLook& look);

}  // namespace rigsim
