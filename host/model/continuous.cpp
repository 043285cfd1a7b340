// Continuous blocks: blocks with states.  The integrator and the PID
// controller have limits, latched as modes at the major steps like the
// corners of the math blocks.
#include <algorithm>
#include <cmath>

#include "host/base/format.h"
#include "host/model/builtin_kit.h"

namespace rigsim::model {

namespace {

double clampTo(double value, const Limits& limits) {
  return std::min(std::max(value, limits.lower), limits.upper);
}

// An integrator, optionally with limits.  At a limit its state is held
// while the input pushes outwards, and leaves it when the input turns.
// Its output is its state: no feedthrough, so the outputs never read the
// input, and the major step's outputs give the state within the limits.
class Integrator : public Builtin {
 public:
  Integrator(const std::string& kind, double initial, Limits limits)
      : Builtin(kind), initial_(initial), limits_(limits) {
    inputs_ = {scalarPort("in", false)};
    outputs_ = {scalarPort("out")};
    stateCount_ = 1;
    zeroCrossingCount_ = limits_.count();
  }

  void initialize(double* x) override {
    x[0] = initial_;
    hold_.forget();
  }
  void computeOutputs(const BuiltinStep& step) override {
    if (step.major || !hold_.isLatched()) {
      step.y[0] = clampTo(step.x[0], limits_);
      return;
    }
    switch (hold_.current()) {
      case Hold::AtLower: step.y[0] = limits_.lower; break;
      case Hold::AtUpper: step.y[0] = limits_.upper; break;
      case Hold::Free: step.y[0] = step.x[0]; break;
    }
  }
  void computeDerivatives(const BuiltinStep& step) override {
    step.dx[0] = holdFor(step) == Hold::Free ? step.u[0] : 0.0;
  }
  // Each given limit's signal is positive while the state is free to move
  // that way: reaching the limit, the distance to it; held there, how the
  // input pushes (positive once it turns inwards).
  void computeZeroCrossings(const BuiltinStep& step) override {
    const Hold hold = holdFor(step);
    double* zc = step.zc;
    if (limits_.hasLower())
      *zc++ = hold == Hold::AtLower ? step.u[0] : step.x[0] - limits_.lower;
    if (limits_.hasUpper())
      *zc++ = hold == Hold::AtUpper ? -step.u[0] : limits_.upper - step.x[0];
  }
  // Moves a state that the located crossing left just beyond a limit onto
  // it, and latches the hold.
  bool update(const BuiltinStep& step) override {
    const double within = clampTo(step.x[0], limits_);
    const bool moved = within != step.x[0];
    step.x[0] = within;
    const bool changed = hold_.latch(chosen(within, step.u[0]));
    return changed || moved;
  }

 private:
  enum class Hold { Free, AtLower, AtUpper };

  // Held at a limit reached while the input pushes beyond it; an input
  // of exactly zero there keeps the hold as it was (the state rests
  // either way).
  Hold chosen(double x, double u) const {
    const Hold current = hold_.current();
    if (x <= limits_.lower && (u < 0.0 || (u == 0.0 && current == Hold::AtLower)))
      return Hold::AtLower;
    if (x >= limits_.upper && (u > 0.0 || (u == 0.0 && current == Hold::AtUpper)))
      return Hold::AtUpper;
    return Hold::Free;
  }
  Hold holdFor(const BuiltinStep& step) const {
    return hold_.forStep(step.major,
                         [&] { return chosen(step.x[0], step.u[0]); });
  }

  double initial_;
  Limits limits_;
  LatchedMode<Hold> hold_{Hold::Free};
};

// gain / (tau s + 1), its state the output.
class Lag : public Builtin {
 public:
  Lag(const std::string& kind, double tau, double gain, double initial)
      : Builtin(kind), tau_(tau), gain_(gain), initial_(initial) {
    inputs_ = {scalarPort("in", false)};
    outputs_ = {scalarPort("out")};
    stateCount_ = 1;
  }
  void initialize(double* x) override { x[0] = initial_; }
  void computeOutputs(const BuiltinStep& step) override { step.y[0] = step.x[0]; }
  void computeDerivatives(const BuiltinStep& step) override {
    step.dx[0] = (gain_ * step.u[0] - step.x[0]) / tau_;
  }

