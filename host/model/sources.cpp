// Sources: built-ins without inputs, functions of time.  Each reads the
// step's source time, so that a minor step ending on a jump still sees
// the value before it, and lists its jumps and kinks as time events.
#include <cmath>
#include <functional>

#include "host/base/format.h"
#include "host/io/input_signal.h"
#include "host/model/builtin_kit.h"

namespace rigsim::model {

namespace {

// The times of `times` within (0, stop): a jump at the start is the
// initial value, not an event.
std::vector<double> eventsBefore(const std::vector<double>& times, double stop) {
  std::vector<double> events;
  for (const double t : times)
    if (t > 0.0 && t < stop) events.push_back(t);
  return events;
}

// A source whose value is a function of time, with the times at which the
// function jumps or bends.
class TimeFunctionSource : public Builtin {
 public:
  TimeFunctionSource(std::string kind, std::function<double(double)> valueAt,
                     std::vector<double> corners)
      : Builtin(std::move(kind)),
        valueAt_(std::move(valueAt)),
        corners_(std::move(corners)) {
    outputs_ = {scalarPort("out")};
  }

  std::vector<double> timeEvents(double stop) const override {
    return eventsBefore(corners_, stop);
  }
  void computeOutputs(const BuiltinStep& step) override {
    step.y[0] = valueAt_(step.sourceTime);
  }

 private:
  std::function<double(double)> valueAt_;
  std::vector<double> corners_;
};

// A table or a CSV file, read as rigsim's --input reads it.
class SignalSource : public Builtin {
 public:
  SignalSource(std::string kind, InputSignal signal)
      : Builtin(std::move(kind)), signal_(std::move(signal)) {
    outputs_ = {scalarPort("out")};
  }

  std::vector<double> timeEvents(double stop) const override {
    return eventsBefore(signal_.breakpoints(), stop);
  }
  void computeOutputs(const BuiltinStep& step) override {
    step.y[0] = signal_.valueAt(step.sourceTime);
  }

 private:
  InputSignal signal_;
};

// The input signal of a parameter, its faults named by kind and parameter.
InputSignal signalOf(const ParameterReader& parameters, const char* name) {
  try {
    return InputSignal::parse(parameters.text(name));
  } catch (const UsageError& error) {
    throw parameters.error(std::string(name) + ": " + error.what());
  }
}

}  // namespace

std::unique_ptr<Builtin> makeConstant(const ParameterReader& parameters) {
  const double value = parameters.number("value");
  return std::make_unique<TimeFunctionSource>(
      parameters.kind(), [value](double) { return value; },
      std::vector<double>{});
}

std::unique_ptr<Builtin> makeStep(const ParameterReader& parameters) {
  const double time = parameters.number("time");
  const double before = parameters.number("before");
  const double after = parameters.number("after");
  return std::make_unique<TimeFunctionSource>(
      parameters.kind(),
      [=](double t) { return t < time ? before : after; },
      std::vector<double>{time});
}

std::unique_ptr<Builtin> makeRamp(const ParameterReader& parameters) {
  const double start = parameters.number("start");
  const double slope = parameters.number("slope");
  const double initial = parameters.number("initial", 0.0);
  return std::make_unique<TimeFunctionSource>(
      parameters.kind(),
      [=](double t) { return t < start ? initial : initial + slope * (t - start); },
      std::vector<double>{start});
}

std::unique_ptr<Builtin> makeSine(const ParameterReader& parameters) {
  const double amplitude = parameters.number("amplitude");
  const double frequency = parameters.number("frequency");
  const double phase = parameters.number("phase", 0.0);
  const double offset = parameters.number("offset", 0.0);
  const double angularFrequency = 2.0 * M_PI * frequency;
  return std::make_unique<TimeFunctionSource>(
      parameters.kind(),
      [=](double t) {
        return offset + amplitude * std::sin(angularFrequency * t + phase);
      },
      std::vector<double>{});
}

std::unique_ptr<Builtin> makeTable(const ParameterReader& parameters) {
  // A lone number would read as a constant input, and a path as a file:
  // a table is made of time:value points.
  if (parameters.text("points").find(':') == std::string::npos) {
    throw parameters.error("points '" + parameters.text("points") +
                           "' is not a table T0:V0,T1:V1,...");
  }
  return std::make_unique<SignalSource>(parameters.kind(),
                                        signalOf(parameters, "points"));
}

std::unique_ptr<Builtin> makeCsv(const ParameterReader& parameters) {
  const std::string& file = parameters.text("file");
  if (parseNumber(file)) {
    throw parameters.error("file '" + file +
                           "' is a number; a constant is the constant kind");
  }
  return std::make_unique<SignalSource>(parameters.kind(),
                                        signalOf(parameters, "file"));
}

}  // namespace rigsim::model
