#include "tests/support/host_structure.h"

#include <cstdlib>
#include <map>

namespace testing_support {

namespace {
// The fixtures alive, so that a service called with a bare SimStruct finds
// the fixture that owns it.
std::map<const SimStruct*, HostStructure*>& owners() {
  static std::map<const SimStruct*, HostStructure*> map;
  return map;
}
}  // namespace

HostStructure::HostStructure(std::string modelName)
    : modelName_(std::move(modelName)) {
  structure_.modelName = modelName_.c_str();
  structure_.path = modelName_.c_str();
  structure_.root = &structure_;
  structure_.inputPortCountService = &HostStructure::inputPortCount;
  structure_.inputPortCountContext = &structure_;
  structure_.outputPortCountService = &HostStructure::outputPortCount;
  structure_.outputPortCountContext = &structure_;
  structure_.dWorkCountService = &HostStructure::dworkCount;
  structure_.extraMethods = &extraMethods_;
  structure_.mdlInfo = &info_;
  info_.solverRecord = &solver_;
  info_.inputPortDimsService = &HostStructure::inputPortDims;
  info_.outputPortDimsService = &HostStructure::outputPortDims;
  info_.genericService = &HostStructure::generic;
  info_.variableStepSolver = 1;
  info_.simTimeStep = kMajorTimeStep;
  owners()[&structure_] = this;
}

HostStructure& HostStructure::owner(const SimStruct* S) {
  return *owners().at(S);
}

int HostStructure::inputPortCount(void* context, int count) {
  auto& self = owner(static_cast<SimStruct*>(context));
  self.serviceCalls.push_back("in " + std::to_string(count));
  if (count < 0) return 0;
  self.inputPorts_.assign(static_cast<std::size_t>(count), InputPortRecord{});
  self.structure_.inputPorts = self.inputPorts_.data();
  setSizeEntry(&self.structure_, sizes::kNumInputPorts, count);
  return 1;
}

int HostStructure::outputPortCount(void* context, int count) {
  auto& self = owner(static_cast<SimStruct*>(context));
  self.serviceCalls.push_back("out " + std::to_string(count));
  if (count < 0) return 0;
  self.outputPorts_.assign(static_cast<std::size_t>(count),
                           OutputPortRecord{});
  self.structure_.outputPorts = self.outputPorts_.data();
  setSizeEntry(&self.structure_, sizes::kNumOutputPorts, count);
  return 1;
}

int HostStructure::dworkCount(SimStruct* S, int count) {
  auto& self = owner(S);
  self.serviceCalls.push_back("dwork " + std::to_string(count));
  if (self.dworkServiceResult == 0 || count < 0) return 0;
  self.dworkRecords_.assign(static_cast<std::size_t>(count), DWorkRecord{});
  self.structure_.dWork = self.dworkRecords_.data();
  return self.dworkServiceResult;
}

int HostStructure::inputPortDims(SimStruct* S, int port,
                                 DimensionRecord* dims) {
  auto& self = owner(S);
  self.serviceCalls.push_back("indims " + std::to_string(port) + " " +
                              std::to_string(dims->width));
  if (self.dimsServiceResult != 0) self.inputPorts_.at(port).width = dims->width;
  return self.dimsServiceResult;
}

int HostStructure::outputPortDims(SimStruct* S, int port,
                                  DimensionRecord* dims) {
  auto& self = owner(S);
  self.serviceCalls.push_back("outdims " + std::to_string(port) + " " +
                              std::to_string(dims->width));
  if (self.dimsServiceResult != 0)
    self.outputPorts_.at(port).width = dims->width;
  return self.dimsServiceResult;
}

int HostStructure::generic(SimStruct* S, int code, int index, int*) {
  owner(S).serviceCalls.push_back("generic " + std::to_string(code) + " " +
                                  std::to_string(index));
  return 1;
}

void HostStructure::allocateDeclared() {
  const auto states = static_cast<std::size_t>(
      sizeEntry(&structure_, sizes::kNumContStates));
  states_.assign(states, 0.0);
  derivatives_.assign(states, 0.0);
  disabled_.assign(states, 0);
  structure_.contStates = states_.data();
  structure_.dX = derivatives_.data();
  structure_.contStateDisabled = disabled_.data();

  const auto zcs = static_cast<std::size_t>(
      sizeEntry(&structure_, sizes::kNumNonsampledZCs));
  zeroCrossings_.assign(zcs, 0.0);
  structure_.nonsampledZCs = zeroCrossings_.data();
  solver_.zcSignalVector = zeroCrossings_.data();

  dworkValues_.assign(dworkRecords_.size(), 0);
  for (std::size_t i = 0; i < dworkRecords_.size(); ++i)
    dworkRecords_[i].data = &dworkValues_[i];

  inputValues_.assign(inputPorts_.size(), {});
  inputPointers_.assign(inputPorts_.size(), {});
  for (std::size_t p = 0; p < inputPorts_.size(); ++p) {
    const auto width = static_cast<std::size_t>(
        inputPorts_[p].width > 0 ? inputPorts_[p].width : 1);
    inputValues_[p].assign(width, 0.0);
    for (double& value : inputValues_[p]) inputPointers_[p].push_back(&value);
    inputPorts_[p].signal = inputPointers_[p].data();
  }
  outputValues_.assign(outputPorts_.size(), {});
  for (std::size_t p = 0; p < outputPorts_.size(); ++p) {
    const auto width = static_cast<std::size_t>(
        outputPorts_[p].width > 0 ? outputPorts_[p].width : 1);
    outputValues_[p].assign(width, 0.0);
    outputPorts_[p].signal = outputValues_[p].data();
  }

  const auto sampleTimes = static_cast<std::size_t>(
      sizeEntry(&structure_, sizes::kNumSampleTimes));
  sampleTimes_.assign(sampleTimes, 0.0);
  offsetTimes_.assign(sampleTimes, 0.0);
  taskIds_.resize(sampleTimes);
  for (std::size_t i = 0; i < sampleTimes; ++i) taskIds_[i] = static_cast<int>(i);
  sampleHits_.assign(sampleTimes, 1);
  structure_.sampleTimes = sampleTimes_.data();
  structure_.offsetTimes = offsetTimes_.data();
  structure_.sampleTimeTaskIds = taskIds_.data();
  info_.sampleHits = sampleHits_.data();
}

void HostStructure::setStep(bool major, bool hit) {
  info_.simTimeStep = major ? kMajorTimeStep : kMinorTimeStep;
  for (int& h : sampleHits_) h = hit ? 1 : 0;
}

}  // namespace testing_support
