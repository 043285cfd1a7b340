// Block B's declarations and lifecycle: sizes, sample times, start,
// initial conditions and terminate.
#include "block_b/model.h"

#include <cstring>

#include "block_b/instance.h"
#include "block_b/parameters.h"
#include "block_b/wiring.h"
#include "frame/frame.h"

namespace block_b {

// Tells the host the block's sizes, ports and sample times, then builds and tears down the storage
// that an instance keeps between calls. mdlInitializeSizes and mdlInitializeSampleTimes only fill
// in the SimStruct. mdlStart hangs BlockData on userData, and mdlInitializeConditions reads its
// parameters from there, so it needs a successful start first. mdlTerminate undoes a complete
// start or one that failed partway. Allocation and release both go through this variable, so it
// must not change while an instance holds memory.
frame::BlockHeap heap = frame::kCHeap;

namespace {

constexpr int kSampleTimeCount = 2;
// Both periods are 0.0, so only the offset tells the two apart: (0.0, 0.0) and (0.0, 1.0).
constexpr double kSampleTimes[kSampleTimeCount] = {0.0, 0.0};
// Offset 1.0 marks the second sample time as fixed in minor steps.
constexpr double kOffsetTimes[kSampleTimeCount] = {0.0, 1.0};

constexpr std::int32_t kHostWord30Value = 1;
constexpr int kDWorkWidth = 1;

constexpr std::uint32_t kAttributeBit0 = 1u << 0;
constexpr std::uint32_t kAttributeBit1 = 1u << 1;
constexpr std::uint32_t kAttributeBit2 = 1u << 2;

// Entry n names dWork[n]. If kDWorkCount grows without a new string here, the array still compiles
// and the extra names are null.
constexpr const char* kDWorkNames[kDWorkCount] = {
    "DWORK0",  "DWORK1",  "DWORK2",  "DWORK3",  "DWORK4",  "DWORK5",
    "DWORK6",  "DWORK7",  "DWORK8",  "DWORK9",  "DWORK10", "DWORK11",
    "DWORK12", "DWORK13", "DWORK14", "DWORK15", "DWORK16", "DWORK17",
    "DWORK18", "DWORK19", "DWORK20", "DWORK21", "DWORK22", "DWORK23",
    "DWORK24", "DWORK25", "DWORK26"};

// With 8-byte doubles, 103 signals take 824 bytes and the 25 shadow slots take 200.
constexpr std::size_t kSignalBytes = kSignalCount * sizeof(double);
constexpr std::size_t kShadowBytes = kHeldSignCount * sizeof(double);

// A port-count service that the structure lacks counts as a failure.
bool setPortCount(PortCountService service, void* context, int count) {
  return service != nullptr && service(context, count) != 0;
}

void declareOutputPort(SimStruct* S) {
  OutputPortRecord& port = S->outputPorts[0];
  port.dataType = kDataTypeDouble;
  port.sampleTime = 0.0;
  port.offsetTime = 0.0;
  port.attributes &= ~kAttributeBit1;
  port.attributes |= kAttributeBit0;
}

void declareInputPort(SimStruct* S) {
  InputPortRecord& port = S->inputPorts[0];
  port.dataType = kDataTypeDouble;
  // mdlOutputs reads the input for its rate limit, so the host must have the value ready before
  // that call.
  port.directFeedthrough = 1;
  port.sampleTime = 0.0;
  port.offsetTime = 0.0;
  port.attributes &= ~kAttributeBit0;
  port.attributes &= ~(kAttributeBit1 | kAttributeBit2);
}

void describeModeVectors(SimStruct* S) {
  for (int n = 0; n < kDWorkCount; ++n) {
    DWorkRecord& record = S->dWork[n];
    record.width = kDWorkWidth;
    record.dataType = kDWorkTypeInt32;
    record.name = kDWorkNames[n];
  }
}

// Takes BlockData and its buffers from the heap.  On a failure the parts
// made so far stay where they were hung, for mdlTerminate to release.
bool allocateBlockData(SimStruct* S) {
  auto* data = static_cast<BlockData*>(heap.allocate(sizeof(BlockData)));
  if (data == nullptr) return false;
  // The heap may return uncleared memory, and mdlTerminate releases a buffer whenever its pointer
  // is not null. Clearing the pointers before the record is hung keeps a later failure from
  // releasing a garbage address.
  data->signals = nullptr;
  data->params = nullptr;
  data->discShadow = nullptr;
  S->userData = data;

  data->signals = static_cast<double*>(heap.allocate(kSignalBytes));
  if (data->signals == nullptr) return false;
  // Held signs and the current-equation coefficients are refreshed only at major steps with a hit,
  // so they need a defined value before that.
  std::memset(data->signals, 0, kSignalBytes);

  // Points at the constant record that all instances share, so mdlTerminate does not release it.
  data->params = parameterRecord();

  auto* shadow = static_cast<double*>(heap.allocate(kShadowBytes));
  if (shadow == nullptr) return false;
  std::memset(shadow, 0, kShadowBytes);
  data->discShadow = shadow;
  return true;
}

void writeChecksum(SimStruct* S) {
  for (int i = 0; i < sizes::kChecksumCount; ++i)
    S->sizes[sizes::kChecksum0 + i] = kModelChecksum[i];
}

// Each flow copy starts as the flow's initial value, so that the held signs
// and the zero crossings see the initial state before the first outputs.
void presetFlowCopies(BlockData& data) {
  for (const StartPreset& preset : kStartPresets)
    std::memcpy(&data.signals[preset.signal], &data.params[preset.entry],
                sizeof(double));
}

}  // namespace

void mdlInitializeSizes(SimStruct* S) {
  setSizeEntry(S, sizes::kNumSampleTimes, kSampleTimeCount);
  setSizeEntry(S, sizes::kNumContStates, kStateCount);
  setSizeEntry(S, sizes::kNumNonsampledZCs, kZeroCrossingCount);

  if (!setPortCount(S->outputPortCountService, S->outputPortCountContext, 1))
    return;
  if (frame::registerOutputPortWidth(S, 0, kOutputWidth) == 0) return;
  declareOutputPort(S);

  if (!setPortCount(S->inputPortCountService, S->inputPortCountContext, 1))
    return;
  if (frame::registerInputPortWidth(S, 0, 1) == 0) return;
  declareInputPort(S);

  setSizeEntry(S, sizes::kHostWord30, kHostWord30Value);

  if (S->dWorkCountService == nullptr ||
      S->dWorkCountService(S, kDWorkCount) == 0)
    return;
  // Writes 27 records, so it waits until the host has accepted that count.
  describeModeVectors(S);

  setSizeEntry(S, sizes::kNumDialogParams, 0);
  // A parameter-count mismatch is the host's to report.
  if (S->givenParamCount != 0) return;
  if (S->root->errorStatus != nullptr) return;
  // Written last, so the options stay untouched after any early return above.
  S->sizes[sizes::kOptions] = sizes::kBlockOptions;
}

void mdlInitializeSampleTimes(SimStruct* S) {
  for (int i = 0; i < kSampleTimeCount; ++i) {
    S->sampleTimes[i] = kSampleTimes[i];
    S->offsetTimes[i] = kOffsetTimes[i];
  }
}

void mdlStart(SimStruct* S) {
  // Tested before allocation, so a refused solver leaves userData as it was.
  if (S->mdlInfo->variableStepSolver == 0) {
    report(S, message::kFixedStepSolver);
    return;
  }
  if (!allocateBlockData(S)) {
    report(S, message::kAllocation);
    return;
  }
  writeChecksum(S);
  if (S->root->errorStatus != nullptr) return;
  presetFlowCopies(blockData(S));
}

void mdlInitializeConditions(SimStruct* S) {
  const double* P = blockData(S).params;
  for (const StateSource& source : kStates.byState)
    S->contStates[source.state] = P[source.initialValue];
}

void mdlGetTimeOfNextVarHit(SimStruct* S) {
  report(S, frame::messages::kVariableSampleTime);
}

void mdlTerminate(SimStruct* S) {
  auto* data = static_cast<BlockData*>(S->userData);
  // Covers a start whose first allocation failed, and a repeated call, since the pointer is
  // cleared at the end.
  if (data == nullptr) return;
  if (data->signals != nullptr) {
    heap.release(data->signals);
    data->signals = nullptr;
  }
  if (data->discShadow != nullptr) {
    heap.release(data->discShadow);
    data->discShadow = nullptr;
  }
  // The record goes last because it holds the pointers to the buffers.
  heap.release(data);
  S->userData = nullptr;
}

}  // namespace block_b
