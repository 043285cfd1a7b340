// The points of a trace: at each, the tracer sets the states, the inputs
// and the step kind, then calls outputs, update, derivatives and zero
// crossings in turn.  A block's points come from a table beside its
// recorded trace (LIB.points next to LIB.trace) when it has one, and
// otherwise from a script made from what the block declares.
//
// A table has one point a line, four fields separated by '|', '#' starting
// a comment line:
//   label | states | input | step
//   states: "keep" (as the last point left them), or "SCALE OFFSET" (state
//           i becomes initial[i] * SCALE + OFFSET * (1 + (i % 8) / 8)),
//           optionally followed by "xK=VALUE" settings of single states
//   input:  the value of every input element
//   step:   "major" or "minor", then "hit", "no hit" or "hit K" (a hit of
//           sample time K only)
// Numbers are read as strtod reads them ("nan", "inf" and "-inf" too).
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace trace_script {

struct StateSetting {
  bool keep = true;
  double scale = 1.0;
  double offset = 0.0;
  std::vector<std::pair<int, double>> single;  // (state, value), in order
};

struct Step {
  bool major = true;
  bool hit = true;
  int onlySampleTime = -1;  // >= 0: that sample time hits, no other
};

struct Point {
  std::string label;
  StateSetting states;
  double input = 0.0;
  Step step;
};

// A table that cannot be read, with the file and line in its message.
struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the table at `path`; every state index must be below `stateCount`
// and every sample time below `sampleTimeCount`.
std::vector<Point> readTable(const std::string& path, int stateCount,
                             int sampleTimeCount);

// The script of a block without a table: its states moved off their initial
// values both ways, scaled, zero and not finite; its inputs zero, both
// signs, large, infinite and NaN; major and minor steps with and without a
// hit, and a hit of each declared sample time alone.
std::vector<Point> declaredScript(int sampleTimeCount);

}  // namespace trace_script
