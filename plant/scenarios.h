// The plant's scenarios, as data: plant/scenarios.txt, read by the
// benchmarks, the reference-output tests and the demonstration job.
#pragma once

#include <string>
#include <vector>

namespace plant {

struct Scenario {
  std::string name;
  std::string input;  // as rigsim run --input takes it
  std::string stop;   // as rigsim run --stop takes it
  double stopTime;    // the same, in seconds
  std::string grid;   // as rigsim run --dt takes it; empty: a row per step
  std::string steady; // FROM:TO, the window for the model comparison; or empty
};

// Every scenario of a file in the format of plant/scenarios.txt: one per
// line, five columns separated by blanks ("-" for an empty grid or steady
// window), '#' comments and blank lines ignored.  Throws std::runtime_error
// naming the file and line of anything malformed, and when the file cannot
// be read.
std::vector<Scenario> readScenarios(const std::string& path);

// The scenario of that name; throws std::runtime_error when there is none.
const Scenario& findScenario(const std::vector<Scenario>& scenarios,
                             const std::string& name);

}  // namespace plant
