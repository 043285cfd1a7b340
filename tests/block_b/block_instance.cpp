/*
 * Takes one block B through its life on a host instance. Construction declares sizes before
 * storage is allocated, then starts the block and loads its initial state; destruction terminates
 * it. Between the two, tests set the step kind and record, and call single methods.
 */
#include "tests/block_b/block_instance.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace block_b_tests {

Record builtInRecord() {
  Record record{};
  std::copy_n(block_b::parameterRecord(), record.size(), record.begin());
  return record;
}

BlockInstance::BlockInstance() : host_(block_b::kSfunctionName) {
  block_b::kBlock.methods.mdlInitializeSizes(S());
  host_.allocateDeclared();
  block_b::kBlock.methods.mdlInitializeSampleTimes(S());
  block_b::kBlock.methods.mdlStart(S());
  EXPECT_EQ(host_.errorStatus(), nullptr);
  block_b::mdlInitializeConditions(S());
}

BlockInstance::~BlockInstance() { block_b::kBlock.methods.mdlTerminate(S()); }

void BlockInstance::useRecord(const Record& record) {
  // The block keeps a bare pointer, so it must point at the member copy, not at the argument.
  record_ = record;
  data().params = record_.data();
}

void BlockInstance::outputs(StepKind kind) {
  host_.setStep(kind != StepKind::Minor, kind == StepKind::MajorWithHit);
  block_b::mdlOutputs(S(), 0);
}

bool BlockInstance::takeResetRequest() {
  const bool requested = host_.info().solverNeedsReset != 0;
  host_.info().solverNeedsReset = 0;
  return requested;
}

}  // namespace block_b_tests
