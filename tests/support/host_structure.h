// A host-side simulation structure for tests: it offers the services a host
// offers (port counts, DWork count, port dimensions, generic service),
// records what the block asked of them, and after the size query allocates
// the storage that the block declared, as a host would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/simstruct.h"

namespace testing_support {

class HostStructure {
 public:
  // `modelName` is what the host believes the S-function is called.
  explicit HostStructure(std::string modelName);
  HostStructure(const HostStructure&) = delete;
  HostStructure& operator=(const HostStructure&) = delete;

  SimStruct* get() { return &structure_; }
  RunTimeInfo& info() { return info_; }

  // Allocates states, derivatives, disabled flags, zero-crossing signals
  // (through both routes), DWork elements (zeroed), input and output port
  // buffers, sample times, task ids and sample hits, from the sizes the
  // block declared.  Sample times get task ids 0 and 1 and hits on both.
  void allocateDeclared();

  // A variable-step solver unless told otherwise.
  void setVariableStepSolver(bool variableStep) {
    info_.variableStepSolver = variableStep ? 1 : 0;
  }
  // Sets the step kind and the hit of every task.
  void setStep(bool major, bool hit);

  double* states() { return states_.data(); }
  double* derivatives() { return derivatives_.data(); }
  std::uint8_t* disabled() { return disabled_.data(); }
  double* zeroCrossings() { return zeroCrossings_.data(); }
  double& input(int port = 0, int element = 0) {
    return inputValues_[port][element];
  }
  double* output(int port) { return outputValues_[port].data(); }
  std::int32_t& dwork(int index) { return dworkValues_[index]; }
  const char* errorStatus() const { return structure_.errorStatus; }

  // Services the block called, in order ("in 1", "out 9", "dwork 4",
  // "indims 0 1", "outdims 3 1", "generic 130 3").
  std::vector<std::string> serviceCalls;
  // Result the port-dimension services return (non-zero = success).
  int dimsServiceResult = 1;
  // Result the DWork-count service returns.
  int dworkServiceResult = 1;

 private:
  static int inputPortCount(void* context, int count);
  static int outputPortCount(void* context, int count);
  static int dworkCount(SimStruct* S, int count);
  static int inputPortDims(SimStruct* S, int port, DimensionRecord* dims);
  static int outputPortDims(SimStruct* S, int port, DimensionRecord* dims);
  static int generic(SimStruct* S, int code, int index, int* value);
  static HostStructure& owner(const SimStruct* S);

  std::string modelName_;
  SimStruct structure_{};
  RunTimeInfo info_{};
  SolverRecord solver_{};
  ExtraMethodSlots extraMethods_{};
  std::vector<InputPortRecord> inputPorts_;
  std::vector<OutputPortRecord> outputPorts_;
  std::vector<DWorkRecord> dworkRecords_;
  std::vector<double> states_, derivatives_, zeroCrossings_;
  std::vector<std::uint8_t> disabled_, zcBytesUnused_;
  std::vector<std::vector<double>> inputValues_, outputValues_;
  std::vector<std::vector<const double*>> inputPointers_;
  std::vector<std::int32_t> dworkValues_;
  std::vector<double> sampleTimes_, offsetTimes_;
  std::vector<int> taskIds_, sampleHits_;
};

}  // namespace testing_support
