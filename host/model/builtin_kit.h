// What the built-in blocks share: reading their parameters, making their
// ports, the mode latched at a major step, and the side of a pair of
// limits.  Private to host/model.
#pragma once

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/base/errors.h"
#include "host/model/builtin.h"

namespace rigsim::model {

// A built-in's parameters, read for its maker.  Every fault is a
// UsageError "<kind>: <parameter> ...".  The factory has already refused
// parameters the kind does not take.
class ParameterReader {
 public:
  ParameterReader(std::string kind, const BuiltinParameters& parameters)
      : kind_(std::move(kind)), parameters_(parameters) {}

  const std::string& kind() const { return kind_; }
  bool has(const char* name) const { return parameters_.count(name) != 0; }

  // A required parameter's text, as given.
  const std::string& text(const char* name) const;
  // A finite number: required, or `fallback` when not given.
  double number(const char* name) const;
  double number(const char* name, double fallback) const;
  std::optional<double> optionalNumber(const char* name) const;
  // A required number above zero (a time constant, a rate).
  double positive(const char* name) const;
  // A whole number of at least 1 (a count of inputs, a width).
  int count(const char* name) const;
  int count(const char* name, int fallback) const;
  // A required, comma-separated list of numbers, and of whole numbers of
  // at least 0 (element indices).
  std::vector<double> numbers(const char* name) const;
  std::vector<int> indices(const char* name) const;

  // "<kind>: <what>".
  UsageError error(const std::string& what) const {
    return UsageError(kind_ + ": " + what);
  }

 private:
  std::string kind_;
  const BuiltinParameters& parameters_;
};

// The lower and upper limits of a block, either of which may be absent
// (an infinite bound).  Checked: the lower not above the upper.
struct Limits {
  double lower = -std::numeric_limits<double>::infinity();
  double upper = std::numeric_limits<double>::infinity();
  bool hasLower() const { return std::isfinite(lower); }
  bool hasUpper() const { return std::isfinite(upper); }
  int count() const { return (hasLower() ? 1 : 0) + (hasUpper() ? 1 : 0); }
};
enum class LimitsRequired { Both, Either };
enum class LimitsMayMeet { Yes, No };
Limits readLimits(const ParameterReader& parameters, LimitsRequired required,
                  LimitsMayMeet mayMeet);

// Where a value lies against a pair of limits.  A value exactly on a limit
// keeps the side `latched` puts it on: the output is the same on both.
enum class Side { Below, Inside, Above };
inline Side sideOf(double value, double lower, double upper, Side latched) {
  if (value > upper || (value == upper && latched == Side::Above))
    return Side::Above;
  if (value < lower || (value == lower && latched == Side::Below))
    return Side::Below;
  return Side::Inside;
}
// The value held within the limits as `side` says: on a limit, the limit;
// inside, the value itself.
inline double heldToSide(double value, Side side, const Limits& limits) {
  switch (side) {
    case Side::Below: return limits.lower;
    case Side::Above: return limits.upper;
    case Side::Inside: break;
  }
  return value;
}
// The zero-crossing signals of a value against the limits that are
// given: value - lower, value - upper, each changing sign at its limit.
// Returns where the next signal goes.
inline double* limitCrossings(double value, const Limits& limits, double* zc) {
  if (limits.hasLower()) *zc++ = value - limits.lower;
  if (limits.hasUpper()) *zc++ = value - limits.upper;
  return zc;
}

// A block's mode as its last major step latched it.  A major step, and
// every call before the first latch, computes with the mode it chooses
// afresh; the minor steps compute with the latched one.
template <typename Mode>
class LatchedMode {
 public:
  explicit LatchedMode(Mode rest) : rest_(rest) {}

  // The mode a choice keeps when its inputs sit exactly on a corner.
  Mode current() const { return latched_ ? *latched_ : rest_; }
  bool isLatched() const { return latched_.has_value(); }

  template <typename Choose>
  Mode forStep(bool major, Choose choose) const {
    return major || !latched_ ? choose() : *latched_;
  }
  // True when the mode changed; never at the first latch.
  bool latch(Mode mode) {
    const bool changed = latched_ && !(*latched_ == mode);
    latched_ = mode;
    return changed;
  }
  void forget() { latched_.reset(); }

 private:
  Mode rest_;
  std::optional<Mode> latched_;
};

// Ports: a scalar port's one element bears its name; a wide port's
// elements are its name numbered from 1.
BuiltinPort scalarPort(const std::string& name, bool directFeedthrough = true);
BuiltinPort widePort(const std::string& name, int width,
                     bool directFeedthrough = true);
// Scalar ports in1, in2, ... inN.
std::vector<BuiltinPort> numberedInputs(int count);

// The makers of each kind, by room.
std::unique_ptr<Builtin> makeConstant(const ParameterReader& parameters);
std::unique_ptr<Builtin> makeStep(const ParameterReader& parameters);
std::unique_ptr<Builtin> makeRamp(const ParameterReader& parameters);
std::unique_ptr<Builtin> makeSine(const ParameterReader& parameters);
std::unique_ptr<Builtin> makeTable(const ParameterReader& parameters);
std::unique_ptr<Builtin> makeCsv(const ParameterReader& parameters);

std::unique_ptr<Builtin> makeGain(const ParameterReader& parameters);
std::unique_ptr<Builtin> makeSum(const ParameterReader& parameters);
std::unique_ptr<Builtin> makeProduct(const ParameterReader& parameters);
std::unique_ptr<Builtin> makeSaturation(const ParameterReader& parameters);
std::unique_ptr<Builtin> makeRateLimit(const ParameterReader& parameters);
std::unique_ptr<Builtin> makeDeadZone(const ParameterReader& parameters);
std::unique_ptr<Builtin> makeMin(const ParameterReader& parameters);
std::unique_ptr<Builtin> makeMax(const ParameterReader& parameters);
std::unique_ptr<Builtin> makeAbs(const ParameterReader& parameters);

std::unique_ptr<Builtin> makeIntegrator(const ParameterReader& parameters);
std::unique_ptr<Builtin> makeLag(const ParameterReader& parameters);
std::unique_ptr<Builtin> makeTransfer(const ParameterReader& parameters);
std::unique_ptr<Builtin> makePid(const ParameterReader& parameters);

std::unique_ptr<Builtin> makeSelect(const ParameterReader& parameters);
std::unique_ptr<Builtin> makeMux(const ParameterReader& parameters);

}  // namespace rigsim::model
