// robertson_sf: the three-species kinetics of Robertson,
//   y0' = -0.04 y0 + 1e4 y1 y2
//   y1' =  0.04 y0 - 1e4 y1 y2 - 3e7 y1^2
//   y2' =  3e7 y1^2,                 y(0) = (1, 0, 0),
// stiff from its first moments (an eigenvalue near -1e4), with components
// of very different sizes: y1 stays below 4e-5 while y0 and y2 are of
// order 1.  No input, no zero crossing; the outputs are the three states.
#include "frame/library.h"

namespace robertson {
namespace {

constexpr double kSlow = 0.04;
constexpr double kMiddle = 1e4;
constexpr double kFast = 3e7;

enum State { kA, kB, kC, kStateCount };
constexpr int kOutputWidths[] = {kStateCount};

constexpr frame::BlockDeclaration kDeclaration =
    frame::statesOutDeclaration("robertson_sf", kStateCount, kOutputWidths);

void mdlInitializeConditions(SimStruct* S) {
  S->contStates[kA] = 1.0;
  S->contStates[kB] = 0.0;
  S->contStates[kC] = 0.0;
}

void mdlDerivatives(SimStruct* S) {
  const double* x = S->contStates;
  const double decay = kSlow * x[kA];
  const double recombination = kMiddle * x[kB] * x[kC];
  const double conversion = kFast * x[kB] * x[kB];
  S->dX[kA] = -decay + recombination;
  S->dX[kB] = decay - recombination - conversion;
  S->dX[kC] = conversion;
}

const frame::BlockDescription kBlock = frame::describe<kDeclaration>(
    {&mdlInitializeConditions, &frame::outputStates, nullptr, &mdlDerivatives,
     nullptr});

}  // namespace
}  // namespace robertson

RIG_BLOCK_GATEWAY(mexFunction, robertson::kBlock)
