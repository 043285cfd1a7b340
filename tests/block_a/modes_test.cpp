// Block A's wiring of the kit's limited-state machine to its valve opening
// (the machine itself is tested with the kit), its derivatives and its
// zero-crossing signals.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "block_a/model.h"
#include "block_a/parameters.h"
#include "tests/block_a/block_fixture.h"

namespace {

using namespace block_a;
using block_a_test::StartedBlock;

const double* const P = kParameters;

class BlockAModes : public StartedBlock {
 protected:
  void update(double opening, std::int32_t modeBefore, double u) {
    stateOf(state::kValveOpening) = opening;
    valveMode() = modeBefore;
    host.input() = u;
    info().solverNeedsReset = 0;
    block_a::mdlUpdate(S(), 0);
  }
  double zc(int i) { return host.zeroCrossings()[i]; }
  double dx(int i) { return host.derivatives()[i]; }
};

struct Transition {
  double opening;
  std::int32_t modeBefore;
  double u;
  std::int32_t modeAfter;
  bool reset;
};

// The kit's machine (tested case by case with the kit) on the valve
// opening: its limits 1 and 0, the input as its rate, its mode in the
// block's work vector, its reset request raised or left alone.
const Transition kTransitions[] = {
    {1.0, mode::kLeavingUpper, 0.0, mode::kHeldAtUpper, true},
    {1.0, mode::kHeldAtUpper, -0.1, mode::kLeavingUpper, true},
    {1.0, mode::kLeavingUpper, -0.1, mode::kLeavingUpper, false},
    {0.0, mode::kHeldAtLower, 0.5, mode::kLeavingLower, true},
    {0.0, mode::kLeavingLower, -0.3, mode::kHeldAtLower, true},
    {0.5, mode::kHeldAtUpper, 0.0, mode::kWithinLimits, false},
};

TEST_F(BlockAModes, UpdateRunsTheMachineOnTheValveOpening) {
  for (const Transition& t : kTransitions) {
    SCOPED_TRACE(testing::Message() << "opening " << t.opening << ", mode "
                                    << t.modeBefore << ", input " << t.u);
    update(t.opening, t.modeBefore, t.u);
    EXPECT_EQ(valveMode(), t.modeAfter);
    EXPECT_EQ(resetRequested(), t.reset ? 1 : 0);
  }
}

TEST_F(BlockAModes, UpdateNeverClearsAPendingResetRequest) {
  stateOf(state::kValveOpening) = 0.5;
  valveMode() = mode::kHeldAtUpper;
  info().solverNeedsReset = 1;
  block_a::mdlUpdate(S(), 0);
  EXPECT_EQ(valveMode(), mode::kWithinLimits);
  EXPECT_EQ(resetRequested(), 1);
}

// The first update at the initial state finds the opening on its lower
// limit: an opening input lets it leave, any other holds it.
struct FirstUpdate {
  double u;
  std::int32_t mode;
  double openingRate;
  std::uint8_t disabled;
};

const FirstUpdate kFirstUpdates[] = {
    {0.5, mode::kLeavingLower, 0.5, 0},
    {0.0, mode::kHeldAtLower, 0.0, 1},
    {-0.3, mode::kHeldAtLower, 0.0, 1},
};

TEST_F(BlockAModes, FirstUpdateAtTheInitialState) {
  for (const FirstUpdate& f : kFirstUpdates) {
    SCOPED_TRACE(testing::Message() << "input " << f.u);
    block_a::mdlInitializeConditions(S());
    valveMode() = mode::kWithinLimits;
    host.input() = f.u;
    info().solverNeedsReset = 0;
    outputs(true, true);
    block_a::mdlUpdate(S(), 0);
    block_a::mdlDerivatives(S());

    EXPECT_EQ(valveMode(), f.mode);
    EXPECT_EQ(resetRequested(), 1);
    EXPECT_EQ(dx(state::kValveOpening), f.openingRate);
    EXPECT_EQ(host.disabled()[state::kValveOpening], f.disabled);
  }
}

TEST_F(BlockAModes, InitialStateSignalsAndDerivatives) {
  host.input() = 0.25;
  outputs(true, true);
  block_a::mdlDerivatives(S());
  block_a::mdlZeroCrossings(S());

  const double zcExpected[6] = {0.0, -1.0, 0.0, 0.0, 0.0, 0.0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(zc(i), zcExpected[i]) << "zc" << i;
  for (int i = 0; i < 6; ++i) {
    if (i == state::kDownstreamFlow) continue;
    EXPECT_EQ(dx(i), 0.0) << "dx" << i;
  }
  EXPECT_EQ(dx(state::kDownstreamFlow), signal(signal::kDownstreamFlowRate));
  EXPECT_NEAR(dx(state::kDownstreamFlow), 0.3045, 1e-4);
  EXPECT_EQ(dx(state::kValveOpening), 0.25);
}

// The limit and held-input signals of the valve opening, in their slots,
// against its limits 1 and 0 and with the input as its rate.
struct CrossingCase {
  std::int32_t mode;
  double opening;
  double u;
  double upper, lower, heldInput;
};

const CrossingCase kCrossingCases[] = {
    {mode::kHeldAtUpper, 1.2, 0.3, 1.2 - 1.0, 1.2, 0.3},
    {mode::kLeavingUpper, 1.0, -0.5, 0.0, 1.0, 0.0},
    {mode::kLeavingLower, 0.0, 0.5, -1.0, 0.0, 0.0},
    {mode::kHeldAtLower, 0.25, -2.0, 0.25 - 1.0, 0.25, -2.0},
};

TEST_F(BlockAModes, LimitAndHeldInputCrossings) {
  for (const CrossingCase& c : kCrossingCases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", opening "
                                    << c.opening << ", input " << c.u);
    stateOf(state::kValveOpening) = c.opening;
    valveMode() = c.mode;
    host.input() = c.u;
    block_a::mdlZeroCrossings(S());
    EXPECT_EQ(zc(crossing::kUpperLimit), c.upper);
    EXPECT_EQ(zc(crossing::kLowerLimit), c.lower);
    EXPECT_EQ(zc(crossing::kHeldInput), c.heldInput);
  }
}

// While held, the opening is disabled and its derivative zero; free, it
// integrates the input.  The other states' flags stay as they were.
TEST_F(BlockAModes, DerivativeOfTheOpeningFollowsTheMode) {
  const std::int32_t modes[] = {mode::kWithinLimits, mode::kHeldAtLower};
  for (std::int32_t m : modes) {
    SCOPED_TRACE(testing::Message() << "mode " << m);
    valveMode() = m;
    host.input() = -2.0;
    std::fill(host.disabled(), host.disabled() + 7, 7);
    block_a::mdlDerivatives(S());
    const bool held = m == mode::kHeldAtUpper || m == mode::kHeldAtLower;
    EXPECT_EQ(dx(state::kValveOpening), held ? 0.0 : -2.0);
    EXPECT_EQ(host.disabled()[state::kValveOpening], held ? 1 : 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(host.disabled()[i], 7) << i;
  }
}

// At the example state, after a major step, the derivatives equal the
// equations of the plant written in its states, and the sign crossings
// watch the three sources.
TEST_F(BlockAModes, DerivativesAndSignCrossingsAtTheExampleState) {
  const double x[7] = {400.0, 2.0, -1.0, P[9], 10.0, 0.5, 0.5};
  setStates({x[0], x[1], x[2], x[3], x[4], x[5], x[6]});
  host.input() = 0.1;
  outputs(true, true);
  block_a::mdlDerivatives(S());
  block_a::mdlZeroCrossings(S());

  const double y0 = output(port::kJunctionHead);
  const double y3 = output(port::kEndNodePressure);
  const double L = std::sqrt(y3 * 2.0 / 1000.0);
  const double M = (1.0 - (1.0 - x[6]) * (1.0 - x[6])) * 0.518;
  const double expected[7] = {
      (P[2] * x[1] - P[4] * x[2]) * P[5],
      (413.0 - y0) * 9.81 / 2000.0 - x[1] * std::fabs(x[1]) / 60.0,
      ((y0 - P[21]) * P[22] - y3) * P[24] + P[23] -
          x[2] * std::fabs(x[2]) * P[25],
      P[4] * x[2] - L * M,
      ((L - P[35] * x[4]) * (L * M * P[36]) - P[26] * x[5]) * P[37],
      (P[15] * x[4] - P[14] * x[5]) * P[16],
      0.1,
  };
  for (int i = 0; i < 7; ++i)
    EXPECT_NEAR(dx(i), expected[i], 1e-9 * (1.0 + std::fabs(expected[i])))
        << "dx" << i;
  EXPECT_EQ(zc(crossing::kJunctionLevelRate),
            signal(signal::kJunctionLevelRate));
  EXPECT_EQ(zc(crossing::kDownstreamFlow), -1.0);
  EXPECT_EQ(zc(crossing::kUpstreamFlow), 2.0);
}

}  // namespace
