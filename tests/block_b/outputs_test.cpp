// Block B's outputs: the plant at rest, the worked examples of the chains
// and the valve, the input-rate limit, and what each kind of step refreshes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "block_b/parameters.h"
#include "block_b/wiring.h"
#include "tests/block_b/block_instance.h"
#include "tests/block_b/plant_chains.h"

namespace block_b_tests {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Jet speed under the initial end-node head of 413.0.
const double kInitialJetSpeed = std::sqrt(413.0 * 19.62) * 0.95;

// Outputs must run before derivatives, which copy the rates that outputs left in the signals. No
// reset is due because the held signs stay at zero, which is what the shadow starts with.
TEST(BlockBOutputs, ThePlantAtRestHasNoRatesAndNoReset) {
  BlockInstance block;
  block.outputs(StepKind::MajorWithHit);
  block.derivatives();
  for (int i = 0; i < block_b::kStateCount; ++i)
    EXPECT_EQ(block.dx(i), 0.0) << "dx[" << i << "]";
  EXPECT_FALSE(block.takeResetRequest());

  const double expected[block_b::kOutputWidth] = {
      413.0, 0.0, 0.0, 413.0 * 9793.323, 0.0, 0.0, 0.0, 0.0, 0.0};
  for (int j = 0; j < block_b::kOutputWidth; ++j)
    EXPECT_EQ(block.y(j), expected[j]) << "y[" << j << "]";
  EXPECT_EQ(block.B(block_b::signal::kNetInflowSign), 0.0);
  EXPECT_EQ(block.dwork(block_b::dwork::kNetInflowSign), 0);
}

// With flow 1 in segment x[7] between equal heads, only its loss drives it.
TEST(BlockBOutputs, UnitFlowInOneSegmentBetweenEqualHeads) {
  BlockInstance block;
  block.x(7) = 1.0;
  block.outputs(StepKind::MajorWithHit);
  const double* P = block.P();
  EXPECT_EQ(block.B(9), 1.0);
  EXPECT_EQ(block.dwork(3), 1);
  // The loss grows with the square of the flow and takes its sign from the held sign B[9]. For a
  // flow of 1 both factors are 1, leaving only the loss coefficient and the segment's gain.
  EXPECT_NEAR(block.B(10), -(P[26] * P[31]), 1e-14);
  EXPECT_EQ(block.B(51), -P[25]);  // node x[8] loses the flow
  EXPECT_EQ(block.B(12), P[25]);   // node x[9] gains it
}

TEST(BlockBOutputs, RaisedSourceHeadDrivesOnlyTheFirstUpstreamSegment) {
  BlockInstance block;
  Record record = builtInRecord();
  record[block_b::entry::kSourceHead] = 414.0;
  block.useRecord(record);
  block.outputs(StepKind::MajorWithHit);
  block.derivatives();

  // The record is copied and changed in one entry, so the head difference is exactly 1.0 and the
  // rate equals the gain in entry 159.
  EXPECT_EQ(block.B(97), (414.0 - 413.0) * record[159]);
  EXPECT_GT(block.B(97), 0.0);
  for (const ChainSegment& s : kUpstreamPipe) {
    // Flow 50 is the segment next to the source and is the one allowed to accelerate. Its node
    // must still be at rest, because the flow itself is zero until the solver has integrated this
    // rate.
    if (s.flow != 50) {
      EXPECT_EQ(block.dx(s.flow), 0.0) << "x[" << s.flow << "]";
    }
    EXPECT_EQ(block.dx(s.node), 0.0) << "x[" << s.node << "]";
  }
}

// The valve: discharge Q = f * 0.518 * vj with the opening characteristic
// f, seen as the end node's loss with no inflow.
struct ValveCase {
  const char* name;
  StepKind step;
  double opening;
  double characteristic;
};

std::ostream& operator<<(std::ostream& out, const ValveCase& c) {
  return out << c.name;
}

class BlockBValve : public ::testing::TestWithParam<ValveCase> {};

// No flow reaches the end node here, so its rate is the discharge with the sign turned. Shaft
// speed and current are zero too, which leaves the jet as the only term in the shaft's rate.
TEST_P(BlockBValve, DischargeFollowsTheOpeningCharacteristic) {
  const ValveCase& c = GetParam();
  BlockInstance block;
  block.x(block_b::state::kValveOpening) = c.opening;
  block.outputs(c.step);
  const double* P = block.P();
  const double discharge = -block.B(block_b::signal::kEndNodeRate);
  EXPECT_NEAR(discharge, c.characteristic * 0.518 * kInitialJetSpeed, 1e-12);
  EXPECT_NEAR(block.B(block_b::signal::kShaftSpeedRate),
              kInitialJetSpeed * P[165] * discharge * P[166], 1e-12);
}

// The expected values fit f = 2x - x * x: 0.5 gives 1 - 0.25 = 0.75, and -0.5 gives -1 - 0.25 =
// -1.25. Without the clamp 1.3 would give 2.6 - 1.69 = 0.91, so the 1.0 expected there proves that
// the clamp acts before the discharge is computed.
INSTANTIATE_TEST_SUITE_P(
    Openings, BlockBValve,
    ::testing::Values(ValveCase{"Closed", StepKind::MajorWithHit, 0.0, 0.0},
                      ValveCase{"Half", StepKind::MajorWithHit, 0.5, 0.75},
                      ValveCase{"Full", StepKind::MajorWithHit, 1.0, 1.0},
                      ValveCase{"PastFullClamped", StepKind::MajorWithoutHit, 1.3,
                                1.0},
                      ValveCase{"BelowClosedInMinorStep", StepKind::Minor, -0.5,
                                -1.25}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Plain numbers as a check that does not rest on the parameter record: sqrt(413.0 * 19.62) is
// about 90.02, times 0.95 about 85.5, and times 0.518 about 44.3.
TEST(BlockBOutputs, FullyOpenValveUnderTheInitialHead) {
  BlockInstance block;
  block.x(block_b::state::kValveOpening) = 1.0;
  block.outputs(StepKind::MajorWithHit);
  EXPECT_NEAR(kInitialJetSpeed, 85.5, 0.05);
  EXPECT_NEAR(-block.B(block_b::signal::kEndNodeRate), 44.3, 0.05);
  EXPECT_NEAR(block.B(block_b::signal::kShaftSpeedRate), 62.1, 0.05);
}

// The valve stays at its initial opening of 0, so the discharge vanishes from both rates. What
// remains can be compared exactly.
TEST(BlockBOutputs, ClosedValveLeavesTheEndNodeItsInflowAndTheShaftItsBrakes) {
  BlockInstance block;
  block.x(18) = 0.7;
  block.x(block_b::state::kShaftSpeed) = 1.2;
  block.x(block_b::state::kCurrent) = 0.3;
  block.outputs(StepKind::MajorWithHit);
  const double* P = block.P();
  EXPECT_EQ(block.B(block_b::signal::kEndNodeRate), 0.7 * P[53]);
  EXPECT_EQ(block.B(block_b::signal::kShaftSpeedRate),
            (1.2 * P[163] - 0.3 * P[23]) * P[166]);
}

// The coefficient and the divisor are held values that only a major step with a hit refreshes, so
// this step kind is needed. The expected rate, 8700.0 / 0.2, is 43500.
TEST(BlockBOutputs, CurrentRateAndTerminalVoltage) {
  BlockInstance block;
  block.x(block_b::state::kShaftSpeed) = 1.0;
  block.outputs(StepKind::MajorWithHit);
  EXPECT_EQ(block.B(block_b::signal::kCurrentCoefficient), -175.0);
  EXPECT_EQ(block.B(block_b::signal::kCurrentDivisor), 0.2);
  EXPECT_EQ(block.B(block_b::signal::kCurrentRate), 8700.0 / 0.2);
  EXPECT_DOUBLE_EQ(block.y(5), 4350.0);
  EXPECT_EQ(block.y(7), 0.0);
}

// The input-rate limit: the saturation mode moves only in major steps.
struct RateLimitCase {
  const char* name;
  StepKind step;
  // 1 means held at the upper limit, -1 held at the lower one, 0 inside.
  std::int32_t modeBefore;
  double input;
  std::int32_t modeAfter;
  double rate;
};

std::ostream& operator<<(std::ostream& out, const RateLimitCase& c) {
  return out << c.name;
}

class BlockBInputRateLimit : public ::testing::TestWithParam<RateLimitCase> {};

TEST_P(BlockBInputRateLimit, LimitsTheInputByItsHeldMode) {
  const RateLimitCase& c = GetParam();
  BlockInstance block;
  block.dwork(block_b::dwork::kRateLimitMode) = c.modeBefore;
  block.u() = c.input;
  block.outputs(c.step);
  EXPECT_EQ(block.dwork(block_b::dwork::kRateLimitMode), c.modeAfter);
  // NaN never compares equal, not even to itself, so it needs a check of its own.
  if (std::isnan(c.rate)) {
    EXPECT_TRUE(std::isnan(block.B(block_b::signal::kValveRate)));
  } else {
    EXPECT_EQ(block.B(block_b::signal::kValveRate), c.rate);
  }
}

// The step without a hit is used on purpose: it shows that the mode moves in any major step, not
// just in those that refresh the held signs.
constexpr StepKind kMajor = StepKind::MajorWithoutHit;
constexpr StepKind kMinor = StepKind::Minor;

// An input exactly on a limit already counts as limited. In minor steps the stored mode decides
// alone: mode 1 turns 0.4 into 1.0, and mode 0 lets 2.5 pass. A mode outside -1 to 1, such as 7,
// behaves like 0 and is left as it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockBInputRateLimit,
    ::testing::Values(
        RateLimitCase{"MajorAtUpperLimit", kMajor, 0, 1.0, 1, 1.0},
        RateLimitCase{"MajorAboveUpperLimit", kMajor, 0, 2.5, 1, 1.0},
        RateLimitCase{"MajorBelowLowerLimit", kMajor, 0, -3.0, -1, -1.0},
        RateLimitCase{"MajorAtLowerLimit", kMajor, 1, -1.0, -1, -1.0},
        RateLimitCase{"MajorInside", kMajor, 1, 0.4, 0, 0.4},
        RateLimitCase{"MajorNaN", kMajor, 1, kNaN, 0, kNaN},
        RateLimitCase{"MinorInsideModeLetsAnyInputPass", kMinor, 0, 2.5, 0, 2.5},
        RateLimitCase{"MinorUpperModeHoldsTheLimit", kMinor, 1, 0.4, 1, 1.0},
        RateLimitCase{"MinorLowerModeHoldsTheLimit", kMinor, -1, 0.4, -1, -1.0},
        RateLimitCase{"MinorHostModeLetsTheInputPass", kMinor, 7, 2.5, 7, 2.5}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// What each kind of step refreshes: held signs and the current-equation
// coefficients only in a major step with a hit, the valve clamp in every
// major step.
struct GateCase {
  const char* name;
  StepKind step;
  bool refreshed;
  bool clamped;
};

std::ostream& operator<<(std::ostream& out, const GateCase& c) {
  return out << c.name;
}

class BlockBStepGates : public ::testing::TestWithParam<GateCase> {};

// Flow 7 is negative while the net inflow is positive, so the two held signs cannot be mistaken
// for each other.
TEST_P(BlockBStepGates, RefreshHeldValuesAndClampAsTheStepAllows) {
  const GateCase& c = GetParam();
  BlockInstance block;
  block.x(1) = 1.0;  // junction net inflow positive
  block.x(7) = -1.0;
  block.x(block_b::state::kValveOpening) = 1.3;
  // 5 is no possible sign, so finding it afterwards proves that the step left the mode alone.
  block.dwork(block_b::dwork::kNetInflowSign) = 5;
  block.dwork(3) = 5;
  block.outputs(c.step);

  EXPECT_EQ(block.B(block_b::signal::kNetInflowSign), c.refreshed ? 1.0 : 0.0);
  EXPECT_EQ(block.dwork(block_b::dwork::kNetInflowSign), c.refreshed ? 1 : 5);
  EXPECT_EQ(block.B(9), c.refreshed ? -1.0 : 0.0);
  EXPECT_EQ(block.dwork(3), c.refreshed ? -1 : 5);
  EXPECT_EQ(block.B(block_b::signal::kCurrentCoefficient),
            c.refreshed ? -175.0 : 0.0);
  EXPECT_EQ(block.B(block_b::signal::kCurrentDivisor), c.refreshed ? 0.2 : 0.0);
  // y[8] must show the same opening as the state, so the clamp has to come before the output is
  // written.
  const double opening = c.clamped ? 1.0 : 1.3;
  EXPECT_EQ(block.x(block_b::state::kValveOpening), opening);
  EXPECT_EQ(block.y(8), opening);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, BlockBStepGates,
    ::testing::Values(GateCase{"MajorWithHit", StepKind::MajorWithHit, true, true},
                      GateCase{"MajorWithoutHit", StepKind::MajorWithoutHit,
                               false, true},
                      GateCase{"Minor", StepKind::Minor, false, false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct ClampCase {
  double opening;
  double clamped;
};

// Each case gets a fresh block, so no clamped state or mode carries over. The limits themselves
// and values between them must pass unchanged.
TEST(BlockBOutputs, MajorStepClampsTheValveOpeningOntoItsLimits) {
  const ClampCase cases[] = {
      {1.0, 1.0}, {1.3, 1.0}, {-0.2, 0.0}, {0.0, 0.0}, {0.4, 0.4}};
  for (const ClampCase& c : cases) {
    BlockInstance block;
    block.x(block_b::state::kValveOpening) = c.opening;
    block.outputs(StepKind::MajorWithoutHit);
    EXPECT_EQ(block.x(block_b::state::kValveOpening), c.clamped) << c.opening;
  }
  BlockInstance block;
  // NaN is neither above nor below a limit, so the clamp must let it through instead of hiding it
  // behind a limit value.
  block.x(block_b::state::kValveOpening) = kNaN;
  block.outputs(StepKind::MajorWithHit);
  EXPECT_TRUE(std::isnan(block.x(block_b::state::kValveOpening)));
}

// Between refreshes a flow that reverses keeps the loss sign of the last
// refresh; the next refresh turns it.
TEST(BlockBOutputs, HeldSignKeepsTheLossSignUntilTheNextRefresh) {
  BlockInstance block;
  const double* P = block.P();
  // 0.25 is the square of both 0.5 and -0.5. The size of the loss is therefore the same
  // throughout, and only the held sign can turn the rate.
  const double lossTimesGain = P[26] * 0.25 * P[31];
  block.x(7) = 0.5;
  block.outputs(StepKind::MajorWithHit);
  block.x(7) = -0.5;
  // The minor step sees the reversed flow but keeps the sign at 1.0, so the loss still pushes the
  // way it did before the reversal.
  block.outputs(StepKind::Minor);
  EXPECT_EQ(block.B(9), 1.0);
  EXPECT_NEAR(block.B(10), -lossTimesGain, 1e-14);
  block.outputs(StepKind::MajorWithHit);
  EXPECT_EQ(block.B(9), -1.0);
  EXPECT_NEAR(block.B(10), lossTimesGain, 1e-14);
}

// The head is 413.0 plus P[5] times the square of the net inflow, signed by the held sign rather
// than by the inflow's present direction.
TEST(BlockBOutputs, JunctionHeadUsesTheHeldSignOfTheNetInflow) {
  BlockInstance block;
  block.x(1) = 1.0;
  block.outputs(StepKind::MajorWithHit);
  const double* P = block.P();
  const double netInflow = P[2];
  EXPECT_EQ(block.B(block_b::signal::kNetInflow), netInflow);
  EXPECT_DOUBLE_EQ(block.y(0), 413.0 + P[5] * netInflow * netInflow);

  block.x(1) = 0.0;
  block.x(2) = 1.0;  // the net inflow turns negative between refreshes
  block.outputs(StepKind::Minor);
  EXPECT_EQ(block.B(block_b::signal::kNetInflowSign), 1.0);
  // The net inflow is now -P[4], yet the held sign is still 1.0, so the square is added; a fresh
  // sign would have subtracted it.
  EXPECT_DOUBLE_EQ(block.y(0), 413.0 + P[5] * P[4] * P[4]);
}

}  // namespace
}  // namespace block_b_tests
