// The lumped plant block's physics: initial conditions, outputs, the
// valve-opening mode machine, derivatives and zero crossings.
#include "block_a/model.h"

#include <cmath>

#include "block_a/parameters.h"
#include "frame/block_kit.h"

namespace block_a {

namespace {

// The record entry that each state starts from.
constexpr int kInitialValue[kStateCount] = {
    param::kInitialJunctionLevel, param::kInitialUpstreamFlow,
    param::kInitialDownstreamFlow, param::kInitialEndNodeState,
    param::kInitialShaftSpeed,     param::kInitialCurrent,
    param::kInitialValveOpening};

// The signal that each of the first six states takes as its derivative; the
// valve opening integrates the input instead.
constexpr int kStateRate[state::kValveOpening] = {
    signal::kJunctionLevelRate,  signal::kUpstreamFlowRate,
    signal::kDownstreamFlowRate, signal::kEndNodeRate,
    signal::kShaftSpeedRate,     signal::kCurrentRate};

// A sign element holds the sign of its source between major steps
// (frame::holdSign).
struct SignElement {
  int source;    // signal whose sign is held
  int memory;    // DWork vector that holds the sign
  int heldSign;  // signal that carries the memory as a double
};

// Element i is mirrored by discShadow entry i.
constexpr int kUpstreamFlowElement = 0;
constexpr int kDownstreamFlowElement = 1;
constexpr int kJunctionLevelRateElement = 2;
constexpr SignElement kSignElements[kHeldSignCount] = {
    {signal::kUpstreamFlow, dwork::kUpstreamFlowSign,
     signal::kUpstreamFlowSign},
    {signal::kDownstreamFlow, dwork::kDownstreamFlowSign,
     signal::kDownstreamFlowSign},
    {signal::kJunctionLevelRate, dwork::kJunctionLevelRateSign,
     signal::kJunctionLevelRateSign},
};

// The held-sign signal of each element, in shadow order.
constexpr int kShadowSignals[kHeldSignCount] = {
    kSignElements[0].heldSign, kSignElements[1].heldSign,
    kSignElements[2].heldSign};

using frame::input;
using frame::majorStep;
using frame::requestSolverReset;
using frame::workElement;

void writeOutput(SimStruct* S, int outputPort, double value) {
  frame::outputs(S, outputPort)[0] = value;
}

frame::limited::Limits valveLimits(const double* P) {
  return {P[param::kValveOpeningUpper], P[param::kValveOpeningLower]};
}

// ---------------------------------------------------------------------------
// Outputs

void holdSign(const SimStruct* S, const BlockData& data, int element) {
  const SignElement& e = kSignElements[element];
  frame::holdSign(S, kDeclaration, data.signals[e.source], e.memory,
                  data.signals[e.heldSign]);
}

double signedSquareRoot(double h) {
  return h < 0.0 ? -std::sqrt(-h) : std::sqrt(h);
}

}  // namespace

void mdlInitializeConditions(SimStruct* S) {
  const double* P = frame::blockData(S).params;
  for (int i = 0; i < kStateCount; ++i)
    S->contStates[i] = P[kInitialValue[i]];
}

// The order of the steps and the grouping of every expression are the
// order of evaluation in double precision; do not regroup.
void mdlOutputs(SimStruct* S, int /*tid*/) {
  const BlockData& data = frame::blockData(S);
  const double* P = data.params;
  double* B = data.signals;
  double* x = S->contStates;

  B[signal::kUpstreamFlow] = x[state::kUpstreamFlow];
  const double inflow = P[param::kUpstreamArea] * B[signal::kUpstreamFlow];
  B[signal::kDownstreamFlow] = x[state::kDownstreamFlow];
  const double outflow =
      P[param::kDownstreamArea] * B[signal::kDownstreamFlow];
  B[signal::kJunctionLevelRate] =
      (inflow - outflow) * P[param::kJunctionAreaInverse];

  holdSign(S, data, kJunctionLevelRateElement);
  const double junctionHead =
      x[state::kJunctionLevel] +
      ((B[signal::kJunctionLevelRate] * B[signal::kJunctionLevelRate]) *
       B[signal::kJunctionLevelRateSign]) *
          P[param::kJunctionRateHeadFactor];
  writeOutput(S, port::kJunctionHead, junctionHead);
  writeOutput(S, port::kInflow, inflow);
  writeOutput(S, port::kOutflow, outflow);

  const double endNodePressure =
      ((x[state::kEndNode] - P[param::kEndNodeReference]) *
       P[param::kEndNodePressureSlope]) +
      P[param::kEndNodePressureOffset];
  writeOutput(S, port::kEndNodePressure, endNodePressure);
  writeOutput(S, port::kShaftSpeed, x[state::kShaftSpeed]);

  B[signal::kCurrentRate] =
      ((P[param::kCurrentRateDrive] * x[state::kShaftSpeed]) -
       (P[param::kCurrentRateResistance] * x[state::kCurrent])) *
      P[param::kCurrentRateScale];
  const double terminalVoltage =
      (P[param::kVoltagePerCurrent] * x[state::kCurrent]) +
      (P[param::kVoltagePerCurrentRate] * B[signal::kCurrentRate]);
  writeOutput(S, port::kTerminalVoltage, terminalVoltage);
  writeOutput(S, port::kCurrent, x[state::kCurrent]);
  writeOutput(S, port::kPower, x[state::kCurrent] * terminalVoltage);

  if (majorStep(S))
    frame::limited::clamp(x[state::kValveOpening], valveLimits(P));
  writeOutput(S, port::kValveOpening, x[state::kValveOpening]);

  const double headTerm =
      (((junctionHead - P[param::kDownstreamHeadReference]) *
        P[param::kGravityMillimetres]) -
       endNodePressure) *
      P[param::kDownstreamRateScale];
  holdSign(S, data, kDownstreamFlowElement);
  B[signal::kDownstreamFlowRate] =
      (headTerm + P[param::kDownstreamRateOffset]) -
      ((B[signal::kDownstreamFlow] * B[signal::kDownstreamFlow]) *
       B[signal::kDownstreamFlowSign]) *
          P[param::kDownstreamFriction];

  const double currentLoad = P[param::kShaftCurrentLoad] * x[state::kCurrent];
  const double jetSpeed =
      signedSquareRoot(endNodePressure - P[param::kEndNodePressureDatum]) *
      P[param::kJetSpeedFactor];
  const double closing = P[param::kOpeningReference] - x[state::kValveOpening];
  const double openingFactor =
      (P[param::kOpeningConstant] - closing * closing) * P[param::kOpeningGain];
  B[signal::kEndNodeRate] = outflow - jetSpeed * openingFactor;

  holdSign(S, data, kUpstreamFlowElement);
  B[signal::kUpstreamFlowRate] =
      ((P[param::kSourceHead] - junctionHead) * P[param::kUpstreamRateScale]) -
      ((B[signal::kUpstreamFlow] * B[signal::kUpstreamFlow]) *
       B[signal::kUpstreamFlowSign]) *
          P[param::kUpstreamFriction];
  B[signal::kShaftSpeedRate] =
      (((jetSpeed - P[param::kShaftSpeedDrag] * x[state::kShaftSpeed]) *
        ((jetSpeed * openingFactor) * P[param::kDischargeTorqueFactor])) -
       currentLoad) *
      P[param::kShaftRateScale];

  frame::compareWithShadow(S, data, kShadowSignals, kHeldSignCount);
}

// The opening's rate is the input.
void mdlUpdate(SimStruct* S, int /*tid*/) {
  std::int32_t& valveMode = workElement(S, dwork::kValveOpeningMode);
  const frame::limited::Transition next = frame::limited::next(
      S->contStates[state::kValveOpening],
      valveLimits(frame::blockData(S).params), valveMode, input(S));
  if (next.requestsReset) requestSolverReset(S);
  valveMode = next.mode;
}

void mdlDerivatives(SimStruct* S) {
  const double* B = frame::blockData(S).signals;
  for (int i = 0; i < state::kValveOpening; ++i) S->dX[i] = B[kStateRate[i]];
  frame::limited::integrate(S, state::kValveOpening,
                            workElement(S, dwork::kValveOpeningMode),
                            input(S));
}

void mdlZeroCrossings(SimStruct* S) {
  const BlockData& data = frame::blockData(S);
  const frame::limited::Limits limits = valveLimits(data.params);
  const double* B = data.signals;
  const double opening = S->contStates[state::kValveOpening];
  const std::int32_t valveMode = workElement(S, dwork::kValveOpeningMode);
  // This block reaches its zero-crossing signals through the solver record.
  double* zc = S->mdlInfo->solverRecord->zcSignalVector;

  zc[crossing::kJunctionLevelRate] = B[signal::kJunctionLevelRate];
  zc[crossing::kUpperLimit] =
      frame::limited::upperCrossing(opening, limits, valveMode);
  zc[crossing::kLowerLimit] =
      frame::limited::lowerCrossing(opening, limits, valveMode);
  zc[crossing::kHeldInput] =
      frame::limited::heldRateCrossing(valveMode, input(S));
  zc[crossing::kDownstreamFlow] = B[signal::kDownstreamFlow];
  zc[crossing::kUpstreamFlow] = B[signal::kUpstreamFlow];
}

}  // namespace block_a
