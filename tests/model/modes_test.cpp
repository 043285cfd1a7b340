// The corners of the blocks: zero-crossing signals that change sign at the
// corner itself, modes latched at a major step and held through the minor
// steps, and update() telling when a mode changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "block_harness.h"

namespace {

using model_tests::BlockHarness;
using rigsim::model::BuiltinParameters;
using ::testing::DoubleEq;
using ::testing::DoubleNear;
using ::testing::ElementsAre;

double sign(double value) { return value > 0 ? 1.0 : value < 0 ? -1.0 : 0.0; }

// One input element swept across a corner, the others and the latched
// mode set by a major step at `latchedAt`.
struct CornerCase {
  const char* kind;
  BuiltinParameters parameters;
  std::vector<double> latchedAt;
  std::size_t element;  // the input element moved
  double corner;        // its value at the corner
  std::size_t signal;   // the zero-crossing signal of that corner
};

TEST(BuiltinCorners, SignalIsZeroAtTheCornerAndChangesSignAcrossIt) {
  const BuiltinParameters limits = {{"lower", "-1"}, {"upper", "2"}};
  const std::vector<CornerCase> cases = {
      {"saturation", limits, {0}, 0, -1, 0},
      {"saturation", limits, {0}, 0, 2, 1},
      {"saturation", limits, {5}, 0, 2, 1},
      {"deadzone", limits, {0}, 0, -1, 0},
      {"deadzone", limits, {0}, 0, 2, 1},
      {"abs", {}, {3}, 0, 0, 0},
      {"abs", {}, {-3}, 0, 0, 0},
      // in2 = 1 selected; in1 overtakes it at 1 (max) ...
      {"max", {}, {0, 1}, 0, 1, 0},
      // ... or falls below it (min); with three inputs, in3's signal.
      {"min", {{"inputs", "3"}}, {4, 5, 3}, 1, 3, 1},
      {"pid", {{"kp", "2"}, {"upper", "3"}}, {0}, 0, 1.5, 0},
      {"pid", {{"kp", "2"}, {"lower", "-4"}, {"upper", "3"}}, {0}, 0, -2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " corner at " + std::to_string(c.corner));
    BlockHarness block(c.kind, c.parameters);
    block.u = c.latchedAt;
    block.majorStep(0);
    auto signalAt = [&](double value) {
      block.u[c.element] = value;
      return block.zeroCrossings(0.5)[c.signal];
    };
    const double delta = 1e-9;
    EXPECT_EQ(signalAt(c.corner), 0.0);
    EXPECT_EQ(sign(signalAt(c.corner - delta)), -sign(signalAt(c.corner + delta)));
    EXPECT_NE(signalAt(c.corner - delta), 0.0);
  }
}

// A major step at `before` latches a mode; a minor step at `across`, past
// a corner, keeps it; the major step at `across` takes the new mode and
// its update reports the change; a minor step back at `before` then keeps
// the new mode.
struct HeldModeCase {
  const char* kind;
  BuiltinParameters parameters;
  std::vector<double> before, across;
  double minorAcross;   // the old mode's formula continued
  double majorAcross;   // the new mode's
  double minorBack;     // the new mode's formula at `before`
};

TEST(BuiltinModes, MinorStepsKeepTheModeOfTheLastMajorStep) {
  const BuiltinParameters limits = {{"lower", "-1"}, {"upper", "2"}};
  const std::vector<HeldModeCase> cases = {
      {"saturation", limits, {0}, {3}, 3, 2, 2},
      {"saturation", limits, {0}, {-4}, -4, -1, -1},
      {"deadzone", limits, {0}, {3}, 0, 1, -2},
      {"deadzone", limits, {0}, {-4}, 0, -3, 1},
      {"abs", {}, {1}, {-2}, -2, 2, -1},
      {"max", {}, {0, 1}, {3, 1}, 1, 3, 0},
      {"min", {}, {0, 1}, {3, 1}, 3, 1, 1},
      {"pid", {{"kp", "1"}, {"upper", "2"}}, {0.5}, {3}, 3, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    BlockHarness block(c.kind, c.parameters);
    block.u = c.before;
    block.outputs(0, true);
    EXPECT_FALSE(block.update(0)) << "the first latch is no change";
    block.u = c.across;
    EXPECT_THAT(block.outputs(0.5, false), ElementsAre(DoubleEq(c.minorAcross)));
    EXPECT_THAT(block.outputs(1, true), ElementsAre(DoubleEq(c.majorAcross)));
    EXPECT_TRUE(block.update(1));
    EXPECT_FALSE(block.majorStep(1.5)) << "the same side again";
    block.u = c.before;
    EXPECT_THAT(block.outputs(1.75, false), ElementsAre(DoubleEq(c.minorBack)));
    EXPECT_TRUE(block.majorStep(2));
  }
}

// An input resting exactly on a limit gives the same output on both
// sides: the latched side stays, and no restart follows.
TEST(BuiltinModes, InputOnTheCornerKeepsTheLatchedSide) {
  BlockHarness fromInside("saturation", {{"lower", "-1"}, {"upper", "2"}});
  fromInside.u = {0};
  fromInside.majorStep(0);
  fromInside.u = {2};
  EXPECT_FALSE(fromInside.majorStep(1));
  fromInside.u = {2.5};
  EXPECT_THAT(fromInside.outputs(1.5, false), ElementsAre(2.5));

  BlockHarness fromAbove("saturation", {{"lower", "-1"}, {"upper", "2"}});
  fromAbove.u = {5};
  fromAbove.majorStep(0);
  fromAbove.u = {2};
  EXPECT_FALSE(fromAbove.majorStep(1));
  fromAbove.u = {1.5};
  EXPECT_THAT(fromAbove.outputs(1.5, false), ElementsAre(2));
}

// Before its first update a block has no latched mode: minor steps choose
// it from their inputs, and initialize() starts a run afresh.
TEST(BuiltinModes, InitializeForgetsTheLatchedMode) {
  BlockHarness block("saturation", {{"lower", "-1"}, {"upper", "2"}});
  block.u = {0};
  EXPECT_THAT(block.outputs(0, false), ElementsAre(0));
  block.u = {5};
  block.majorStep(0);
  block.u = {0};
  EXPECT_THAT(block.outputs(0.5, false), ElementsAre(2));
  block.block().initialize(block.x.data());
  EXPECT_THAT(block.outputs(0, false), ElementsAre(0));
  EXPECT_FALSE(block.majorStep(0));
}

// The rate limiter on its bounds: a line from the output and time of the
// last major step, whatever the input does in the minor steps.
TEST(BuiltinRateLimit, OutputRisesAtTheRateUntilTheInputFallsBackWithinReach) {
  BlockHarness block("ratelimit", {{"rising", "2"}, {"falling", "4"}});
  block.u = {1};
  EXPECT_FALSE(block.majorStep(0));  // the first output is the input
  block.u = {5};
  EXPECT_THAT(block.outputs(0.25, false), ElementsAre(5)) << "following";
  // The input outran the rate: u - upper bound = 5 - (1 + 2 * 0.25).
  EXPECT_THAT(block.zeroCrossings(0.25), ElementsAre(5, 3.5));
  EXPECT_THAT(block.outputs(0.25, true), ElementsAre(1.5));
  EXPECT_TRUE(block.update(0.25));
  // On the upper bound: the line through (0.25, 1.5) at rate 2, the same
  // line after more major steps at uneven times.
  block.u = {100};
  EXPECT_THAT(block.outputs(0.5, false), ElementsAre(2));
  EXPECT_FALSE(block.majorStep(0.3));
  EXPECT_FALSE(block.majorStep(0.7));
  EXPECT_THAT(block.outputs(1.0, false), ElementsAre(DoubleNear(3, 1e-12)));
  // A second update at the time of the last leaves the output in place.
  EXPECT_FALSE(block.majorStep(0.7));
  EXPECT_THAT(block.outputs(0.7, true), ElementsAre(DoubleNear(2.4, 1e-12)));
  // The upper bound's signal is zero where the input meets the line
  // 2.4 + 2 (t - 0.7), and the input falling back within reach ends it.
  block.u = {2.8};
  EXPECT_THAT(block.zeroCrossings(0.9)[1], DoubleNear(0.0, 1e-12));
  block.u = {2.7};
  EXPECT_LT(block.zeroCrossings(0.9)[1], 0.0);
  EXPECT_THAT(block.outputs(0.9, false), ElementsAre(DoubleNear(2.8, 1e-12)));
  EXPECT_THAT(block.outputs(0.9, true), ElementsAre(DoubleNear(2.7, 1e-12)));
  EXPECT_TRUE(block.update(0.9));
  // Falling faster than 4 from (0.9, 2.7): held on the lower bound.
  block.u = {0};
  EXPECT_THAT(block.outputs(1.0, true), ElementsAre(DoubleNear(2.3, 1e-12)));
  EXPECT_TRUE(block.update(1.0));
  EXPECT_THAT(block.outputs(1.2, false), ElementsAre(DoubleNear(1.5, 1e-12)));
}

}  // namespace
