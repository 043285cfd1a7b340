// oscillator_sf: a mass on a spring with viscous damping and dry friction
// against the sign of the velocity held between major steps; the velocity's
// zero crossing finds where the sign turns.  No input, no parameter record.
#include "frame/library.h"

namespace oscillator {
namespace {

constexpr double kStiffness = 4.0;  // spring per unit mass, 1/s^2
constexpr double kDamping = 0.2;    // viscous damping per unit mass, 1/s
constexpr double kFriction = 0.3;   // dry friction per unit mass, m/s^2
constexpr double kInitialPosition = 1.0;

enum State { kPosition, kVelocity, kStateCount };
enum Signal { kHeldVelocitySign, kSignalCount };
enum Work { kVelocitySignMemory, kWorkCount };
constexpr int kHeldSigns[] = {kHeldVelocitySign};  // shadow entry order
constexpr int kOutputWidths[] = {3};

constexpr frame::BlockDeclaration declaration() {
  frame::BlockDeclaration d;
  d.name = "oscillator_sf";
  d.stateCount = kStateCount;
  d.zeroCrossingCount = 1;
  d.outputPortCount = 1;
  d.outputWidths = kOutputWidths;
  d.workVectorCount = kWorkCount;
  d.signalCount = kSignalCount;
  d.shadowCount = 1;
  return d;
}
constexpr frame::BlockDeclaration kDeclaration = declaration();

// Opposes the velocity of the last major step, whatever it is now.
double friction(const SimStruct* S) {
  return -kFriction * frame::blockData(S).signals[kHeldVelocitySign];
}

void mdlInitializeConditions(SimStruct* S) {
  S->contStates[kPosition] = kInitialPosition;
  S->contStates[kVelocity] = 0.0;
}

void mdlOutputs(SimStruct* S, int) {
  const frame::BlockData& data = frame::blockData(S);
  const double* x = S->contStates;
  frame::holdSign(S, kDeclaration, x[kVelocity], kVelocitySignMemory,
                  data.signals[kHeldVelocitySign]);
  double* y = frame::outputs(S, 0);
  y[0] = x[kPosition];
  y[1] = x[kVelocity];
  y[2] = friction(S);
  frame::compareWithShadow(S, data, kHeldSigns, 1);
}

void mdlDerivatives(SimStruct* S) {
  const double* x = S->contStates;
  S->dX[kPosition] = x[kVelocity];
  S->dX[kVelocity] =
      -kStiffness * x[kPosition] - kDamping * x[kVelocity] + friction(S);
}

void mdlZeroCrossings(SimStruct* S) {
  frame::zeroCrossings(S)[0] = S->contStates[kVelocity];
}

const frame::BlockDescription kBlock = frame::describe<kDeclaration>(
    {&mdlInitializeConditions, &mdlOutputs, nullptr, &mdlDerivatives,
     &mdlZeroCrossings});

}  // namespace
}  // namespace oscillator

RIG_BLOCK_GATEWAY(mexFunction, oscillator::kBlock)
