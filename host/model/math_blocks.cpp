// Math blocks: functions of their inputs.  Those with a corner (a limit, a
// dead zone, the sign of abs, the input that min or max selects) latch the
// side of it at a major step, compute the minor steps' outputs for that
// side, and give a zero-crossing signal that changes sign at the corner.
#include <algorithm>
#include <cmath>

#include "host/base/format.h"
#include "host/model/builtin_kit.h"

namespace rigsim::model {

namespace {

class Gain : public Builtin {
 public:
  Gain(const std::string& kind, double k) : Builtin(kind), k_(k) {
    inputs_ = {scalarPort("in")};
    outputs_ = {scalarPort("out")};
  }
  void computeOutputs(const BuiltinStep& step) override {
    step.y[0] = k_ * step.u[0];
  }

 private:
  double k_;
};

class Sum : public Builtin {
 public:
  Sum(const std::string& kind, std::vector<double> signs)
      : Builtin(kind), signs_(std::move(signs)) {
    inputs_ = numberedInputs(static_cast<int>(signs_.size()));
    outputs_ = {scalarPort("out")};
  }
  void computeOutputs(const BuiltinStep& step) override {
    double sum = 0.0;
    for (std::size_t i = 0; i < signs_.size(); ++i) sum += signs_[i] * step.u[i];
    step.y[0] = sum;
  }

 private:
  std::vector<double> signs_;  // +1 or -1 per input
};

class Product : public Builtin {
 public:
  Product(const std::string& kind, int inputs) : Builtin(kind) {
    inputs_ = numberedInputs(inputs);
    outputs_ = {scalarPort("out")};
  }
  void computeOutputs(const BuiltinStep& step) override {
    double product = 1.0;
    for (std::size_t i = 0; i < inputs_.size(); ++i) product *= step.u[i];
    step.y[0] = product;
  }
};

// A function of one input with a different formula below, between and
// above two limits: saturation, dead zone.
class PiecewiseByLimits : public Builtin {
 public:
  using Formula = double (*)(double u, Side side, const Limits& limits);

  PiecewiseByLimits(const std::string& kind, Limits limits, Formula formula)
      : Builtin(kind), limits_(limits), formula_(formula) {
    inputs_ = {scalarPort("in")};
    outputs_ = {scalarPort("out")};
    zeroCrossingCount_ = limits_.count();
  }

  void initialize(double*) override { side_.forget(); }
  void computeOutputs(const BuiltinStep& step) override {
    step.y[0] = formula_(step.u[0], sideFor(step), limits_);
  }
  void computeZeroCrossings(const BuiltinStep& step) override {
    limitCrossings(step.u[0], limits_, step.zc);
  }
  bool update(const BuiltinStep& step) override {
    return side_.latch(chosenSide(step.u[0]));
  }

 private:
  Side chosenSide(double u) const {
    return sideOf(u, limits_.lower, limits_.upper, side_.current());
  }
  Side sideFor(const BuiltinStep& step) const {
    return side_.forStep(step.major, [&] { return chosenSide(step.u[0]); });
  }

  Limits limits_;
  Formula formula_;
  LatchedMode<Side> side_{Side::Inside};
};

double saturated(double u, Side side, const Limits& limits) {
  return heldToSide(u, side, limits);
}

double deadZone(double u, Side side, const Limits& limits) {
  switch (side) {
    case Side::Below: return u - limits.lower;
    case Side::Above: return u - limits.upper;
    case Side::Inside: break;
  }
  return 0.0;
}

class Abs : public Builtin {
 public:
  explicit Abs(const std::string& kind) : Builtin(kind) {
    inputs_ = {scalarPort("in")};
    outputs_ = {scalarPort("out")};
    zeroCrossingCount_ = 1;
  }
  void initialize(double*) override { negative_.forget(); }
  void computeOutputs(const BuiltinStep& step) override {
    const bool negative =
        negative_.forStep(step.major, [&] { return chosen(step.u[0]); });
    step.y[0] = negative ? -step.u[0] : step.u[0];
  }
  void computeZeroCrossings(const BuiltinStep& step) override {
    step.zc[0] = step.u[0];
  }
  bool update(const BuiltinStep& step) override {
    return negative_.latch(chosen(step.u[0]));
  }

 private:
  bool chosen(double u) const { return u < 0.0 || (u == 0.0 && negative_.current()); }
  LatchedMode<bool> negative_{false};
};

// min or max: the input it selects is its mode.  One zero-crossing signal
// per other input, the margin by which the selected one leads it, so that
// each changes sign when that input overtakes the selected one.
class Extremum : public Builtin {
 public:
  // `sense` is +1 for max, -1 for min: the selected input has the largest
  // sense * u.
  Extremum(const std::string& kind, int inputs, double sense)
      : Builtin(kind), sense_(sense) {
    inputs_ = numberedInputs(inputs);
    outputs_ = {scalarPort("out")};
    zeroCrossingCount_ = inputs - 1;
  }
  void initialize(double*) override { selected_.forget(); }
  void computeOutputs(const BuiltinStep& step) override {
    step.y[0] = step.u[selectedFor(step)];
  }
  void computeZeroCrossings(const BuiltinStep& step) override {
    const int selected = selectedFor(step);
    double* zc = step.zc;
    for (int i = 0; i < count(); ++i)
      if (i != selected) *zc++ = sense_ * (step.u[selected] - step.u[i]);
  }
  bool update(const BuiltinStep& step) override {
    return selected_.latch(chosen(step.u));
  }

