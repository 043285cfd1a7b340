// van_der_pol_sf: the van der Pol relaxation oscillator with mu = 1000,
//   y0' = y1,  y1' = mu (1 - y0^2) y1 - y0,  y(0) = (2, 0),
// on the time scale of its slow motion (a period of about 1614 s, with a
// jump of about 1e-3 s in each half period): stiff on its slow branches,
// where the dominant eigenvalue is about -mu (y0^2 - 1) and decays.
// Over 3000 s: a little less than two periods.
// No input, no zero crossing; the outputs are the two states.
#include "frame/library.h"

namespace van_der_pol {
namespace {

constexpr double kMu = 1000.0;

enum State { kPosition, kVelocity, kStateCount };
constexpr int kOutputWidths[] = {kStateCount};

constexpr frame::BlockDeclaration kDeclaration =
    frame::statesOutDeclaration("van_der_pol_sf", kStateCount, kOutputWidths);

void mdlInitializeConditions(SimStruct* S) {
  S->contStates[kPosition] = 2.0;
  S->contStates[kVelocity] = 0.0;
}

void mdlDerivatives(SimStruct* S) {
  const double* x = S->contStates;
  S->dX[kPosition] = x[kVelocity];
  S->dX[kVelocity] =
      kMu * (1.0 - x[kPosition] * x[kPosition]) * x[kVelocity] - x[kPosition];
}

const frame::BlockDescription kBlock = frame::describe<kDeclaration>(
    {&mdlInitializeConditions, &frame::outputStates, nullptr, &mdlDerivatives,
     nullptr});

}  // namespace
}  // namespace van_der_pol

RIG_BLOCK_GATEWAY(mexFunction, van_der_pol::kBlock)
