// Routing: elements picked out of a wide signal, and scalars gathered
// into one.
#include "host/base/format.h"
#include "host/model/builtin_kit.h"

namespace rigsim::model {

namespace {

// Output element i is input element `picked[i]`.
class Select : public Builtin {
 public:
  Select(const std::string& kind, int width, std::vector<int> picked)
      : Builtin(kind), picked_(std::move(picked)) {
    inputs_ = {widePort("in", width)};
    outputs_ = {widePort("out", static_cast<int>(picked_.size()))};
  }
  void computeOutputs(const BuiltinStep& step) override {
    for (std::size_t i = 0; i < picked_.size(); ++i) step.y[i] = step.u[picked_[i]];
  }

 private:
  std::vector<int> picked_;
};

class Mux : public Builtin {
 public:
  Mux(const std::string& kind, int inputs) : Builtin(kind) {
    inputs_ = numberedInputs(inputs);
    outputs_ = {widePort("out", inputs)};
  }
  void computeOutputs(const BuiltinStep& step) override {
    std::copy(step.u, step.u + inputs_.size(), step.y);
  }
};

}  // namespace

std::unique_ptr<Builtin> makeSelect(const ParameterReader& parameters) {
  const int width = parameters.count("width");
  const std::vector<int> picked = parameters.indices("elements");
  for (const int element : picked) {
    if (element >= width) {
      throw parameters.error("elements: element " + std::to_string(element) +
                             " is beyond an input of width " +
                             std::to_string(width) + " (elements count from 0)");
    }
  }
  return std::make_unique<Select>(parameters.kind(), width, picked);
}

std::unique_ptr<Builtin> makeMux(const ParameterReader& parameters) {
  return std::make_unique<Mux>(parameters.kind(), parameters.count("inputs"));
}

}  // namespace rigsim::model
