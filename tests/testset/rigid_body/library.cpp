// rigid_body_sf: Euler's equations of a free rigid body,
//   y0' = y1 y2,  y1' = -y0 y2,  y2' = -0.51 y0 y1,  y(0) = (0, 1, 1),
// whose solution is (sn, cn, dn)(t | m = 0.51), the Jacobi elliptic
// functions, periodic with period 4 K(0.51) (about 7.4): a smooth,
// non-stiff problem with an answer in closed form.  No input, no zero
// crossing; the outputs are the three states.
#include "frame/library.h"

namespace rigid_body {
namespace {

constexpr double kParameter = 0.51;  // m of the elliptic functions

enum State { kSn, kCn, kDn, kStateCount };
constexpr int kOutputWidths[] = {kStateCount};

constexpr frame::BlockDeclaration kDeclaration =
    frame::statesOutDeclaration("rigid_body_sf", kStateCount, kOutputWidths);

void mdlInitializeConditions(SimStruct* S) {
  S->contStates[kSn] = 0.0;
  S->contStates[kCn] = 1.0;
  S->contStates[kDn] = 1.0;
}

void mdlDerivatives(SimStruct* S) {
  const double* x = S->contStates;
  S->dX[kSn] = x[kCn] * x[kDn];
  S->dX[kCn] = -x[kSn] * x[kDn];
  S->dX[kDn] = -kParameter * x[kSn] * x[kCn];
}

const frame::BlockDescription kBlock = frame::describe<kDeclaration>(
    {&mdlInitializeConditions, &frame::outputStates, nullptr, &mdlDerivatives,
     nullptr});

}  // namespace
}  // namespace rigid_body

RIG_BLOCK_GATEWAY(mexFunction, rigid_body::kBlock)
