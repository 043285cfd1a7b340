// One built-in block driven alone: its inputs, states and results in
// vectors sized from its ports, and the calls a model makes, one at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/model/builtin.h"

namespace model_tests {

class BlockHarness {
 public:
  BlockHarness(const std::string& kind,
               const rigsim::model::BuiltinParameters& parameters);

  rigsim::model::Builtin& block() { return *block_; }

  std::vector<double> u, x;

  std::vector<double> outputs(double t, bool major);
  // Outputs at t with sources reading `sourceTime`.
  std::vector<double> outputsReading(double t, double sourceTime, bool major);
  std::vector<double> derivatives(double t, bool major = false);
  std::vector<double> zeroCrossings(double t, bool major = false);
  bool update(double t);
  // A major step as a model takes it: outputs, then update.  Returns
  // update's answer.
  bool majorStep(double t);

  // From t0 to t1 in `steps` classic Runge-Kutta steps of the block's
  // derivatives with the input input(t), each step ending in a major step.
  void integrate(double t0, double t1, int steps,
                 const std::function<double(double)>& input);

 private:
  rigsim::model::BuiltinStep step(double t, bool major);

  std::unique_ptr<rigsim::model::Builtin> block_;
  std::vector<double> y_, dx_, zc_;
};

// The total width of some ports.
int widthOf(const std::vector<rigsim::model::BuiltinPort>& ports);

}  // namespace model_tests
