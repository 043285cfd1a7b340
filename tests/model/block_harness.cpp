/*
 * Drives one built-in block through the calls a model makes, on vectors the harness owns. The
 * constructor sizes them from the block's ports and counts and lets the block set its initial
 * states. Each later call hands the block pointers to them, so a test steers it by writing u or x
 * in between, and gets results back as copies.
 */
#include "block_harness.h"

namespace model_tests {

using rigsim::model::BuiltinPort;
using rigsim::model::BuiltinStep;

int widthOf(const std::vector<BuiltinPort>& ports) {
  int width = 0;
  for (const auto& port : ports) width += port.width;
  return width;
}

BlockHarness::BlockHarness(const std::string& kind,
                           const rigsim::model::BuiltinParameters& parameters)
    : block_(rigsim::model::makeBuiltin(kind, parameters)) {
  u.assign(static_cast<std::size_t>(widthOf(block_->inputs())), 0.0);
  x.assign(static_cast<std::size_t>(block_->stateCount()), 0.0);
  y_.assign(static_cast<std::size_t>(widthOf(block_->outputs())), 0.0);
  dx_.assign(x.size(), 0.0);
  zc_.assign(static_cast<std::size_t>(block_->zeroCrossingCount()), 0.0);
  block_->initialize(x.data());
}

// The pointers are taken afresh for each call, since assigning a whole vector to u or x can move
// its storage. No lengths are passed, so such a vector must keep its size.
BuiltinStep BlockHarness::step(double t, bool major) {
  BuiltinStep s;
  s.t = t;
  s.sourceTime = t;
  s.major = major;
  s.u = u.data();
  s.x = x.data();
  s.y = y_.data();
  s.dx = dx_.data();
  s.zc = zc_.data();
  return s;
}

std::vector<double> BlockHarness::outputs(double t, bool major) {
  block_->computeOutputs(step(t, major));
  return y_;
}

std::vector<double> BlockHarness::outputsReading(double t, double sourceTime,
                                                bool major) {
  BuiltinStep s = step(t, major);
  s.sourceTime = sourceTime;
  block_->computeOutputs(s);
  return y_;
}

std::vector<double> BlockHarness::derivatives(double t, bool major) {
  block_->computeDerivatives(step(t, major));
  return dx_;
}

std::vector<double> BlockHarness::zeroCrossings(double t, bool major) {
  block_->computeZeroCrossings(step(t, major));
  return zc_;
}

bool BlockHarness::update(double t) { return block_->update(step(t, true)); }

bool BlockHarness::majorStep(double t) {
  outputs(t, true);
  return update(t);
}

void BlockHarness::integrate(double t0, double t1, int steps,
                             const std::function<double(double)>& input) {
  const double h = (t1 - t0) / steps;
  const std::size_t n = x.size();
  // Overwrites both x and u with the trial point, which is why each step keeps its own start.
  auto slope = [&](double t, const std::vector<double>& state) {
    x = state;
    for (double& element : u) element = input(t);
    return derivatives(t);
  };
  for (double& element : u) element = input(t0);
  majorStep(t0);
  for (int k = 0; k < steps; ++k) {
    const double t = t0 + k * h;
    // Taken after the previous major step, whose update may have moved the state, as a limited
    // integrator goes from 1.001 onto its limit of 1.
    const std::vector<double> start = x;
    auto along = [&](const std::vector<double>& d, double fraction) {
      std::vector<double> state = start;
      for (std::size_t i = 0; i < n; ++i) state[i] += fraction * h * d[i];
      return state;
    };
    const auto k1 = slope(t, start);
    const auto k2 = slope(t + h / 2, along(k1, 0.5));
    const auto k3 = slope(t + h / 2, along(k2, 0.5));
    const auto k4 = slope(t + h, along(k3, 1.0));
    // The fourth slope left its trial state in x.
    x = start;
    for (std::size_t i = 0; i < n; ++i)
      x[i] += h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
    for (double& element : u) element = input(t + h);
    majorStep(t + h);
  }
}

}  // namespace model_tests
