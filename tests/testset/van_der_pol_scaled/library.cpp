// van_der_pol_scaled_sf: the van der Pol oscillator in its scaled form,
// time measured in units of mu and eps = 1 / mu^2 = 1e-6,
//   y0' = y1,  y1' = ((1 - y0^2) y1 - y0) / eps,  y(0) = (2, -0.66),
// over 2 time units (a period is 3 - 2 ln 2 = 1.61): the slow branches are
// stiff (an eigenvalue near -(y0^2 - 1) / eps), the jumps are fast.
// No input, no zero crossing; the outputs are the two states.
#include "frame/library.h"

namespace van_der_pol_scaled {
namespace {

constexpr double kEpsilon = 1e-6;

enum State { kPosition, kVelocity, kStateCount };
constexpr int kOutputWidths[] = {kStateCount};

constexpr frame::BlockDeclaration kDeclaration =
    frame::statesOutDeclaration("van_der_pol_scaled_sf", kStateCount, kOutputWidths);

void mdlInitializeConditions(SimStruct* S) {
  S->contStates[kPosition] = 2.0;
  S->contStates[kVelocity] = -0.66;
}

void mdlDerivatives(SimStruct* S) {
  const double* x = S->contStates;
  S->dX[kPosition] = x[kVelocity];
  S->dX[kVelocity] =
      ((1.0 - x[kPosition] * x[kPosition]) * x[kVelocity] - x[kPosition]) /
      kEpsilon;
}

const frame::BlockDescription kBlock = frame::describe<kDeclaration>(
    {&mdlInitializeConditions, &frame::outputStates, nullptr, &mdlDerivatives,
     nullptr});

}  // namespace
}  // namespace van_der_pol_scaled

RIG_BLOCK_GATEWAY(mexFunction, van_der_pol_scaled::kBlock)
