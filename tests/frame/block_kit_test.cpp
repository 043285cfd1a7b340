// The kit's start and terminate for a block without signals or held signs,
// on a heap that answers an empty request with null (as the C standard
// allows): the start must not take that for a failed allocation.  Then the
// kit's machine of a state held between two limits, case by case: every
// block that uses it is tested only for its own limits and its wiring.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "frame/block_kit.h"
#include "host/block/instance.h"

namespace frame_tests {
namespace {

std::vector<std::size_t> takenBytes;
int released = 0;

void* allocateNullWhenEmpty(std::size_t bytes) {
  takenBytes.push_back(bytes);
  return bytes == 0 ? nullptr : std::malloc(bytes);
}
void* allocateZeroedNullWhenEmpty(std::size_t count, std::size_t size) {
  takenBytes.push_back(count * size);
  return count * size == 0 ? nullptr : std::calloc(count, size);
}
void countedRelease(void* block) {
  ++released;
  std::free(block);
}

frame::BlockHeap strictHeap = {&allocateNullWhenEmpty,
                               &allocateZeroedNullWhenEmpty, &countedRelease};

const double kRecord[1] = {2.5};
const double* record() { return kRecord; }

frame::BlockDeclaration stateless(int signalCount, int shadowCount) {
  frame::BlockDeclaration declaration =
      frame::reportingOnly(frame::ReportStyle::StoreOnly);
  declaration.checksum[0] = 0xfeedu;
  declaration.heap = &strictHeap;
  declaration.parameters = &record;
  declaration.signalCount = signalCount;
  declaration.shadowCount = shadowCount;
  declaration.allocationMessage = "allocation failed";
  return declaration;
}

TEST(BlockKitStart, EmptyBuffersAreNullMembersNotFailures) {
  struct Case {
    int signals;
    int shadow;
  };
  for (const Case c : {Case{0, 0}, Case{3, 0}, Case{0, 2}}) {
    SCOPED_TRACE(testing::Message() << c.signals << " signals, " << c.shadow
                                    << " shadow entries");
    takenBytes.clear();
    released = 0;
    const frame::BlockDeclaration declaration = stateless(c.signals, c.shadow);
    rigsim::HostInstance host("stateless_sf");
    SimStruct* S = host.get();

    EXPECT_TRUE(frame::startBlock(S, declaration));
    EXPECT_EQ(S->errorStatus, nullptr);
    ASSERT_NE(S->userData, nullptr);
    const frame::BlockData& data = frame::blockData(S);
    EXPECT_EQ(data.signals != nullptr, c.signals > 0);
    EXPECT_EQ(data.discShadow != nullptr, c.shadow > 0);
    EXPECT_EQ(data.params, kRecord);
    EXPECT_EQ(S->sizes[sizes::kChecksum0], 0xfeedu);
    // No empty request reached the heap.
    for (std::size_t bytes : takenBytes) EXPECT_NE(bytes, 0u);

    frame::terminateBlock(S, declaration);
    EXPECT_EQ(S->userData, nullptr);
    EXPECT_EQ(released, static_cast<int>(takenBytes.size()));
  }
}

void* refuseAllocation(std::size_t) { return nullptr; }
void* refuseZeroedAllocation(std::size_t, std::size_t) { return nullptr; }
void neverReleased(void*) { ADD_FAILURE() << "nothing was allocated"; }
frame::BlockHeap exhaustedHeap = {&refuseAllocation, &refuseZeroedAllocation,
                                  &neverReleased};

// A start that fails always leaves an error for the host (the block's own
// text, or the kit's when it declared none): without one the host would
// go on calling methods that expect BlockData.
TEST(BlockKitStart, EveryFailedStartReportsWhy) {
  struct Case {
    const char* name;
    bool variableStep;
    bool heapExhausted;
    const char* declaredMessage;
    const char* expected;
  };
  const Case cases[] = {
      {"fixed step, declared text", false, false, "no fixed step here",
       "no fixed step here"},
      {"fixed step, no text", false, false, nullptr,
       frame::kit_messages::kNeedsVariableStepSolver},
      {"heap exhausted, declared text", true, true, "out of memory",
       "out of memory"},
      {"heap exhausted, no text", true, true, nullptr,
       frame::kit_messages::kBlockDataNotAllocated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame::BlockDeclaration declaration = stateless(2, 1);
    if (c.heapExhausted) declaration.heap = &exhaustedHeap;
    declaration.fixedStepMessage = c.declaredMessage;
    declaration.allocationMessage = c.declaredMessage;
    rigsim::HostInstance host("stateless_sf");
    host.setVariableStepSolver(c.variableStep);
    SimStruct* S = host.get();

    EXPECT_FALSE(frame::startBlock(S, declaration));
    ASSERT_NE(host.errorStatus(), nullptr);
    EXPECT_STREQ(host.errorStatus(), c.expected);
    EXPECT_EQ(S->userData, nullptr);
    frame::terminateBlock(S, declaration);
  }
}


// ---------------------------------------------------------------------------
// The limited-state machine

namespace limited = frame::limited;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A mode no transition writes; only a host's initial content can hold it.
constexpr std::int32_t kStrayMode = 9;
constexpr limited::Limits kUnitLimits = {1.0, 0.0};

struct TransitionCase {
  limited::Limits limits;
  double value;
  std::int32_t before;
  double rate;
  std::int32_t after;
  bool requestsReset;
};

// Every row of the machine.  A NaN rate fails every comparison: it keeps a
// mode already on that limit and holds the value from any other.
const TransitionCase kTransitions[] = {
    // On the upper limit: leaving it, a rate onto or past it holds the value.
    {kUnitLimits, 1.0, limited::kLeavingUpper, 0.0, limited::kHeldAtUpper, true},
    {kUnitLimits, 1.0, limited::kLeavingUpper, 0.4, limited::kHeldAtUpper, true},
    {kUnitLimits, 1.0, limited::kLeavingUpper, -0.1, limited::kLeavingUpper, false},
    {kUnitLimits, 1.0, limited::kLeavingUpper, kNaN, limited::kLeavingUpper, false},
    // Held there, only a rate off it lets it leave.
    {kUnitLimits, 1.0, limited::kHeldAtUpper, -0.1, limited::kLeavingUpper, true},
    {kUnitLimits, 1.0, limited::kHeldAtUpper, 0.0, limited::kHeldAtUpper, false},
    {kUnitLimits, 1.0, limited::kHeldAtUpper, kNaN, limited::kHeldAtUpper, false},
    // Arriving from any other mode, a stray one included.
    {kUnitLimits, 1.0, limited::kWithinLimits, -0.1, limited::kLeavingUpper, true},
    {kUnitLimits, 1.0, limited::kLeavingLower, -0.1, limited::kLeavingUpper, true},
    {kUnitLimits, 1.0, limited::kHeldAtLower, -0.1, limited::kLeavingUpper, true},
    {kUnitLimits, 1.0, kStrayMode, -0.1, limited::kLeavingUpper, true},
    {kUnitLimits, 1.0, limited::kWithinLimits, 0.0, limited::kHeldAtUpper, true},
    {kUnitLimits, 1.0, limited::kLeavingLower, 0.3, limited::kHeldAtUpper, true},
    {kUnitLimits, 1.0, limited::kHeldAtLower, kNaN, limited::kHeldAtUpper, true},
    {kUnitLimits, 1.0, -1, 0.0, limited::kHeldAtUpper, true},
    // On the lower limit, the mirror image.
    {kUnitLimits, 0.0, limited::kLeavingLower, 0.0, limited::kHeldAtLower, true},
    {kUnitLimits, 0.0, limited::kLeavingLower, -0.3, limited::kHeldAtLower, true},
    {kUnitLimits, 0.0, limited::kLeavingLower, 0.5, limited::kLeavingLower, false},
    {kUnitLimits, 0.0, limited::kLeavingLower, kNaN, limited::kLeavingLower, false},
    {kUnitLimits, 0.0, limited::kHeldAtLower, 0.5, limited::kLeavingLower, true},
    {kUnitLimits, 0.0, limited::kHeldAtLower, 0.0, limited::kHeldAtLower, false},
    {kUnitLimits, 0.0, limited::kHeldAtLower, -0.5, limited::kHeldAtLower, false},
    {kUnitLimits, 0.0, limited::kHeldAtLower, kNaN, limited::kHeldAtLower, false},
    {kUnitLimits, 0.0, limited::kWithinLimits, 0.5, limited::kLeavingLower, true},
    {kUnitLimits, 0.0, limited::kLeavingUpper, 0.5, limited::kLeavingLower, true},
    {kUnitLimits, 0.0, limited::kHeldAtUpper, 0.5, limited::kLeavingLower, true},
    {kUnitLimits, 0.0, kStrayMode, 0.5, limited::kLeavingLower, true},
    {kUnitLimits, 0.0, limited::kWithinLimits, 0.0, limited::kHeldAtLower, true},
    {kUnitLimits, 0.0, limited::kLeavingUpper, -0.3, limited::kHeldAtLower, true},
    {kUnitLimits, 0.0, limited::kHeldAtUpper, kNaN, limited::kHeldAtLower, true},
    {kUnitLimits, 0.0, -5, -1.0, limited::kHeldAtLower, true},
    // -0.0 equals the limit 0.0.
    {kUnitLimits, -0.0, kStrayMode, 0.0, limited::kHeldAtLower, true},
    // Off both limits (or no number at all) the value is free, whatever the
    // mode was, and freeing it asks for no reset.
    {kUnitLimits, 0.5, limited::kWithinLimits, 0.5, limited::kWithinLimits, false},
    {kUnitLimits, 0.5, limited::kLeavingUpper, -0.5, limited::kWithinLimits, false},
    {kUnitLimits, 0.5, limited::kHeldAtUpper, 0.0, limited::kWithinLimits, false},
    {kUnitLimits, 0.01, limited::kLeavingLower, 0.2, limited::kWithinLimits, false},
    {kUnitLimits, 0.5, limited::kHeldAtLower, 0.0, limited::kWithinLimits, false},
    {kUnitLimits, 0.5, kStrayMode, 1.0, limited::kWithinLimits, false},
    {kUnitLimits, kNaN, limited::kHeldAtUpper, 0.0, limited::kWithinLimits, false},
    {kUnitLimits, kNaN, limited::kHeldAtLower, kNaN, limited::kWithinLimits, false},
    // Limits of any value; equal limits are the upper one.
    {{-1.0, -3.0}, -3.0, limited::kWithinLimits, 0.2, limited::kLeavingLower, true},
    {{-1.0, -3.0}, -1.0, limited::kWithinLimits, 0.2, limited::kHeldAtUpper, true},
    {{0.5, 0.5}, 0.5, limited::kLeavingLower, 0.3, limited::kHeldAtUpper, true},
    {{0.5, 0.5}, 0.5, limited::kHeldAtLower, -0.3, limited::kLeavingUpper, true},
};

TEST(LimitedState, NextModeAfterAMajorStep) {
  for (const TransitionCase& c : kTransitions) {
    SCOPED_TRACE(testing::Message()
                 << "limits " << c.limits.upper << ", " << c.limits.lower
                 << "; value " << c.value << ", mode " << c.before << ", rate "
                 << c.rate);
    const limited::Transition next =
        limited::next(c.value, c.limits, c.before, c.rate);
    EXPECT_EQ(next.mode, c.after);
    EXPECT_EQ(next.requestsReset, c.requestsReset);
  }
}

bool sameDouble(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

// The distances to the limits, pinned to zero only while the value leaves
// a limit it still touches (or has passed), and the rate while held.
struct CrossingCase {
  std::int32_t mode;
  double value;
  double rate;
  double upper, lower, heldRate;
};

const CrossingCase kCrossings[] = {
    {limited::kLeavingUpper, 1.0, -0.5, 0.0, 1.0, 0.0},
    {limited::kLeavingUpper, 1.2, -0.5, 0.0, 1.2, 0.0},
    {limited::kLeavingUpper, 0.9, -0.5, 0.9 - 1.0, 0.9, 0.0},
    {limited::kWithinLimits, 1.0, 0.5, 0.0, 1.0, 0.0},
    {limited::kWithinLimits, 1.2, 0.5, 1.2 - 1.0, 1.2, 0.0},
    {limited::kWithinLimits, -0.1, 0.5, -1.1, -0.1, 0.0},
    {limited::kWithinLimits, 0.5, 0.5, -0.5, 0.5, 0.0},
    {limited::kLeavingLower, 0.0, 0.5, -1.0, 0.0, 0.0},
    {limited::kLeavingLower, -0.1, 0.5, -1.1, 0.0, 0.0},
    {limited::kLeavingLower, 0.25, 0.5, -0.75, 0.25, 0.0},
    {limited::kHeldAtUpper, 1.0, 0.3, 0.0, 1.0, 0.3},
    {limited::kHeldAtUpper, 1.2, 0.3, 1.2 - 1.0, 1.2, 0.3},
    {limited::kHeldAtLower, 0.0, -2.0, -1.0, 0.0, -2.0},
    {kStrayMode, 0.3, -2.0, 0.3 - 1.0, 0.3, 0.0},
    {limited::kWithinLimits, kNaN, 1.0, kNaN, kNaN, 0.0},
    {limited::kHeldAtUpper, 1.0, kNaN, 0.0, 1.0, kNaN},
};

TEST(LimitedState, CrossingSignalsFollowTheMode) {
  for (const CrossingCase& c : kCrossings) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", value "
                                    << c.value << ", rate " << c.rate);
    const double upper = limited::upperCrossing(c.value, kUnitLimits, c.mode);
    const double lower = limited::lowerCrossing(c.value, kUnitLimits, c.mode);
    const double heldRate = limited::heldRateCrossing(c.mode, c.rate);
    EXPECT_TRUE(sameDouble(upper, c.upper)) << upper;
    EXPECT_TRUE(sameDouble(lower, c.lower)) << lower;
    EXPECT_TRUE(sameDouble(heldRate, c.heldRate)) << heldRate;
  }
}

// While held the state is disabled and its derivative zero; in every other
// mode, a stray one included, it integrates its rate.  No other state is
// touched.
TEST(LimitedState, DerivativeIsTheRateUnlessHeld) {
  const std::int32_t modes[] = {limited::kWithinLimits, limited::kLeavingUpper,
                                limited::kLeavingLower, limited::kHeldAtUpper,
                                limited::kHeldAtLower,  kStrayMode, -1};
  for (std::int32_t mode : modes) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    double derivatives[3] = {7.0, 7.0, 7.0};
    std::uint8_t disabled[3] = {7, 7, 7};
    SimStruct S{};
    S.dX = derivatives;
    S.contStateDisabled = disabled;
    limited::integrate(&S, 1, mode, -2.0);
    const bool held = mode == limited::kHeldAtUpper ||
                      mode == limited::kHeldAtLower;
    EXPECT_EQ(limited::held(mode), held);
    EXPECT_EQ(derivatives[1], held ? 0.0 : -2.0);
    EXPECT_EQ(disabled[1], held ? 1 : 0);
    for (int other : {0, 2}) {
      EXPECT_EQ(derivatives[other], 7.0) << other;
      EXPECT_EQ(disabled[other], 7) << other;
    }
  }
}

// A value at or past a limit is set onto it; within both, or no number,
// it is left as it is.
TEST(LimitedState, ClampSetsAValueAtOrPastALimitOntoIt) {
  const struct {
    double value, clamped;
  } cases[] = {{1.2, 1.0}, {1.0, 1.0}, {0.999, 0.999}, {0.0, 0.0},
               {-0.0, 0.0}, {-0.2, 0.0}, {-1e300, 0.0}, {kNaN, kNaN}};
  for (const auto& c : cases) {
    double value = c.value;
    limited::clamp(value, kUnitLimits);
    EXPECT_TRUE(sameDouble(value, c.clamped)) << c.value << " -> " << value;
  }
}

}  // namespace
}  // namespace frame_tests
