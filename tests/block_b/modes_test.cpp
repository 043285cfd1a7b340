// Block B's discontinuities: the shadow of the held signs, its wiring of the
// kit's limited-state machine to the valve opening (the machine itself is
// tested with the kit), the zero-crossing signals and the derivative of
// the valve opening.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>

#include "block_b/parameters.h"
#include "block_b/wiring.h"
#include "tests/block_b/block_instance.h"

namespace block_b_tests {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Discontinuity shadow

// The shadow slots hold the held signs of these flows, slot by slot; the
// last slot holds the held sign of the junction net inflow.
constexpr int kSlotFlow[block_b::kHeldSignCount - 1] = {
    1,  50, 49, 47, 45, 43, 41, 32, 38, 35, 33, 29,
    18, 2,  28, 26, 24, 22, 20, 10, 14, 15, 11, 7};
constexpr int kNetInflowSlot = 24;

std::set<int> slotsDifferentFromZero(BlockInstance& block) {
  std::set<int> slots;
  for (int slot = 0; slot < block_b::kHeldSignCount; ++slot)
    if (block.data().discShadow[slot] != 0.0) slots.insert(slot);
  return slots;
}

class BlockBShadow : public ::testing::TestWithParam<int> {};

// Turning one flow positive changes its held sign (and, for the two flows
// at the junction, the sign of the net inflow): that call asks for a reset
// and updates exactly those slots; the next calls ask for nothing.
TEST_P(BlockBShadow, AHeldSignChangeRequestsOneResetAndUpdatesItsSlot) {
  const int slot = GetParam();
  const int flow = kSlotFlow[slot];
  BlockInstance block;
  block.x(flow) = 0.5;
  block.outputs(StepKind::MajorWithHit);
  EXPECT_TRUE(block.takeResetRequest());

  std::set<int> expected = {slot};
  if (flow == 1 || flow == 2) expected.insert(kNetInflowSlot);
  EXPECT_EQ(slotsDifferentFromZero(block), expected);
  EXPECT_EQ(block.data().discShadow[slot], 1.0);
  // Flow into the junction makes its net inflow positive, flow out of it
  // negative.
  if (flow == 1 || flow == 2) {
    EXPECT_EQ(block.data().discShadow[kNetInflowSlot], flow == 1 ? 1.0 : -1.0);
  }

  block.outputs(StepKind::Minor);
  EXPECT_FALSE(block.takeResetRequest());
  block.outputs(StepKind::MajorWithHit);
  EXPECT_FALSE(block.takeResetRequest());
}

INSTANTIATE_TEST_SUITE_P(EachFlowSlot, BlockBShadow,
                         ::testing::Range(0, block_b::kHeldSignCount - 1));

TEST(BlockBShadowSteps, OnlyARefreshingStepCanRequestAReset) {
  BlockInstance block;
  block.x(20) = -0.5;
  block.x(45) = 0.5;
  block.outputs(StepKind::Minor);
  block.outputs(StepKind::MajorWithoutHit);
  EXPECT_FALSE(block.takeResetRequest());
  block.outputs(StepKind::MajorWithHit);
  EXPECT_TRUE(block.takeResetRequest());
  EXPECT_EQ(slotsDifferentFromZero(block), (std::set<int>{4, 18}));
  EXPECT_EQ(block.data().discShadow[18], -1.0);
  EXPECT_EQ(block.data().discShadow[4], 1.0);

  // Back to zero flow is a change too.
  block.x(45) = 0.0;
  block.outputs(StepKind::MajorWithHit);
  EXPECT_TRUE(block.takeResetRequest());
  EXPECT_EQ(slotsDifferentFromZero(block), (std::set<int>{18}));
}

TEST(BlockBShadowSteps, ThePendingResetRequestIsNeverCleared) {
  BlockInstance block;
  block.host().info().solverNeedsReset = 1;
  block.outputs(StepKind::MajorWithHit);
  EXPECT_EQ(block.host().info().solverNeedsReset, 1);
}

// ---------------------------------------------------------------------------
// Mode machine of the valve opening (the kit's, wired to x[6])

struct Transition {
  double opening;
  std::int32_t before;
  double rate;
  std::int32_t after;
  bool reset;
};

std::ostream& operator<<(std::ostream& out, const Transition& t) {
  return out << "x6=" << t.opening << " mode " << t.before << " rate "
             << t.rate;
}

class BlockBValveModes : public ::testing::TestWithParam<Transition> {};

TEST_P(BlockBValveModes, UpdateMovesTheModeAndRequestsResetOnEntryToOneToFour) {
  const Transition& t = GetParam();
  BlockInstance block;
  block.x(block_b::state::kValveOpening) = t.opening;
  block.dwork(block_b::dwork::kValveOpeningMode) = t.before;
  block.B(block_b::signal::kValveRate) = t.rate;
  block.update();
  EXPECT_EQ(block.dwork(block_b::dwork::kValveOpeningMode), t.after);
  EXPECT_EQ(block.takeResetRequest(), t.reset);
  EXPECT_EQ(std::memcmp(&block.x(block_b::state::kValveOpening), &t.opening,
                        sizeof(double)),
            0);
}

// The kit's machine (tested case by case with the kit) on the valve
// opening: its limits, the limited input as its rate, its mode in the
// block's work vector, its reset request raised or left alone.
INSTANTIATE_TEST_SUITE_P(
    TransitionTable, BlockBValveModes,
    ::testing::Values(Transition{1.0, 1, 0.0, 3, true},
                      Transition{1.0, 3, -0.4, 1, true},
                      Transition{1.0, 1, -0.4, 1, false},
                      Transition{0.0, 4, 0.2, 2, true},
                      Transition{0.0, 2, -0.5, 4, true},
                      Transition{0.5, 3, 0.2, 0, false}));

// The limits are the record's entries, not the built-in 1 and 0.
TEST(BlockBValveModes, TheLimitsComeFromTheRecord) {
  const Transition onRecordLimits[] = {
      {0.8, 0, 0.3, 3, true},   // the record's upper limit
      {0.2, 0, -0.3, 4, true},  // the record's lower limit
      {1.0, 3, 0.0, 0, false},  // the built-in upper limit is free now
  };
  for (const Transition& t : onRecordLimits) {
    SCOPED_TRACE(testing::Message() << t);
    BlockInstance block;
    Record record = builtInRecord();
    record[block_b::entry::kValveUpperLimit] = 0.8;
    record[block_b::entry::kValveLowerLimit] = 0.2;
    block.useRecord(record);
    block.x(block_b::state::kValveOpening) = t.opening;
    block.dwork(block_b::dwork::kValveOpeningMode) = t.before;
    block.B(block_b::signal::kValveRate) = t.rate;
    block.update();
    EXPECT_EQ(block.dwork(block_b::dwork::kValveOpeningMode), t.after);
    EXPECT_EQ(block.takeResetRequest(), t.reset);
  }
}

TEST(BlockBValveModes, FirstMajorStepAtRestHoldsTheValveClosed) {
  BlockInstance block;
  block.outputs(StepKind::MajorWithHit);
  block.update();
  EXPECT_EQ(block.dwork(block_b::dwork::kValveOpeningMode), 4);
  EXPECT_TRUE(block.takeResetRequest());
}

// ---------------------------------------------------------------------------
// Zero-crossing signals

// zc[6] to zc[29] follow these flows.
constexpr int kReversalFlow[24] = {7,  11, 15, 14, 10, 20, 22, 24,
                                   26, 28, 2,  18, 29, 33, 35, 38,
                                   32, 41, 43, 45, 47, 49, 50, 1};

TEST(BlockBZeroCrossings, MarkTheNetInflowTheInputLimitsAndEveryFlowReversal) {
  BlockInstance block;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> flow(-2.0, 2.0);
  for (int f : kReversalFlow) block.x(f) = flow(random);
  block.u() = 1.0;
  block.outputs(StepKind::Minor);
  block.zeroCrossings();

  EXPECT_EQ(block.zc(0), block.B(block_b::signal::kNetInflow));
  EXPECT_EQ(block.zc(4), 0.0);
  EXPECT_EQ(block.zc(5), 2.0);
  for (int i = 0; i < 24; ++i)
    EXPECT_EQ(block.zc(6 + i), block.x(kReversalFlow[i])) << "zc[" << 6 + i << "]";
}

struct LimitCrossing {
  std::int32_t mode;
  double opening;
  double rate;
  double upper;  // zc[1]
  double lower;  // zc[2]
  double held;   // zc[3]
};

std::ostream& operator<<(std::ostream& out, const LimitCrossing& c) {
  return out << "mode " << c.mode << " x6=" << c.opening;
}

class BlockBValveCrossings : public ::testing::TestWithParam<LimitCrossing> {};

TEST_P(BlockBValveCrossings, FollowTheModeOfTheValveOpening) {
  const LimitCrossing& c = GetParam();
  BlockInstance block;
  block.dwork(block_b::dwork::kValveOpeningMode) = c.mode;
  block.x(block_b::state::kValveOpening) = c.opening;
  block.B(block_b::signal::kValveRate) = c.rate;
  block.zeroCrossings();
  EXPECT_EQ(block.zc(1), c.upper);
  EXPECT_EQ(block.zc(2), c.lower);
  EXPECT_EQ(block.zc(3), c.held);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BlockBValveCrossings,
    ::testing::Values(
        LimitCrossing{3, 1.2, 0.7, 1.2 - 1.0, 1.2, 0.7},
        LimitCrossing{1, 1.0, -0.3, 0.0, 1.0, 0.0},    // pinned while leaving
        LimitCrossing{2, 0.0, 0.2, -1.0, 0.0, 0.0},    // pinned while leaving
        LimitCrossing{4, 0.25, -0.5, 0.25 - 1.0, 0.25, -0.5}));

// ---------------------------------------------------------------------------
// Derivatives

struct ValveDerivative {
  std::int32_t mode;
  double rate;
  double derivative;
  std::uint8_t disabled;
};

std::ostream& operator<<(std::ostream& out, const ValveDerivative& c) {
  return out << "mode " << c.mode;
}

class BlockBValveDerivative : public ::testing::TestWithParam<ValveDerivative> {};

TEST_P(BlockBValveDerivative, IsZeroAndDisabledOnlyWhileHeld) {
  const ValveDerivative& c = GetParam();
  BlockInstance block;
  std::uint8_t* disabled = block.host().disabled();
  for (int i = 0; i < block_b::kStateCount; ++i) disabled[i] = 9;
  block.dwork(block_b::dwork::kValveOpeningMode) = c.mode;
  block.B(block_b::signal::kValveRate) = c.rate;
  block.derivatives();
  EXPECT_EQ(block.dx(block_b::state::kValveOpening), c.derivative);
  for (int i = 0; i < block_b::kStateCount; ++i)
    EXPECT_EQ(disabled[i], i == block_b::state::kValveOpening ? c.disabled : 9)
        << "state " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BlockBValveDerivative,
    ::testing::Values(ValveDerivative{3, 0.7, 0.0, 1},
                      ValveDerivative{0, 0.4, 0.4, 0}));

TEST(BlockBDerivatives, CopyNonFiniteRatesUnchanged) {
  BlockInstance block;
  for (int k = 0; k < block_b::kSignalCount; ++k) block.B(k) = kNaN;
  block.derivatives();
  for (int i = 0; i < block_b::kStateCount; ++i)
    EXPECT_TRUE(std::isnan(block.dx(i))) << "dx[" << i << "]";
}

}  // namespace
}  // namespace block_b_tests
