// drag_ball_sf: a ball dropped from 10 m, slowed by air drag against its
// motion (quadratic in the speed) and bouncing off the floor with
// restitution 0.8 (the velocity reversed in the major step at the floor's
// crossing).  The drag's direction is the velocity's sign held between
// major steps, refreshed at the apex's crossing, so that each flight is
// smooth and the times of the bounces are known in closed form:
//   falling from rest at height H:  t = acosh(exp(k H)) / sqrt(g k),
//   rising from the floor at v0:    t = atan(v0 / vt) / sqrt(g k),
//                                   H = ln(1 + (v0 / vt)^2) / (2 k),
// with vt = sqrt(g / k) the terminal speed.  No input; the outputs are the
// height and the velocity.
#include "frame/library.h"

namespace drag_ball {
namespace {

constexpr double kGravity = 9.81;    // m/s^2
constexpr double kDrag = 0.05;       // drag per unit mass and speed^2, 1/m
constexpr double kRestitution = 0.8;
constexpr double kDropHeight = 10.0;  // m

enum State { kHeight, kVelocity, kStateCount };
enum Crossing { kFloor, kApex, kCrossingCount };
enum Signal { kHeldVelocitySign, kSignalCount };
enum Work { kVelocitySignMemory, kWorkCount };
constexpr int kHeldSigns[] = {kHeldVelocitySign};
constexpr int kOutputWidths[] = {kStateCount};

constexpr frame::BlockDeclaration declaration() {
  frame::BlockDeclaration d;
  d.name = "drag_ball_sf";
  d.stateCount = kStateCount;
  d.zeroCrossingCount = kCrossingCount;
  d.outputPortCount = 1;
  d.outputWidths = kOutputWidths;
  d.workVectorCount = kWorkCount;
  d.signalCount = kSignalCount;
  d.shadowCount = 1;
  return d;
}
constexpr frame::BlockDeclaration kDeclaration = declaration();

void mdlInitializeConditions(SimStruct* S) {
  S->contStates[kHeight] = kDropHeight;
  S->contStates[kVelocity] = 0.0;
}

void mdlOutputs(SimStruct* S, int) {
  const frame::BlockData& data = frame::blockData(S);
  double* x = S->contStates;
  // The ball has just passed the floor: it bounces.
  if (frame::majorStep(S) && x[kHeight] < 0.0 && x[kVelocity] < 0.0) {
    x[kHeight] = 0.0;
    x[kVelocity] = -kRestitution * x[kVelocity];
  }
  frame::holdSign(S, kDeclaration, x[kVelocity], kVelocitySignMemory,
                  data.signals[kHeldVelocitySign]);
  double* y = frame::outputs(S, 0);
  y[0] = x[kHeight];
  y[1] = x[kVelocity];
  frame::compareWithShadow(S, data, kHeldSigns, 1);
}

void mdlDerivatives(SimStruct* S) {
  const double* x = S->contStates;
  const double sign = frame::blockData(S).signals[kHeldVelocitySign];
  S->dX[kHeight] = x[kVelocity];
  S->dX[kVelocity] = -kGravity - sign * kDrag * x[kVelocity] * x[kVelocity];
}

void mdlZeroCrossings(SimStruct* S) {
  frame::zeroCrossings(S)[kFloor] = S->contStates[kHeight];
  frame::zeroCrossings(S)[kApex] = S->contStates[kVelocity];
}

const frame::BlockDescription kBlock = frame::describe<kDeclaration>(
    {&mdlInitializeConditions, &mdlOutputs, nullptr, &mdlDerivatives,
     &mdlZeroCrossings});

}  // namespace
}  // namespace drag_ball

RIG_BLOCK_GATEWAY(mexFunction, drag_ball::kBlock)
