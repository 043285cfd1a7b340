// The blocks with states: derivatives, the limited integrator's hold, the
// transfer function's realisation against its own frequency and step
// responses, and the PID controller's filter and anti-windup.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "block_harness.h"

namespace {

using model_tests::BlockHarness;
using rigsim::model::BuiltinParameters;
using ::testing::DoubleNear;
using ::testing::ElementsAre;

TEST(BuiltinIntegrator, HeldAtALimitWhilePushedOutwardsAndLeavesWhenTheInputTurns) {
  BlockHarness block("integrator",
                     {{"initial", "0.5"}, {"lower", "0"}, {"upper", "1"}});
  EXPECT_THAT(block.x, ElementsAre(0.5));
  block.u = {2};
  EXPECT_FALSE(block.majorStep(0));
  EXPECT_THAT(block.derivatives(0.1), ElementsAre(2));
  EXPECT_THAT(block.zeroCrossings(0.1), ElementsAre(0.5, 0.5));
  // The crossing located just past the upper limit.
  block.x = {1.001};
  EXPECT_LT(block.zeroCrossings(0.25)[1], 0.0);
  EXPECT_THAT(block.outputs(0.25, true), ElementsAre(1));
  EXPECT_TRUE(block.update(0.25));
  EXPECT_THAT(block.x, ElementsAre(1)) << "moved onto the limit";
  // Held: no motion and the limit as output while the input pushes on;
  // the signal is now the input, turning positive when it turns inwards.
  EXPECT_THAT(block.derivatives(0.5), ElementsAre(0));
  EXPECT_THAT(block.outputs(0.5, false), ElementsAre(1));
  EXPECT_THAT(block.zeroCrossings(0.5)[1], -2);
  EXPECT_FALSE(block.majorStep(0.5));
  block.u = {-0.5};
  EXPECT_THAT(block.zeroCrossings(0.7)[1], 0.5);
  EXPECT_THAT(block.derivatives(0.7), ElementsAre(0)) << "latched";
  EXPECT_TRUE(block.majorStep(0.7));
  EXPECT_THAT(block.derivatives(0.8), ElementsAre(-0.5));
  EXPECT_THAT(block.zeroCrossings(0.8)[1], 0.0) << "the distance, at the limit";
}

// x' = cos t within +-0.5 from 0: sin t up to 0.5, held there until the
// input turns at pi/2, then sin t - 0.5 down to -0.5 at pi, held there.
TEST(BuiltinIntegrator, IntegratesBetweenItsLimitsThroughAFullCycle) {
  BlockHarness block("integrator", {{"lower", "-0.5"}, {"upper", "0.5"}});
  const auto input = [](double t) { return std::cos(t); };
  const struct {
    double t, expected;
  } samples[] = {{0.4, std::sin(0.4)}, {1.2, 0.5}, {2.0, std::sin(2.0) - 0.5},
                 {4.0, -0.5}, {5.5, -0.5 + (std::sin(5.5) + 1)}};
  double t = 0.0;
  for (const auto& sample : samples) {
    block.integrate(t, sample.t, static_cast<int>((sample.t - t) * 2000), input);
    t = sample.t;
    // A crossing found only at the end of a step of 1/2000.
    EXPECT_NEAR(block.outputs(t, true)[0], sample.expected, 1e-3) << "t = " << t;
    EXPECT_LE(std::fabs(block.x[0]), 0.5);
  }
}

TEST(BuiltinLag, FirstOrderStepResponseFromItsInitialOutput) {
  BlockHarness block("lag", {{"tau", "0.5"}, {"gain", "3"}, {"initial", "1"}});
  block.u = {2};
  EXPECT_THAT(block.derivatives(0), ElementsAre(DoubleNear((6.0 - 1.0) / 0.5, 1e-15)));
  block.integrate(0, 1, 1000, [](double) { return 2.0; });
  EXPECT_NEAR(block.outputs(1, true)[0], 6 + (1 - 6) * std::exp(-2.0), 1e-10);
}

// The block's realisation (A, B, C, D), read off its calls with unit
// states and input.
struct StateSpace {
  int n = 0;
  std::vector<std::vector<double>> a;  // a[i][k]: dx_i / dx_k
  std::vector<double> b, c;
  double d = 0.0;
};

StateSpace realisationOf(BlockHarness& block) {
  StateSpace s;
  s.n = block.block().stateCount();
  s.a.assign(s.n, std::vector<double>(s.n));
  s.c.assign(s.n, 0.0);
  auto probe = [&](int unitState, double input) {
    block.x.assign(s.n, 0.0);
    if (unitState >= 0) block.x[unitState] = 1.0;
    block.u = {input};
    return std::make_pair(block.derivatives(0), block.outputs(0, false)[0]);
  };
  for (int k = 0; k < s.n; ++k) {
    const auto [dx, y] = probe(k, 0.0);
    for (int i = 0; i < s.n; ++i) s.a[i][k] = dx[i];
    s.c[k] = y;
  }
  const auto [dx, y] = probe(-1, 1.0);
  s.b = dx;
  s.d = y;
  return s;
}

using Complex = std::complex<double>;

// C (s I - A)^-1 B + D by Gaussian elimination.
Complex responseOf(const StateSpace& s, Complex point) {
  std::vector<std::vector<Complex>> m(s.n, std::vector<Complex>(s.n + 1));
  for (int i = 0; i < s.n; ++i) {
    for (int k = 0; k < s.n; ++k) m[i][k] = (i == k ? point : 0.0) - s.a[i][k];
    m[i][s.n] = s.b[i];
  }
  for (int p = 0; p < s.n; ++p) {
    int pivot = p;
    for (int i = p + 1; i < s.n; ++i)
      if (std::abs(m[i][p]) > std::abs(m[pivot][p])) pivot = i;
    std::swap(m[p], m[pivot]);
    for (int i = 0; i < s.n; ++i) {
      if (i == p) continue;
      const Complex factor = m[i][p] / m[p][p];
      for (int k = p; k <= s.n; ++k) m[i][k] -= factor * m[p][k];
    }
  }
  Complex y = s.d;
  for (int i = 0; i < s.n; ++i) y += s.c[i] * m[i][s.n] / m[i][i];
  return y;
}

Complex polynomialAt(const std::vector<double>& descending, Complex point) {
  Complex value = 0.0;
  for (const double coefficient : descending) value = value * point + coefficient;
  return value;
}

TEST(BuiltinTransfer, RealisationHasTheFrequencyResponseOfItsCoefficients) {
  const struct {
    const char* numerator;
    const char* denominator;
    std::vector<double> b, a;
  } cases[] = {
      {"1", "1,2,1", {1}, {1, 2, 1}},
      // A leading coefficient other than 1.
      {"3,1", "2,4,6,8", {3, 1}, {2, 4, 6, 8}},
      // Equal orders: feedthrough.
      {"1,0,2", "4,1,3", {1, 0, 2}, {4, 1, 3}},
      // Leading zeros in the numerator.
      {"0,0,5", "1,1", {5}, {1, 1}},
      // A pole at zero.
      {"2,1", "1,3,0", {2, 1}, {1, 3, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.numerator) + " / " + c.denominator);
    BlockHarness block("transfer", {{"numerator", c.numerator},
                                    {"denominator", c.denominator}});
    ASSERT_EQ(block.block().stateCount(), static_cast<int>(c.a.size()) - 1);
    const StateSpace realisation = realisationOf(block);
    for (const double omega : {0.1, 0.7, 1.0, 3.0, 20.0}) {
      const Complex s(0.0, omega);
      const Complex expected = polynomialAt(c.b, s) / polynomialAt(c.a, s);
      const Complex found = responseOf(realisation, s);
      EXPECT_NEAR(std::abs(found - expected), 0.0, 1e-12 * (1 + std::abs(expected)))
          << "at omega = " << omega;
    }
  }
}

TEST(BuiltinTransfer, StepResponseOfADoublePole) {
  BlockHarness block("transfer", {{"numerator", "1"}, {"denominator", "1,2,1"}});
  double t = 0.0;
  for (const double until : {0.5, 1.0, 3.0, 6.0}) {
    block.integrate(t, until, static_cast<int>((until - t) * 1000),
                    [](double) { return 1.0; });
    t = until;
    EXPECT_NEAR(block.outputs(t, true)[0], 1 - (1 + t) * std::exp(-t), 1e-10)
        << "t = " << t;
  }
}

TEST(BuiltinPid, ProportionalIntegralAndFilteredDerivativeResponses) {
  // e = 1: kp + initial + ki t.
  BlockHarness pi("pid", {{"kp", "2"}, {"ki", "3"}, {"initial", "0.5"}});
  pi.integrate(0, 1.5, 100, [](double) { return 1.0; });
  EXPECT_NEAR(pi.outputs(1.5, true)[0], 2 + 0.5 + 3 * 1.5, 1e-12);
  // kd s / (1 + s/n) of a unit step from rest: kd n e^{-n t}.
  BlockHarness d("pid", {{"kp", "0"}, {"kd", "2"}, {"n", "10"}});
  d.u = {1};
  EXPECT_THAT(d.outputs(0, true), ElementsAre(20));
  d.integrate(0, 0.3, 3000, [](double) { return 1.0; });
  EXPECT_NEAR(d.outputs(0.3, true)[0], 20 * std::exp(-3.0), 1e-9);
}

// Driven onto a limit, the integral is held at it (not wound up to
// ki drive t), and the output leaves the limit as soon as the error turns.
// Mirrored for the two limits.
TEST(BuiltinPid, IntegralIsHeldAtALimitAndLeavesWhenTheErrorTurns) {
  const struct {
    const char* lower;
    const char* upper;
    double drive, turn, limit;
    double afterTurn;  // kp turn + (limit + ki turn 0.1): within the limits
  } cases[] = {{"-3", "1", 1.0, -0.5, 1.0, -0.5}, {"-1", "3", -1.0, 0.5, -1.0, 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE("driving towards " + std::to_string(c.limit));
    BlockHarness block("pid", {{"kp", "2"}, {"ki", "10"}, {"lower", c.lower},
                               {"upper", c.upper}});
    block.integrate(0, 2, 200, [&](double) { return c.drive; });
    EXPECT_EQ(block.x[0], c.limit) << "without the clamp it would be " << 20 * c.drive;
    EXPECT_THAT(block.outputs(2, true), ElementsAre(c.limit));
    // Held, the integral's signal at that limit is the push ki e (signals:
    // the output against lower and upper, then the integral's); the error
    // turning flips it, and takes the output back within the limits.
    const std::size_t integralSignal = c.limit > 0 ? 3 : 2;
    const auto held = block.zeroCrossings(2);
    block.u = {c.turn};
    const auto turned = block.zeroCrossings(2);
    EXPECT_LT(held[integralSignal] * turned[integralSignal], 0.0);
    block.integrate(2, 2.1, 10, [&](double) { return c.turn; });
    EXPECT_NEAR(block.outputs(2.1, true)[0], c.afterTurn, 1e-12);
  }
}

// At its limit the integral runs as soon as the error pulls back, and is
// held while the error pushes on.
TEST(BuiltinPid, IntegralAtItsLimitRunsOnlyWhenTheErrorPullsBack) {
  const struct {
    double error, output, slope;
  } cases[] = {{-1.0, 0.0, -1.0}, {1.0, 1.0, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    BlockHarness block("pid", {{"kp", "1"}, {"ki", "1"}, {"initial", "1"}, {"upper", "1"}});
    block.u = {c.error};
    block.majorStep(0);
    EXPECT_THAT(block.outputs(0, true), ElementsAre(c.output));
    EXPECT_THAT(block.derivatives(0), ElementsAre(c.slope));
  }
}

}  // namespace