 private:
  int count() const { return static_cast<int>(inputs_.size()); }
  // The leader; on a tie the input selected before keeps its place.
  int chosen(const double* u) const {
    int best = selected_.current();
    for (int i = 0; i < count(); ++i)
      if (sense_ * u[i] > sense_ * u[best]) best = i;
    return best;
  }
  int selectedFor(const BuiltinStep& step) const {
    return selected_.forStep(step.major, [&] { return chosen(step.u); });
  }

  double sense_;
  LatchedMode<int> selected_{0};
};

// A continuous rate limiter.  Between major steps the output may move
// from y0, the output of the last major step at t0, by no more than
// rising * (t - t0) up and falling * (t - t0) down:
//   y = clamp(u, y0 - falling (t - t0), y0 + rising (t - t0)).
// Which of the three the output follows is latched at the major step, and
// the zero-crossing signals u - lower bound, u - upper bound change sign
// where the input meets a bound: following the input, where it outruns a
// rate; on a bound, where it falls back within reach.  On a bound the
// output is a line through the major steps, the same function whatever
// steps the solver takes; following the input, a rate is judged by the
// mean slope since the last major step.  So an input that jumps at a major
// step (a source's time event) moves the output at once by up to the rate
// times the time since the major step before, and then at the rate.
class RateLimit : public Builtin {
 public:
  RateLimit(const std::string& kind, double rising, double falling)
      : Builtin(kind), rising_(rising), falling_(falling) {
    inputs_ = {scalarPort("in")};
    outputs_ = {scalarPort("out")};
    zeroCrossingCount_ = 2;
  }

  void initialize(double*) override {
    side_.forget();
    started_ = false;
  }
  void computeOutputs(const BuiltinStep& step) override {
    const Limits bounds = boundsAt(step.t);
    const Side side = side_.forStep(step.major, [&] {
      return sideOf(step.u[0], bounds.lower, bounds.upper, side_.current());
    });
    step.y[0] = saturated(step.u[0], side, bounds);
  }
  void computeZeroCrossings(const BuiltinStep& step) override {
    if (!started_) {
      // Before the first major step the output is the input itself.
      step.zc[0] = 1.0;
      step.zc[1] = -1.0;
      return;
    }
    limitCrossings(step.u[0], boundsAt(step.t), step.zc);
  }
  bool update(const BuiltinStep& step) override {
    const Limits bounds = boundsAt(step.t);
    const Side side =
        sideOf(step.u[0], bounds.lower, bounds.upper, side_.current());
    lastOutput_ = saturated(step.u[0], side, bounds);
    lastTime_ = step.t;
    started_ = true;
    return side_.latch(side);
  }

 private:
  // Where the output may be at t; anywhere before the first major step.
  Limits boundsAt(double t) const {
    if (!started_) return Limits{};
    const double elapsed = std::max(0.0, t - lastTime_);
    return Limits{lastOutput_ - falling_ * elapsed,
                  lastOutput_ + rising_ * elapsed};
  }

  double rising_, falling_;
  bool started_ = false;
  double lastOutput_ = 0.0;  // y0
  double lastTime_ = 0.0;    // t0
  LatchedMode<Side> side_{Side::Inside};
};

int inputCount(const ParameterReader& parameters) {
  return parameters.count("inputs", 2);
}

}  // namespace

std::unique_ptr<Builtin> makeGain(const ParameterReader& parameters) {
  return std::make_unique<Gain>(parameters.kind(), parameters.number("k"));
}

std::unique_ptr<Builtin> makeSum(const ParameterReader& parameters) {
  const std::string& text = parameters.text("signs");
  if (text.empty() || text.find_first_not_of("+-") != std::string::npos) {
    throw parameters.error("signs '" + text +
                           "' must be one + or - per input, such as +-");
  }
  std::vector<double> signs;
  for (const char sign : text) signs.push_back(sign == '+' ? 1.0 : -1.0);
  return std::make_unique<Sum>(parameters.kind(), std::move(signs));
}

std::unique_ptr<Builtin> makeProduct(const ParameterReader& parameters) {
  return std::make_unique<Product>(parameters.kind(), inputCount(parameters));
}

std::unique_ptr<Builtin> makeSaturation(const ParameterReader& parameters) {
  return std::make_unique<PiecewiseByLimits>(
      parameters.kind(),
      readLimits(parameters, LimitsRequired::Both, LimitsMayMeet::Yes),
      &saturated);
}

std::unique_ptr<Builtin> makeDeadZone(const ParameterReader& parameters) {
  return std::make_unique<PiecewiseByLimits>(
      parameters.kind(),
      readLimits(parameters, LimitsRequired::Both, LimitsMayMeet::Yes),
      &deadZone);
}

std::unique_ptr<Builtin> makeRateLimit(const ParameterReader& parameters) {
  const double rising = parameters.positive("rising");
  const double falling = parameters.positive("falling");
  return std::make_unique<RateLimit>(parameters.kind(), rising, falling);
}

std::unique_ptr<Builtin> makeMin(const ParameterReader& parameters) {
  return std::make_unique<Extremum>(parameters.kind(), inputCount(parameters),
                                    -1.0);
}

std::unique_ptr<Builtin> makeMax(const ParameterReader& parameters) {
  return std::make_unique<Extremum>(parameters.kind(), inputCount(parameters),
                                    1.0);
}

std::unique_ptr<Builtin> makeAbs(const ParameterReader& parameters) {
  return std::make_unique<Abs>(parameters.kind());
}

}  // namespace rigsim::model