 private:
  double tau_, gain_, initial_;
};

// B(s)/A(s) in controllable canonical form, A made monic: state k is the
// k-th derivative of X = U/A(s), so that
//   x_k' = x_{k+1} (k < n-1),  x_{n-1}' = u - sum_j a_j x_{n-j},
//   y = d u + sum_j (b_j - d a_j) x_{n-j},  d = b_0 (zero unless the orders
// are equal), with b padded in front to n+1 coefficients.
class Transfer : public Builtin {
 public:
  Transfer(const std::string& kind, std::vector<double> numerator,
           std::vector<double> denominator)
      : Builtin(kind) {
    const std::size_t order = denominator.size() - 1;
    const double leading = denominator.front();
    numerator.insert(numerator.begin(), order + 1 - numerator.size(), 0.0);
    for (double& a : denominator) a /= leading;
    for (double& b : numerator) b /= leading;
    feedthrough_ = numerator.front();
    // Coefficients of the state k = 0 ... n-1, which multiplies s^k.
    for (std::size_t k = 0; k < order; ++k) {
      const std::size_t j = order - k;
      outputWeights_.push_back(numerator[j] - feedthrough_ * denominator[j]);
      feedback_.push_back(denominator[j]);
    }
    inputs_ = {scalarPort("in", feedthrough_ != 0.0)};
    outputs_ = {scalarPort("out")};
    stateCount_ = static_cast<int>(order);
  }

  void initialize(double* x) override { std::fill(x, x + stateCount_, 0.0); }
  void computeOutputs(const BuiltinStep& step) override {
    double y = feedthrough_ != 0.0 ? feedthrough_ * step.u[0] : 0.0;
    for (int k = 0; k < stateCount_; ++k) y += outputWeights_[k] * step.x[k];
    step.y[0] = y;
  }
  void computeDerivatives(const BuiltinStep& step) override {
    if (stateCount_ == 0) return;
    double highest = step.u[0];
    for (int k = 0; k < stateCount_; ++k) {
      highest -= feedback_[k] * step.x[k];
      if (k + 1 < stateCount_) step.dx[k] = step.x[k + 1];
    }
    step.dx[stateCount_ - 1] = highest;
  }

 private:
  double feedthrough_ = 0.0;
  std::vector<double> outputWeights_;  // per state
  std::vector<double> feedback_;       // a_{n-k} per state k
};

// A PID controller of its input e, the error:
//   v = kp e + I + kd n (e - f),  I' = ki e,  f' = n (e - f),
// the derivative kd s / (1 + s/n) e through the filter state f.  With
// output limits the output is v held within them, and the integral I is
// held within them too (anti-windup by clamping): at a limit it stops
// while ki e pushes further, and leaves as soon as the error turns, so the
// output comes off its limit without first unwinding a stored integral.
// Clamping the integral itself, not stopping it while the output sits on
// a limit, keeps the integrator's mode apart from the output's: the
// proportional part moving the output back inside cannot restart the
// integral, whose push then drives the output out again, a step of zero
// length at a time.  The integrator is a state only when ki is not zero,
// the filter only when kd is not zero.
class Pid : public Builtin {
 public:
  struct Gains {
    double kp = 0.0, ki = 0.0, kd = 0.0, n = 100.0, initial = 0.0;
  };

  Pid(const std::string& kind, Gains gains, Limits limits)
      : Builtin(kind), gains_(gains), limits_(limits) {
    const bool feedthrough = gains_.kp != 0.0 || gains_.kd != 0.0;
    inputs_ = {scalarPort("in", feedthrough)};
    outputs_ = {scalarPort("out")};
    if (gains_.ki != 0.0) integral_ = stateCount_++;
    if (gains_.kd != 0.0) filter_ = stateCount_++;
    zeroCrossingCount_ = limits_.count() * (integral_ >= 0 ? 2 : 1);
  }

  void initialize(double* x) override {
    if (integral_ >= 0) x[integral_] = gains_.initial;
    if (filter_ >= 0) x[filter_] = 0.0;
    mode_.forget();
  }
  void computeOutputs(const BuiltinStep& step) override {
    const double e = inputs_[0].directFeedthrough ? step.u[0] : 0.0;
    const double v = unlimited(e, step.x);
    const Side latched = mode_.current().side;
    const Side side = step.major || !mode_.isLatched()
                          ? sideOf(v, limits_.lower, limits_.upper, latched)
                          : latched;
    step.y[0] = heldToSide(v, side, limits_);
  }
  void computeDerivatives(const BuiltinStep& step) override {
    const double e = step.u[0];
    if (integral_ >= 0)
      step.dx[integral_] = modeFor(step).hold == Hold::Free ? gains_.ki * e : 0.0;
    if (filter_ >= 0) step.dx[filter_] = gains_.n * (e - step.x[filter_]);
  }
  // The unlimited output against each given limit; then, for the
  // integral, per limit as the integrator block does: the distance to the
  // limit while free, how ki e pushes while held there.
  void computeZeroCrossings(const BuiltinStep& step) override {
    const Mode mode = modeFor(step);
    double* zc = limitCrossings(unlimited(step.u[0], step.x), limits_, step.zc);
    if (integral_ < 0) return;
    const double i = step.x[integral_];
    const double push = gains_.ki * step.u[0];
    if (limits_.hasLower())
      *zc++ = mode.hold == Hold::AtLower ? push : i - limits_.lower;
    if (limits_.hasUpper())
      *zc++ = mode.hold == Hold::AtUpper ? -push : limits_.upper - i;
  }
  // Moves an integral that the located crossing left just beyond a limit
  // onto it, and latches the modes.
  bool update(const BuiltinStep& step) override {
    bool moved = false;
    if (integral_ >= 0) {
      const double within = std::min(std::max(step.x[integral_], limits_.lower),
                                     limits_.upper);
      moved = within != step.x[integral_];
      step.x[integral_] = within;
    }
    return mode_.latch(chosen(step.u[0], step.x)) || moved;
  }

