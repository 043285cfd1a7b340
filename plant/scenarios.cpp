#include "plant/scenarios.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace plant {
namespace {

constexpr const char* kNone = "-";

std::string optional(const std::string& field) {
  return field == kNone ? std::string() : field;
}

// The stop time as a number of seconds, or NaN when it is not a positive
// finite number.
double seconds(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !(value > 0) ||
      !std::isfinite(value))
    return NAN;
  return value;
}

}  // namespace

std::vector<Scenario> readScenarios(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read scenarios from " + path);
  std::vector<Scenario> scenarios;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    const auto where = [&] { return path + ":" + std::to_string(number); };
    std::istringstream fields(line.substr(0, line.find('#')));
    Scenario scenario;
    std::string grid, steady, extra;
    if (!(fields >> scenario.name)) continue;  // blank or comment only
    if (!(fields >> scenario.input >> scenario.stop >> grid >> steady) ||
        (fields >> extra))
      throw std::runtime_error(where() + ": a scenario has five columns: "
                               "name input stop grid steady");
    scenario.stopTime = seconds(scenario.stop);
    if (std::isnan(scenario.stopTime))
      throw std::runtime_error(where() + ": stop time '" + scenario.stop +
                               "' is not a positive number of seconds");
    scenario.grid = optional(grid);
    scenario.steady = optional(steady);
    scenarios.push_back(scenario);
  }
  return scenarios;
}

const Scenario& findScenario(const std::vector<Scenario>& scenarios,
                             const std::string& name) {
  for (const Scenario& scenario : scenarios)
    if (scenario.name == name) return scenario;
  throw std::runtime_error("no scenario named '" + name + "'");
}

}  // namespace plant
