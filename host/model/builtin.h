// The built-in blocks of a model: sources, math, continuous and routing
// blocks that rigsim computes itself.  Each declares its ports, states and
// zero crossings as a block library does, and is driven through the same
// calls in the same order: a model drives its libraries and its built-ins
// alike, the built-ins directly on the model's own vectors.
//
// The protocol, as for a library: in a minor step outputs, then
// derivatives or zero crossings, with the modes of the last major step; in
// a major step outputs, then update, which settles the modes for the step
// that follows (and may move a state onto a limit, or ask for a restart).
// A block with a corner (a limit, a dead zone) keeps the side of the corner
// in a mode chosen at the major step, computes its outputs for that mode in
// the minor steps, and gives a zero-crossing signal that changes sign where
// the corner lies, so that the solver locates it instead of stepping over
// it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rigsim::model {

// One call's view of a built-in block: the time, the input elements (all
// ports, port after port), the states, and where its results go.
struct BuiltinStep {
  double t = 0.0;
  // The time at which sources read their signal: in a minor step the time
  // before the coming time event, so that a step ending on a jump of a
  // source does not see the value after it; in a major step t itself.
  double sourceTime = 0.0;
  bool major = false;
  const double* u = nullptr;   // input elements
  double* x = nullptr;         // states (a major step's update may move one)
  double* y = nullptr;         // outputs() writes the output elements here
  double* dx = nullptr;        // derivatives() writes here
  double* zc = nullptr;        // zeroCrossings() writes here
};

struct BuiltinPort {
  std::string name;                   // "in", "in1", "out", ...
  int width = 1;
  // One name per element: a scalar port's element bears the port's name;
  // the elements of a wider port are the port's name numbered from 1
  // ("out1", "out2", ... as the inputs in1, in2, ...).
  std::vector<std::string> elements;
  bool directFeedthrough = true;      // inputs only
};

class Builtin {
 public:
  virtual ~Builtin() = default;

  const std::string& kind() const { return kind_; }
  const std::vector<BuiltinPort>& inputs() const { return inputs_; }
  const std::vector<BuiltinPort>& outputs() const { return outputs_; }
  int stateCount() const { return stateCount_; }
  int zeroCrossingCount() const { return zeroCrossingCount_; }
  // The times in (0, stop) where a source jumps or bends: time events.
  virtual std::vector<double> timeEvents(double stop) const {
    static_cast<void>(stop);
    return {};
  }

  // Initial states (the block's parameters give them).  Also forgets the
  // modes and whatever a block remembers of its last major step, so that
  // a block initialised again starts a new run.
  //
  // Modes: in every major step's outputs a block chooses its mode afresh
  // from its inputs and states (an input exactly on a corner keeps the
  // mode latched before, as both sides give the same output there); a
  // block's first calls, before its first update(), choose it the same
  // way in minor steps too.  update() latches the mode the major step
  // chose, and the minor steps that follow compute with it.  The first
  // update() latches without reporting a change.
  virtual void initialize(double* x) { static_cast<void>(x); }
  // Writes the output elements.  Reads only the inputs of ports with
  // direct feedthrough: the others may not have been computed yet.
  virtual void computeOutputs(const BuiltinStep& step) = 0;
  virtual void computeDerivatives(const BuiltinStep& step) {
    static_cast<void>(step);
  }
  virtual void computeZeroCrossings(const BuiltinStep& step) {
    static_cast<void>(step);
  }
  // The major step's update, after its outputs: settles the modes (and
  // moves a state onto the limit it reached).  True when the solver must
  // restart: a mode changed, so the right-hand side jumps.
  virtual bool update(const BuiltinStep& step) {
    static_cast<void>(step);
    return false;
  }

 protected:
  explicit Builtin(std::string kind) : kind_(std::move(kind)) {}
  std::string kind_;
  std::vector<BuiltinPort> inputs_, outputs_;
  int stateCount_ = 0;
  int zeroCrossingCount_ = 0;
};

// A built-in's parameters as a model gives them: name to text.
using BuiltinParameters = std::map<std::string, std::string>;

// The built-in of kind `kind` ("gain", "pid", ...) with `parameters`.
// Throws UsageError naming the parameter for one that is missing, unknown,
// not a number or impossible (a negative time constant, a lower limit
// above the upper, a denominator of lower order than the numerator, a
// count below 1), and for an unknown kind.  The message begins with the
// kind: "lag: tau must be positive".
std::unique_ptr<Builtin> makeBuiltin(const std::string& kind,
                                     const BuiltinParameters& parameters);

// Every kind, with a line on what it does and its parameters, for help
// texts and the README.
struct BuiltinKind {
  const char* name;
  const char* summary;
};
const std::vector<BuiltinKind>& builtinKinds();

}  // namespace rigsim::model
