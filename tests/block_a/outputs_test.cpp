// mdlOutputs of block A: signals, outputs, sign elements, the clamp of the
// valve opening and the reset request.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "block_a/model.h"
#include "block_a/parameters.h"
#include "tests/block_a/block_fixture.h"

namespace {

using namespace block_a;
using block_a_test::StartedBlock;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double* const P = kParameters;
const double kPi = std::acos(-1.0);

// Jet speed at the reference end-node state (end-node pressure 3825900).
double referenceJetSpeed() { return std::sqrt(3825900.0) * P[28]; }

bool sameDouble(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

class BlockAOutputs : public StartedBlock {
 protected:
  // The request is the host's to clear; a test clears it to see what the
  // next call requests.
  void clearResetRequest() { info().solverNeedsReset = 0; }

  // The example state of a running plant: upstream flow positive,
  // downstream flow negative, the end node at its reference.
  void exampleState() {
    setStates({400.0, 2.0, -1.0, P[9], 10.0, 0.5, 0.5});
  }
};

TEST_F(BlockAOutputs, InitialStateGivesTheRestingPlant) {
  outputs(true, true);

  const double expected[9] = {413.0, 0.0, 0.0, 3825900.0, 0.0,
                              0.0,   0.0, 0.0, 0.0};
  for (int p = 0; p < 9; ++p) EXPECT_EQ(output(p), expected[p]) << "y" << p;
  // Only the downstream flow rate is non-zero: the junction head of 413
  // pushes against the end-node pressure.
  EXPECT_NEAR(signal(signal::kDownstreamFlowRate), 0.3045, 1e-4);
  EXPECT_EQ(signal(signal::kDownstreamFlowRate),
            ((413.0 - 390.0) * 9810.0 - 3825900.0) * P[24] + P[23]);
  for (int k = 0; k < kSignalCount; ++k) {
    if (k == signal::kDownstreamFlowRate) continue;
    EXPECT_EQ(signal(k), 0.0) << "B" << k;
  }
  EXPECT_EQ(resetRequested(), 0);
}

TEST_F(BlockAOutputs, ExampleStateInAMajorStepAtAHit) {
  exampleState();
  outputs(true, true);

  EXPECT_EQ(host.dworkElement<std::int32_t>(dwork::kJunctionLevelRateSign), 1);
  EXPECT_EQ(host.dworkElement<std::int32_t>(dwork::kDownstreamFlowSign), -1);
  EXPECT_EQ(host.dworkElement<std::int32_t>(dwork::kUpstreamFlowSign), 1);
  EXPECT_EQ(signal(signal::kJunctionLevelRateSign), 1.0);
  EXPECT_EQ(signal(signal::kDownstreamFlowSign), -1.0);
  EXPECT_EQ(signal(signal::kUpstreamFlowSign), 1.0);

  EXPECT_NEAR(signal(signal::kJunctionLevelRate), 0.22, 1e-15);
  EXPECT_NEAR(output(port::kJunctionHead), 400.484, 1e-12);
  EXPECT_NEAR(output(port::kInflow), 9.0 * kPi / 2.0, 1e-14);
  EXPECT_NEAR(output(port::kOutflow), -kPi, 1e-15);
  EXPECT_EQ(output(port::kEndNodePressure), 3825900.0);
  EXPECT_EQ(output(port::kShaftSpeed), 10.0);
  EXPECT_EQ(signal(signal::kCurrentRate), -387.5);
  EXPECT_NEAR(output(port::kTerminalVoltage), 43.75, 1e-12);
  EXPECT_EQ(output(port::kCurrent), 0.5);
  EXPECT_NEAR(output(port::kPower), 21.875, 1e-12);
  EXPECT_EQ(output(port::kValveOpening), 0.5);
  // Outflow less the valve discharge at opening factor 0.75 * 0.518.
  EXPECT_NEAR(signal(signal::kEndNodeRate),
              -kPi - referenceJetSpeed() * 0.75 * 0.518, 1e-12);
  EXPECT_EQ(resetRequested(), 1);
}

// The grouping of each formula is its order of evaluation, so the results
// are reproducible to the last bit: here every signal and output against
// the formulas transcribed in their grouping, at a state with no round
// numbers (all three sources non-zero, memories starting at 0).
TEST_F(BlockAOutputs, EveryFormulaEvaluatesInItsWrittenGrouping) {
  const double x[7] = {401.3, 1.7, -0.9, P[9] + 2e-6, 12.5, 0.37, 0.62};
  setStates({x[0], x[1], x[2], x[3], x[4], x[5], x[6]});
  outputs(true, true);

  double B[11];
  B[0] = x[1];
  const double y1 = P[2] * B[0];
  B[1] = x[2];
  const double y2 = P[4] * B[1];
  B[2] = (y1 - y2) * P[5];
  B[3] = 1.0;
  const double y0 = x[0] + ((B[2] * B[2]) * B[3]) * P[6];
  const double y3 = ((x[3] - P[9]) * P[10]) + P[7];
  B[4] = ((P[15] * x[4]) - (P[14] * x[5])) * P[16];
  const double y5 = (P[13] * x[5]) + (P[17] * B[4]);
  const double y7 = x[5] * y5;
  const double t = (((y0 - P[21]) * P[22]) - y3) * P[24];
  B[5] = -1.0;
  B[6] = (t + P[23]) - ((B[1] * B[1]) * B[5]) * P[25];
  const double L = std::sqrt(y3 - P[27]) * P[28];
  const double d = P[29] - x[6];
  const double M = (P[30] - d * d) * P[31];
  B[7] = y2 - L * M;
  B[8] = 1.0;
  B[9] = ((P[32] - y0) * P[33]) - ((B[0] * B[0]) * B[8]) * P[34];
  B[10] = (((L - P[35] * x[4]) * ((L * M) * P[36])) - P[26] * x[5]) * P[37];

  for (int k = 0; k < kSignalCount; ++k) EXPECT_EQ(signal(k), B[k]) << "B" << k;
  const double y[9] = {y0, y1, y2, y3, x[4], y5, x[5], y7, x[6]};
  for (int p = 0; p < 9; ++p) EXPECT_EQ(output(p), y[p]) << "y" << p;
}

// The valve opening is set onto the limit it passed in major steps only.
struct ClampCase {
  double opening;
  bool major;
  double openingAfter;  // in the state vector and on output 8
  double openingFactor;  // of the valve discharge
};

const ClampCase kClampCases[] = {
    {1.5, true, 1.0, 0.518},
    {-0.2, true, 0.0, 0.0},
    {1.0, true, 1.0, 0.518},
    {0.0, true, 0.0, 0.0},
    {0.5, true, 0.5, 0.75 * 0.518},
    {kNaN, true, kNaN, kNaN},
    {1.5, false, 1.5, 0.75 * 0.518},
    {-0.2, false, -0.2, -0.44 * 0.518},
    {kNaN, false, kNaN, kNaN},
};

TEST_F(BlockAOutputs, ClampHoldsTheValveOpeningWithinItsLimitsInMajorSteps) {
  for (const ClampCase& c : kClampCases) {
    SCOPED_TRACE(testing::Message() << "opening " << c.opening
                                    << (c.major ? " major" : " minor"));
    setStates({413.0, 0.0, 0.0, P[9], 0.0, 0.0, c.opening});
    outputs(c.major, true);

    EXPECT_TRUE(sameDouble(stateOf(state::kValveOpening), c.openingAfter))
        << stateOf(state::kValveOpening);
    EXPECT_TRUE(sameDouble(output(port::kValveOpening), c.openingAfter));
    const double endNodeRate = signal(signal::kEndNodeRate);
    if (std::isnan(c.openingFactor))
      EXPECT_TRUE(std::isnan(endNodeRate));
    else
      EXPECT_NEAR(endNodeRate, -referenceJetSpeed() * c.openingFactor, 1e-12);
  }
}

TEST_F(BlockAOutputs, OpeningBeyondTheUpperLimitInAMinorStepActsAsItsMirror) {
  // 1 - (1 - 1.5)^2 equals 1 - (1 - 0.5)^2 exactly.
  setStates({413.0, 0.0, 0.0, P[9], 0.0, 0.0, 0.5});
  outputs(false, false);
  const double atHalf = signal(signal::kEndNodeRate);
  stateOf(state::kValveOpening) = 1.5;
  outputs(false, false);
  EXPECT_EQ(signal(signal::kEndNodeRate), atHalf);
}

// The jet speed is the signed square root of the end-node pressure: a
// pressure below zero drives the discharge backwards.
TEST_F(BlockAOutputs, JetSpeedTakesTheSignOfTheEndNodePressure) {
  const double belowZero = P[9] - 1e-4;  // pressure about -3.9e7
  for (double endNode : {P[9], belowZero, kNaN}) {
    SCOPED_TRACE(testing::Message() << "end-node state " << endNode);
    setStates({413.0, 0.0, 0.0, endNode, 0.0, 0.0, 1.0});
    outputs(true, true);
    const double pressure = output(port::kEndNodePressure);
    const double jetSpeed = -signal(signal::kEndNodeRate) / P[31];
    if (std::isnan(pressure)) {
      EXPECT_TRUE(std::isnan(jetSpeed));
    } else {
      const double expected = pressure < 0.0 ? -std::sqrt(-pressure) * P[28]
                                             : std::sqrt(pressure) * P[28];
      EXPECT_NEAR(jetSpeed, expected, 1e-12 * std::fabs(expected));
    }
  }
}

TEST_F(BlockAOutputs, SourceChangingSignInAMinorStepKeepsTheHeldSign) {
  exampleState();
  outputs(true, true);
  ASSERT_EQ(signal(signal::kUpstreamFlowSign), 1.0);

  // The solver tries a negative upstream flow between major steps: the
  // friction term keeps the branch of the last major step.
  stateOf(state::kUpstreamFlow) = -1.0;
  outputs(false, true);
  EXPECT_EQ(host.dworkElement<std::int32_t>(dwork::kUpstreamFlowSign), 1);
  EXPECT_EQ(signal(signal::kUpstreamFlowSign), 1.0);
  const double y0 = output(port::kJunctionHead);
  EXPECT_EQ(signal(signal::kUpstreamFlowRate),
            (413.0 - y0) * P[33] - 1.0 * P[34]);

  clearResetRequest();
  outputs(true, true);
  EXPECT_EQ(host.dworkElement<std::int32_t>(dwork::kUpstreamFlowSign), -1);
  EXPECT_EQ(signal(signal::kUpstreamFlowSign), -1.0);
  EXPECT_EQ(resetRequested(), 1);
}

// Each element's held sign repeats its memory at a hit, in minor steps too,
// without the memory following the source there.
struct Element {
  const char* name;
  int memory;
  int heldSign;
};

const Element kElements[] = {
    {"junction level rate", dwork::kJunctionLevelRateSign,
     signal::kJunctionLevelRateSign},
    {"downstream flow", dwork::kDownstreamFlowSign,
     signal::kDownstreamFlowSign},
    {"upstream flow", dwork::kUpstreamFlowSign, signal::kUpstreamFlowSign},
};

TEST_F(BlockAOutputs, HeldSignFollowsItsMemoryOnlyAtAHit) {
  exampleState();
  for (const Element& e : kElements) {
    SCOPED_TRACE(e.name);
    host.dworkElement<std::int32_t>(e.memory) = -1;
    data().signals[e.heldSign] = 0.5;  // marks "not refreshed"

    outputs(false, false);  // no hit: nothing moves
    EXPECT_EQ(signal(e.heldSign), 0.5);

    setSizeEntry(S(), sizes::kNumSampleTimes, 1);  // a hit in every call
    outputs(false, false);
    EXPECT_EQ(signal(e.heldSign), -1.0);
    EXPECT_EQ(host.dworkElement<std::int32_t>(e.memory), -1);
    setSizeEntry(S(), sizes::kNumSampleTimes, 2);

    outputs(true, false);  // major step, no hit of sample time 1
    EXPECT_EQ(host.dworkElement<std::int32_t>(e.memory), -1);
    EXPECT_EQ(signal(e.heldSign), -1.0);
  }
}

TEST_F(BlockAOutputs, TwoCallsInOneMajorStepRequestTheResetOnlyOnce) {
  exampleState();
  outputs(true, true);
  ASSERT_EQ(resetRequested(), 1);
  clearResetRequest();
  outputs(true, true);
  EXPECT_EQ(resetRequested(), 0);
}

TEST_F(BlockAOutputs, ShadowMirrorsTheHeldSignsOfTheLastMajorStep) {
  // Upstream flow positive, junction level falling, downstream flow positive.
  setStates({400.0, 2.0, 10.0, P[9], 0.0, 0.0, 0.5});
  outputs(true, true);
  ASSERT_EQ(signal(signal::kJunctionLevelRateSign), -1.0);
  EXPECT_EQ(data().discShadow[0], 1.0);   // upstream flow
  EXPECT_EQ(data().discShadow[1], 1.0);   // downstream flow
  EXPECT_EQ(data().discShadow[2], -1.0);  // junction level rate
}

TEST_F(BlockAOutputs, ShadowComparesRawBytesNotNumbers) {
  outputs(true, true);
  ASSERT_EQ(resetRequested(), 0);
  data().discShadow[0] = -0.0;  // equal to the held 0.0 as a number
  outputs(true, true);
  EXPECT_EQ(resetRequested(), 1);
  EXPECT_FALSE(std::signbit(data().discShadow[0]));
}

// The three conditions of a hit of sample time 1, in order.
struct HitCase {
  const char* name;
  int modelSampleTimes;  // the root's sizes entry 6
  int taskOfSampleTimeOne;
  bool major;
  bool taskHasHit;
  bool hit;
};

const HitCase kHitCases[] = {
    {"model with one sample time", 1, 1, false, false, true},
    {"model with no sample times", 0, 1, false, false, true},
    {"task index equal to the model's count", 2, 2, false, false, true},
    {"task index beyond the model's count", 3, 7, false, false, true},
    {"major step, task has a hit", 3, 1, true, true, true},
    {"major step, other task has the hit", 3, 1, true, false, false},
    {"minor step, task has a hit", 3, 1, false, true, false},
    {"major step, hit read at the assigned task", 3, 0, true, true, true},
};

TEST(BlockASampleHit, HitOfSampleTimeOne) {
  for (const HitCase& c : kHitCases) {
    SCOPED_TRACE(c.name);
    SimStruct root{};
    SimStruct S{};
    RunTimeInfo info{};
    S.root = &root;
    S.mdlInfo = &info;
    setSizeEntry(&root, sizes::kNumSampleTimes, c.modelSampleTimes);
    // The block's own count is not the model's: it must not be read.
    setSizeEntry(&S, sizes::kNumSampleTimes, c.modelSampleTimes < 2 ? 5 : 1);
    int taskIds[2] = {0, c.taskOfSampleTimeOne};
    int hits[3] = {0, 0, 0};
    for (int& h : hits) h = c.taskHasHit ? 0 : 1;
    if (c.taskOfSampleTimeOne < 3) hits[c.taskOfSampleTimeOne] = c.taskHasHit;
    S.sampleTimeTaskIds = taskIds;
    info.sampleHits = hits;
    info.simTimeStep = c.major ? kMajorTimeStep : kMinorTimeStep;

    EXPECT_EQ(frame::heldSignHit(&S, block_a::kDeclaration), c.hit);
  }
}

}  // namespace
