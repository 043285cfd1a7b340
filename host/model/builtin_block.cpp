/*
 * Adapts a Builtin to the Block calls: inputs gather in one flat buffer, a BuiltinStep lends the
 * built-in pointers into this block's storage, and flat results are spread over the output ports.
 * Time and inputs must be set before the calls that compute from them.
 */
#include "host/model/builtin_block.h"

#include <algorithm>

namespace rigsim::model {

BuiltinBlock::BuiltinBlock(const std::string& name,
                           std::unique_ptr<Builtin> builtin)
    : Block(name), builtin_(std::move(builtin)) {
  stateCount_ = builtin_->stateCount();
  zeroCrossingCount_ = builtin_->zeroCrossingCount();
  for (const BuiltinPort& port : builtin_->inputs()) {
    inputWidths_.push_back(port.width);
    directFeedthrough_.push_back(port.directFeedthrough);
    inputElementCount_ += port.width;
  }
  for (const BuiltinPort& port : builtin_->outputs()) {
    outputWidths_.push_back(port.width);
    outputElementCount_ += port.width;
  }
  sampleTimes_ = {SampleTime{}};
  allocateSignals();
  inputs_.assign(static_cast<std::size_t>(inputElementCount_), 0.0);
  outputValues_.assign(static_cast<std::size_t>(outputElementCount_), 0.0);
}

void BuiltinBlock::initializeConditions() { builtin_->initialize(states()); }

void BuiltinBlock::setInput(double u) {
  std::fill(inputs_.begin(), inputs_.end(), u);
}

// Reads one value per input element, port after port; the caller must supply that many.
void BuiltinBlock::setInputs(const double* values) {
  std::copy(values, values + inputs_.size(), inputs_.begin());
}

BuiltinStep BuiltinBlock::step(bool major) {
  BuiltinStep s;
  s.t = t_;
  s.sourceTime = sourceTime_;
  s.major = major;
  s.u = inputs_.data();
  s.x = states();
  s.y = outputValues_.data();
  s.dx = signals_.derivatives.data();
  s.zc = signals_.zeroCrossings.data();
  return s;
}

void BuiltinBlock::outputs(bool majorStep) {
  majorStep_ = majorStep;
  builtin_->computeOutputs(step(majorStep));
  // Port widths 2 and 1 take values 0 and 1, then value 2.
  const double* value = outputValues_.data();
  for (auto& port : signals_.outputs)
    for (double& element : port) element = *value++;
}

void BuiltinBlock::update() {
  // A false result leaves an earlier request standing until takeResetRequest() collects it.
  if (builtin_->update(step(true))) resetRequested_ = true;
}

void BuiltinBlock::derivatives() {
  // The flag comes from the last outputs() call, which therefore has to run first and decides
  // whether latched modes apply.
  builtin_->computeDerivatives(step(majorStep_));
}

void BuiltinBlock::zeroCrossings() {
  builtin_->computeZeroCrossings(step(majorStep_));
}

bool BuiltinBlock::takeResetRequest() {
  const bool requested = resetRequested_;
  resetRequested_ = false;
  return requested;
}

}  // namespace rigsim::model