 private:
  enum class Hold { Free, AtLower, AtUpper };
  struct Mode {
    Side side = Side::Inside;  // of the output
    Hold hold = Hold::Free;    // of the integral
    bool operator==(const Mode& other) const {
      return side == other.side && hold == other.hold;
    }
  };

  double unlimited(double e, const double* x) const {
    double v = gains_.kp * e;
    v += integral_ >= 0 ? x[integral_] : gains_.initial;
    if (filter_ >= 0) v += gains_.kd * gains_.n * (e - x[filter_]);
    return v;
  }
  // The integral is held at a limit it has reached while ki e pushes
  // beyond it; a push of exactly zero there keeps the hold as it was.
  Mode chosen(double e, const double* x) const {
    const Mode current = mode_.current();
    Mode mode;
    mode.side = sideOf(unlimited(e, x), limits_.lower, limits_.upper,
                       current.side);
    if (integral_ < 0) return mode;
    const double i = x[integral_];
    const double push = gains_.ki * e;
    if (i <= limits_.lower &&
        (push < 0.0 || (push == 0.0 && current.hold == Hold::AtLower)))
      mode.hold = Hold::AtLower;
    else if (i >= limits_.upper &&
             (push > 0.0 || (push == 0.0 && current.hold == Hold::AtUpper)))
      mode.hold = Hold::AtUpper;
    return mode;
  }
  Mode modeFor(const BuiltinStep& step) const {
    return mode_.forStep(step.major, [&] { return chosen(step.u[0], step.x); });
  }

  Gains gains_;
  Limits limits_;
  int integral_ = -1;  // state indices, -1 when absent
  int filter_ = -1;
  LatchedMode<Mode> mode_{Mode{}};
};

}  // namespace

std::unique_ptr<Builtin> makeIntegrator(const ParameterReader& parameters) {
  const Limits limits =
      readLimits(parameters, LimitsRequired::Either, LimitsMayMeet::No);
  const double initial = parameters.number("initial", 0.0);
  if (initial < limits.lower || initial > limits.upper) {
    throw parameters.error("initial " + formatNumber(initial) +
                           " lies outside the limits");
  }
  return std::make_unique<Integrator>(parameters.kind(), initial, limits);
}

std::unique_ptr<Builtin> makeLag(const ParameterReader& parameters) {
  const double tau = parameters.positive("tau");
  return std::make_unique<Lag>(parameters.kind(), tau,
                               parameters.number("gain", 1.0),
                               parameters.number("initial", 0.0));
}

std::unique_ptr<Builtin> makeTransfer(const ParameterReader& parameters) {
  std::vector<double> numerator = parameters.numbers("numerator");
  const std::vector<double> denominator = parameters.numbers("denominator");
  if (denominator.front() == 0.0) {
    throw parameters.error(
        "denominator's leading coefficient must not be zero");
  }
  // Leading zeros of the numerator lower its order.
  while (numerator.size() > 1 && numerator.front() == 0.0)
    numerator.erase(numerator.begin());
  if (numerator.size() > denominator.size()) {
    throw parameters.error(
        "denominator is of order " + std::to_string(denominator.size() - 1) +
        ", lower than the numerator's " + std::to_string(numerator.size() - 1) +
        " (the block would differentiate its input)");
  }
  return std::make_unique<Transfer>(parameters.kind(), std::move(numerator),
                                    denominator);
}

std::unique_ptr<Builtin> makePid(const ParameterReader& parameters) {
  Pid::Gains gains;
  gains.kp = parameters.number("kp");
  gains.ki = parameters.number("ki", 0.0);
  gains.kd = parameters.number("kd", 0.0);
  if (parameters.has("n")) gains.n = parameters.positive("n");
  gains.initial = parameters.number("initial", 0.0);
  const Limits limits =
      readLimits(parameters, LimitsRequired::Either, LimitsMayMeet::No);
  // The integral starts where it is held: within the output limits.
  if (gains.ki != 0.0 && (gains.initial < limits.lower || gains.initial > limits.upper)) {
    throw parameters.error("initial " + formatNumber(gains.initial) +
                           " lies outside the limits");
  }
  return std::make_unique<Pid>(parameters.kind(), gains, limits);
}

}  // namespace rigsim::model
