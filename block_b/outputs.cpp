// Block B's outputs: the 103 block signals in their fixed order, the nine
// outputs, the held signs and the input-rate limit mode, the valve-opening
// clamp and the discontinuity shadow.
//
// The two pipe chains are walked over their wiring tables with one segment
// routine and one node routine; the remaining signals are one-off formulas,
// kept in the grouping in which they are evaluated.
#include <cmath>
#include <cstdint>

#include "block_b/model.h"
#include "block_b/parameters.h"
#include "block_b/wiring.h"
#include "frame/block_kit.h"

namespace block_b {
namespace {

// What one outputs call works on.
struct Pass {
  SimStruct* S;
  double* x;
  const double* P;
  double* B;
  double* y;
  double junctionHead;  // y[0], the head at the junction end of both chains
};

// The valve values of stretch 3 that the shaft speed rate reuses.
struct ValveFlow {
  double jetSpeed;
  double discharge;
};


double head(const Pass& p, const HeadSource& source) {
  switch (source.kind) {
    case HeadKind::Junction:
      return p.junctionHead;
    case HeadKind::Fixed:
      return p.P[source.gain];
    case HeadKind::Node:
      return p.P[source.gain] * p.x[source.state];
  }
  return 0.0;
}

double flow(const Pass& p, const FlowTerm& term) {
  const double q =
      term.operand == FlowOperand::State ? p.x[term.index] : p.B[term.index];
  return q * p.P[term.area];
}

double netFlow(const Pass& p, const FlowTerm& inflow, const FlowTerm& outflow) {
  return flow(p, inflow) - flow(p, outflow);
}

// ---------------------------------------------------------------------------
// The segment and the node.

void copyFlow(Pass& p, const SegmentWiring& s) { p.B[s.copy] = p.x[s.flowState]; }

// The head drop along the segment less its loss, which takes the sign of
// the held sign (the sign of the flow at the last refresh).
void segmentRate(Pass& p, const SegmentWiring& s) {
  const double q = p.B[s.copy];
  const double sign = p.B[s.heldSign];
  p.B[s.rate] = ((head(p, s.upstream) - ((p.P[s.loss] * q) * q) * sign) -
                 head(p, s.downstream)) *
                p.P[s.gain];
}

void nodeRate(Pass& p, const NodeWiring& n) {
  p.B[n.rate] = netFlow(p, n.inflow, n.outflow);
}

void runStep(Pass& p, const ChainStretch& chain, const OrderStep& step) {
  const SegmentWiring& s = chain.segments[step.element];
  switch (step.step) {
    case Step::CopyFlow:
      copyFlow(p, s);
      break;
    case Step::HeldSign:
      frame::holdSign(p.S, kHeldSignHits, p.B[s.copy], s.dwork,
                      p.B[s.heldSign]);
      break;
    case Step::SegmentRate:
      segmentRate(p, s);
      break;
    case Step::NodeRate:
      nodeRate(p, chain.nodes[step.element]);
      break;
  }
}

void walk(Pass& p, const ChainStretch& chain) {
  for (int i = 0; i < chain.stepCount; ++i) runStep(p, chain, chain.steps[i]);
}

// ---------------------------------------------------------------------------
// Stretch 1: junction and circuit signals, clamp, output port.

// In a major step a valve opening at or past a limit is set onto it, so
// that the mode machine of mdlUpdate can test the limits for equality.
void clampValveOpening(Pass& p) {
  if (!frame::majorStep(p.S)) return;
  frame::limited::clamp(
      p.x[state::kValveOpening],
      {p.P[entry::kValveUpperLimit], p.P[entry::kValveLowerLimit]});
}

double endNodeHead(const Pass& p) {
  return p.P[kEndNode.headGain] * p.x[kEndNode.state];
}

void writeOutputPort(Pass& p) {
  const double* x = p.x;
  const double* P = p.P;
  const double* B = p.B;
  double* y = p.y;
  const double netInflow = B[signal::kNetInflow];
  y[0] = ((netInflow * P[entry::kThrottle]) * netInflow) *
             B[signal::kNetInflowSign] +
         x[state::kJunction];
  y[1] = flow(p, kJunction.inflow);
  y[2] = flow(p, kJunction.outflow);
  y[3] = endNodeHead(p) * P[entry::kPressureFactor];
  y[4] = x[state::kShaftSpeed];
  y[5] = x[state::kShaftSpeed] * P[entry::kSpeedVoltage] -
         x[state::kCurrent] * P[entry::kCircuitResistance] -
         B[signal::kCurrentRate] * P[entry::kCircuitInductance];
  y[6] = x[state::kCurrent];
  y[7] = x[state::kCurrent] * y[5];
  y[8] = x[state::kValveOpening];
  p.junctionHead = y[0];
}

void junctionAndCircuit(Pass& p) {
  const double* x = p.x;
  const double* P = p.P;
  double* B = p.B;
  copyFlow(p, kUpstreamSegments[kSegmentsPerChain - 1]);
  copyFlow(p, kDownstreamSegments[0]);
  B[kJunction.netInflow] = netFlow(p, kJunction.inflow, kJunction.outflow);
  frame::holdSign(p.S, kHeldSignHits, B[kJunction.netInflow], kJunction.dwork,
                  B[kJunction.heldSign]);
  if (frame::majorStepWithHit(p.S, frame::kHeldSignSampleTime)) {
    B[signal::kCurrentCoefficient] =
        -P[entry::kCircuitResistance] -
        P[entry::kLoadResistance] / P[entry::kLoadDivisor];
    B[signal::kCurrentDivisor] =
        P[entry::kLoadInductance] / P[entry::kLoadDivisor] +
        P[entry::kCircuitInductance];
  }
  B[signal::kCurrentRate] =
      (x[state::kCurrent] * B[signal::kCurrentCoefficient] +
       x[state::kShaftSpeed] * P[entry::kSpeedVoltage]) /
      B[signal::kCurrentDivisor];
  clampValveOpening(p);
  writeOutputPort(p);
}

// ---------------------------------------------------------------------------
// Stretch 2: the input-rate limit (before the downstream chain).

void inputRateLimit(Pass& p) {
  const double u = frame::input(p.S);
  const double upper = p.P[entry::kRateUpperLimit];
  const double lower = p.P[entry::kRateLowerLimit];
  std::int32_t& saturation = frame::workElement(p.S, dwork::kRateLimitMode);
  if (frame::majorStep(p.S))
    saturation = u >= upper ? 1 : (u <= lower ? -1 : 0);
  const double limited =
      saturation == 1 ? upper : (saturation == -1 ? lower : u);
  p.B[signal::kValveRate] = limited * p.P[entry::kRateGain];
}

// ---------------------------------------------------------------------------
// Stretches 3 and 5: valve discharge, end-node rate, shaft speed rate.

// Constants of the valve's formulas, not entries of the parameter record:
// changing the record's opening scale changes none of them.
namespace valve {
constexpr double kTwiceGravity = 19.62;      // 2 g, of sqrt(2 g h)
constexpr double kVelocityFactor = 0.95;     // jet speed per sqrt(2 g h)
constexpr double kCharacteristicSlope = 10.0;
constexpr double kCharacteristicPower = 2.0;
constexpr double kFullOpening = 0.2;         // where the characteristic is 1
constexpr double kDischargeFactor = 0.518;   // discharge per characteristic
}  // namespace valve

ValveFlow valveDischarge(Pass& p) {
  // Jet speed under the end-node head: sqrt(2 g h), with a velocity factor.
  const double jetSpeed =
      std::sqrt(endNodeHead(p) * valve::kTwiceGravity) * valve::kVelocityFactor;
  const double opening =
      p.x[state::kValveOpening] * p.P[entry::kOpeningScale];
  // Opening characteristic: 0 when closed, 1 at the full opening.
  const double characteristic =
      opening * valve::kCharacteristicSlope -
      std::pow(opening, valve::kCharacteristicPower) /
          std::pow(valve::kFullOpening, valve::kCharacteristicPower);
  const double discharge =
      (characteristic * valve::kDischargeFactor) * jetSpeed;
  p.B[kEndNode.rate] = flow(p, kEndNode.inflow) - discharge;
  return {jetSpeed, discharge};
}

void shaftSpeedRate(Pass& p, const ValveFlow& valve) {
  const double* x = p.x;
  const double* P = p.P;
  const double speed = x[state::kShaftSpeed];
  p.B[signal::kShaftSpeedRate] =
      ((((valve.jetSpeed - speed * P[entry::kJetSpeedPerSpeed]) *
         P[entry::kHydraulicTorque]) *
            valve.discharge +
        speed * P[entry::kShaftDamping]) -
       x[state::kCurrent] * P[entry::kCurrentTorque]) *
      P[entry::kShaftRateScale];
}

// ---------------------------------------------------------------------------
// Stretch 4 ends with the junction rate.

void junctionRate(Pass& p) {
  p.B[kJunction.rate] =
      p.P[entry::kJunctionCompliance] * p.B[kJunction.netInflow];
}

}  // namespace

void mdlOutputs(SimStruct* S, int /*tid*/) {
  BlockData& data = frame::blockData(S);
  Pass p = {S, S->contStates, data.params, data.signals,
            S->outputPorts[0].signal, 0.0};
  junctionAndCircuit(p);
  inputRateLimit(p);
  walk(p, kDownstreamStretch);
  const ValveFlow valve = valveDischarge(p);
  walk(p, kUpstreamStretch);
  junctionRate(p);
  shaftSpeedRate(p, valve);
  // Stretch 6: a held sign that differs from its shadow slot asks the
  // solver for a reset.
  frame::compareWithShadow(S, data, kShadowSignals.data(), kHeldSignCount);
}

}  // namespace block_b
