// The table of built-in kinds, the factory, and the reading of their
// parameters.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "host/base/format.h"
#include "host/io/text.h"
#include "host/model/builtin_kit.h"

namespace rigsim::model {

namespace {

using Maker = std::unique_ptr<Builtin> (*)(const ParameterReader&);

struct KindEntry {
  BuiltinKind description;
  // Every parameter the kind takes; the maker decides which are required.
  std::vector<const char*> parameters;
  Maker make;
};

const std::vector<KindEntry>& kindTable() {
  static const std::vector<KindEntry> table = {
      {{"constant", "a constant: value="}, {"value"}, &makeConstant},
      {{"step", "a step from before= to after= at time="},
       {"time", "before", "after"}, &makeStep},
      {{"ramp", "initial= (default 0) until start=, then rising by slope= "
                "per second"},
       {"start", "slope", "initial"}, &makeRamp},
      {{"sine", "offset + amplitude sin(2 pi frequency t + phase): "
                "amplitude= frequency= (Hz) [phase= (rad)] [offset=]"},
       {"amplitude", "frequency", "phase", "offset"}, &makeSine},
      {{"table", "piecewise constant, each value from its time on and 0 "
                 "before the first: points=T0:V0,T1:V1,..."},
       {"points"}, &makeTable},
      {{"csv", "a CSV file of time,value rows, linear in between and "
               "constant beyond the ends: file="},
       {"file"}, &makeCsv},
      {{"gain", "k times the input: k="}, {"k"}, &makeGain},
      {{"sum", "the inputs in1, in2, ... added or subtracted by their "
               "signs: signs=+-..."},
       {"signs"}, &makeSum},
      {{"product", "the product of the inputs: [inputs=2]"}, {"inputs"},
       &makeProduct},
      {{"saturation", "the input held within lower= and upper="},
       {"lower", "upper"}, &makeSaturation},
      {{"ratelimit", "the input, changing no faster than rising= and "
                     "falling= (both rates positive, per second)"},
       {"rising", "falling"}, &makeRateLimit},
      {{"deadzone", "0 between lower= and upper=, the input less the limit "
                    "it passed beyond them"},
       {"lower", "upper"}, &makeDeadZone},
      {{"min", "the smallest input: [inputs=2]"}, {"inputs"}, &makeMin},
      {{"max", "the largest input: [inputs=2]"}, {"inputs"}, &makeMax},
      {{"abs", "the magnitude of the input"}, {}, &makeAbs},
      {{"integrator", "the integral of the input from initial= (default 0), "
                      "held at [lower=] and [upper=] while pushed outwards"},
       {"initial", "lower", "upper"}, &makeIntegrator},
      {{"lag", "first-order lag gain/(tau s + 1): tau= [gain=1] "
               "[initial=0] (the initial output)"},
       {"tau", "gain", "initial"}, &makeLag},
      {{"transfer", "a transfer function, coefficients in descending powers "
                    "of s, from rest: numerator=b0,b1,... "
                    "denominator=a0,a1,..."},
       {"numerator", "denominator"}, &makeTransfer},
      {{"pid", "a PID controller of its input, the error: kp= [ki=0] [kd=0] "
               "[n=100] (derivative filter kd s/(1 + s/n)) [lower=] [upper=] "
               "(output limits; the integral is held within them while the "
               "error pushes beyond) [initial=0] (the integral's initial "
               "value)"},
       {"kp", "ki", "kd", "n", "lower", "upper", "initial"}, &makePid},
      {{"select", "the elements=i,j,... (counted from 0) of an input of "
                  "width="},
       {"elements", "width"}, &makeSelect},
      {{"mux", "inputs=N scalar inputs side by side in one output of width "
               "N"},
       {"inputs"}, &makeMux},
  };
  return table;
}

std::string joined(const std::vector<const char*>& names) {
  std::string list;
  for (const char* name : names) list += (list.empty() ? "" : ", ") + std::string(name);
  return list;
}

}  // namespace

std::unique_ptr<Builtin> makeBuiltin(const std::string& kind,
                                     const BuiltinParameters& parameters) {
  const auto& table = kindTable();
  const auto entry =
      std::find_if(table.begin(), table.end(), [&](const KindEntry& e) {
        return kind == e.description.name;
      });
  if (entry == table.end()) {
    std::string kinds;
    for (const auto& e : table)
      kinds += (kinds.empty() ? "" : ", ") + std::string(e.description.name);
    throw UsageError("unknown built-in block kind '" + kind + "' (the kinds: " +
                     kinds + ")");
  }
  for (const auto& parameter : parameters) {
    const std::string& name = parameter.first;
    const bool known =
        std::any_of(entry->parameters.begin(), entry->parameters.end(),
                    [&](const char* taken) { return name == taken; });
    if (!known) {
      throw UsageError(
          kind + ": unknown parameter '" + name + "' (" +
          (entry->parameters.empty() ? "it takes none"
                                     : "it takes " + joined(entry->parameters)) +
          ")");
    }
  }
  return entry->make(ParameterReader(kind, parameters));
}

const std::vector<BuiltinKind>& builtinKinds() {
  static const std::vector<BuiltinKind> kinds = [] {
    std::vector<BuiltinKind> list;
    for (const auto& entry : kindTable()) list.push_back(entry.description);
    return list;
  }();
  return kinds;
}

// --- parameters -------------------------------------------------------

const std::string& ParameterReader::text(const char* name) const {
  const auto found = parameters_.find(name);
  if (found == parameters_.end())
    throw error(std::string(name) + " is missing");
  return found->second;
}

namespace {

double numberIn(const ParameterReader& reader, const char* name,
                std::string_view text) {
  const auto value = parseNumber(text::trim(text));
  if (!value) {
    throw reader.error(std::string(name) + " '" + std::string(text) +
                       "' is not a finite number");
  }
  return *value;
}

}  // namespace

double ParameterReader::number(const char* name) const {
  return numberIn(*this, name, text(name));
}

double ParameterReader::number(const char* name, double fallback) const {
  return has(name) ? number(name) : fallback;
}

std::optional<double> ParameterReader::optionalNumber(const char* name) const {
  if (!has(name)) return std::nullopt;
  return number(name);
}

double ParameterReader::positive(const char* name) const {
  const double value = number(name);
  if (!(value > 0.0)) throw error(std::string(name) + " must be positive");
  return value;
}

namespace {

// A whole number read as a count or index; `least` is the smallest taken.
int wholeNumber(const ParameterReader& reader, const char* name, double value,
                int least) {
  if (value != std::floor(value) || std::fabs(value) > 1e9) {
    throw reader.error(std::string(name) + " must be a whole number, not " +
                       formatNumber(value));
  }
  if (value < least) {
    throw reader.error(std::string(name) + " must be at least " +
                       std::to_string(least) + ", not " + formatNumber(value));
  }
  return static_cast<int>(value);
}

}  // namespace

int ParameterReader::count(const char* name) const {
  return wholeNumber(*this, name, number(name), 1);
}

int ParameterReader::count(const char* name, int fallback) const {
  return has(name) ? count(name) : fallback;
}

std::vector<double> ParameterReader::numbers(const char* name) const {
  const std::string& list = text(name);
  if (text::trim(list).empty()) throw error(std::string(name) + " is empty");
  std::vector<double> values;
  for (const auto piece : text::split(list, ','))
    values.push_back(numberIn(*this, name, piece));
  return values;
}

std::vector<int> ParameterReader::indices(const char* name) const {
  std::vector<int> values;
  for (const double value : numbers(name))
    values.push_back(wholeNumber(*this, name, value, 0));
  return values;
}

Limits readLimits(const ParameterReader& parameters, LimitsRequired required,
                  LimitsMayMeet mayMeet) {
  Limits limits;
  if (required == LimitsRequired::Both) {
    limits.lower = parameters.number("lower");
    limits.upper = parameters.number("upper");
  } else {
    limits.lower = parameters.number("lower", limits.lower);
    limits.upper = parameters.number("upper", limits.upper);
  }
  if (limits.lower > limits.upper) {
    throw parameters.error("lower limit " + formatNumber(limits.lower) +
                           " is above upper limit " +
                           formatNumber(limits.upper));
  }
  if (mayMeet == LimitsMayMeet::No && limits.lower == limits.upper) {
    throw parameters.error("lower limit and upper limit are both " +
                           formatNumber(limits.lower) +
                           ", which leaves no room to move");
  }
  return limits;
}

// --- ports ------------------------------------------------------------

BuiltinPort scalarPort(const std::string& name, bool directFeedthrough) {
  return {name, 1, {name}, directFeedthrough};
}

BuiltinPort widePort(const std::string& name, int width,
                     bool directFeedthrough) {
  if (width == 1) return scalarPort(name, directFeedthrough);
  BuiltinPort port{name, width, {}, directFeedthrough};
  for (int k = 1; k <= width; ++k) port.elements.push_back(name + std::to_string(k));
  return port;
}

std::vector<BuiltinPort> numberedInputs(int count) {
  std::vector<BuiltinPort> ports;
  for (int k = 1; k <= count; ++k) ports.push_back(scalarPort("in" + std::to_string(k)));
  return ports;
}

}  // namespace rigsim::model
