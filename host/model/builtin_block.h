// A built-in block as a host Block: the same calls, the same declaration,
// so that a model drives its built-ins and its libraries alike.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/block/block.h"
#include "host/model/builtin.h"

namespace rigsim::model {

class BuiltinBlock final : public Block {
 public:
  // `name` is the block's name in its model.
  BuiltinBlock(const std::string& name, std::unique_ptr<Builtin> builtin);

  const Builtin& builtin() const { return *builtin_; }

  void initializeSampleTimes() override {}
  void start() override {}
  void initializeConditions() override;
  void terminate() override {}
  void setTime(double t) override { t_ = t; }
  void setSourceTime(double t) override { sourceTime_ = t; }
  void setInput(double u) override;
  void setInputs(const double* values) override;
  std::vector<double> timeEvents(double stop) const override {
    return builtin_->timeEvents(stop);
  }
  void outputs(bool majorStep) override;
  void update() override;
  void derivatives() override;
  void zeroCrossings() override;
  bool takeResetRequest() override;

 private:
  BuiltinStep step(bool major);

  std::unique_ptr<Builtin> builtin_;
  std::vector<double> inputs_;
  std::vector<double> outputValues_;
  double t_ = 0.0;
  double sourceTime_ = 0.0;
  bool majorStep_ = false;
  bool resetRequested_ = false;
};

}  // namespace rigsim::model
