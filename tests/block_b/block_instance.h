// One instance of block B on rigsim's host instance, driven method by method:
// declared, allocated, started and loaded with its initial state.
#pragma once

#include <array>
#include <cstdint>

#include "block_b/model.h"
#include "block_b/parameters.h"
#include "host/block/instance.h"

namespace block_b_tests {

using Record = std::array<double, block_b::kParameterCount>;

// A copy of the built-in record, for tests that change entries.
Record builtInRecord();

enum class StepKind { MajorWithHit, MajorWithoutHit, Minor };

class BlockInstance {
 public:
  // Sizes, host storage, sample times, start and initial conditions.
  BlockInstance();
  ~BlockInstance();
  BlockInstance(const BlockInstance&) = delete;
  BlockInstance& operator=(const BlockInstance&) = delete;

  SimStruct* S() { return host_.get(); }
  rigsim::HostInstance& host() { return host_; }
  block_b::BlockData& data() {
    return *static_cast<block_b::BlockData*>(host_.get()->userData);
  }

  double& x(int i) { return host_.states()[i]; }
  double& B(int k) { return data().signals[k]; }
  double y(int j) { return host_.output(0)[j]; }
  double dx(int i) { return host_.derivatives()[i]; }
  double zc(int i) { return host_.zeroCrossings()[i]; }
  double& u() { return host_.input(0, 0); }
  std::int32_t& dwork(int n) { return host_.dworkElement<std::int32_t>(n); }
  const double* P() { return data().params; }

  // Points the instance's record at a copy that the instance keeps.
  void useRecord(const Record& record);

  void outputs(StepKind kind);
  void update() { block_b::mdlUpdate(S(), 0); }
  void derivatives() { block_b::mdlDerivatives(S()); }
  void zeroCrossings() { block_b::mdlZeroCrossings(S()); }
  void initialConditions() { block_b::mdlInitializeConditions(S()); }

  // The solver-reset request, cleared for the next call.
  bool takeResetRequest();

 private:
  rigsim::HostInstance host_;
  Record record_{};
};

}  // namespace block_b_tests
