// The block kit: the declaration-driven methods, BlockData, the shadow
// comparison and the limited-state mode machine that every block shares.
#include "frame/block_kit.h"

#include <cstring>

namespace frame {

const char* const kNumberedWorkNames[kNumberedWorkNameCount] = {
    "DWORK0",  "DWORK1",  "DWORK2",  "DWORK3",  "DWORK4",  "DWORK5",
    "DWORK6",  "DWORK7",  "DWORK8",  "DWORK9",  "DWORK10", "DWORK11",
    "DWORK12", "DWORK13", "DWORK14", "DWORK15", "DWORK16", "DWORK17",
    "DWORK18", "DWORK19", "DWORK20", "DWORK21", "DWORK22", "DWORK23",
    "DWORK24", "DWORK25", "DWORK26", "DWORK27", "DWORK28", "DWORK29",
    "DWORK30", "DWORK31"};

namespace {

// Port attribute bits the kit owns: an output port's two low bits become
// 01, an input port's three low bits are cleared.
constexpr std::uint32_t kOutputPortAttributeBits = 0x3;
constexpr std::uint32_t kOutputPortAttributeValue = 0x1;
constexpr std::uint32_t kInputPortAttributeBits = 0x7;
// Codes under which ports are announced to the generic service.
constexpr int kGenericServiceOutputPort = 130;
constexpr int kGenericServiceInputPort = 129;

// A port-count service that the host did not supply counts as a failed
// one: there are then no port records to describe.
bool setPortCount(PortCountService service, void* context, int count) {
  return service != nullptr && service(context, count) != 0;
}

void announcePort(SimStruct* S, const BlockDeclaration& block, int code,
                  int index) {
  if (!block.compatibility.announcesPorts || S->genericServiceSwitch == 0 ||
      S->mdlInfo->genericService == nullptr)
    return;
  int value = 0;
  S->mdlInfo->genericService(S, code, index, &value);
}

bool typesPorts(const SimStruct* S, const BlockDeclaration& block) {
  return block.compatibility.typesPortsInSizesOnlyMode ||
         S->mdlInfo->simMode != kSimModeSizesOnly;
}

bool declareOutputPorts(SimStruct* S, const BlockDeclaration& block) {
  if (!setPortCount(S->outputPortCountService, S->outputPortCountContext,
                    block.outputPortCount))
    return false;
  for (int i = 0; i < block.outputPortCount; ++i) {
    if (registerOutputPortWidth(S, i, block.outputWidths[i]) == 0)
      return false;
    announcePort(S, block, kGenericServiceOutputPort, i);
    OutputPortRecord& port = S->outputPorts[i];
    if (typesPorts(S, block)) port.dataType = kDataTypeDouble;
    port.sampleTime = 0.0;
    port.offsetTime = 0.0;
    port.attributes &= ~kOutputPortAttributeBits;
    port.attributes |= kOutputPortAttributeValue;
  }
  return true;
}

bool declareInputPorts(SimStruct* S, const BlockDeclaration& block) {
  if (!setPortCount(S->inputPortCountService, S->inputPortCountContext,
                    block.inputPortCount))
    return false;
  for (int i = 0; i < block.inputPortCount; ++i) {
    if (registerInputPortWidth(S, i, block.inputWidths[i]) == 0) return false;
    announcePort(S, block, kGenericServiceInputPort, i);
    InputPortRecord& port = S->inputPorts[i];
    if (typesPorts(S, block)) port.dataType = kDataTypeDouble;
    const int feedthrough = block.compatibility.inputDirectFeedthrough;
    if (feedthrough != kLeaveFeedthrough) port.directFeedthrough = feedthrough;
    port.sampleTime = 0.0;
    port.offsetTime = 0.0;
    port.attributes &= ~kInputPortAttributeBits;
  }
  return true;
}

bool declareWorkVectors(SimStruct* S, const BlockDeclaration& block) {
  if (S->dWorkCountService == nullptr ||
      S->dWorkCountService(S, block.workVectorCount) == 0)
    return false;
  for (int i = 0; i < block.workVectorCount; ++i) {
    DWorkRecord& record = S->dWork[i];
    record.name = block.workVectorNames[i];
    record.width = block.workVectorWidth;
    record.dataType = block.workVectorType;
  }
  return true;
}

// A zero-filled buffer of `count` elements.
void* takeZeroed(const BlockDeclaration& block, std::size_t count,
                 std::size_t size, bool zeroedByHeap) {
  if (zeroedByHeap) return block.heap->allocateZeroed(count, size);
  void* memory = block.heap->allocate(count * size);
  if (memory != nullptr) std::memset(memory, 0, count * size);
  return memory;
}

// Takes BlockData and its buffers in the order the host relies on, hanging
// each piece on the structure at once.  At the first failure it returns
// false and leaves what it got for terminateBlock.  A block without signals
// or held signs gets a null member, not an empty buffer (a heap may answer
// an empty request with null, which would read as a failure).
bool allocateBlockData(SimStruct* S, const BlockDeclaration& block) {
  auto* data = static_cast<BlockData*>(block.heap->allocate(sizeof(BlockData)));
  if (data == nullptr) return false;
  data->signals = nullptr;
  data->params = nullptr;
  data->discShadow = nullptr;
  S->userData = data;

  if (block.signalCount > 0) {
    data->signals = static_cast<double*>(takeZeroed(
        block, static_cast<std::size_t>(block.signalCount), sizeof(double),
        false));
    if (data->signals == nullptr) return false;
  }

  if (block.parameters != nullptr) data->params = block.parameters();

  if (block.shadowCount > 0) {
    data->discShadow = static_cast<double*>(
        takeZeroed(block, static_cast<std::size_t>(block.shadowCount),
                   sizeof(double), block.compatibility.shadowZeroedByHeap));
    if (data->discShadow == nullptr) return false;
  }

  if (block.compatibility.hangsZeroCrossingBytes &&
      block.zeroCrossingCount > 0) {
    // The host releases this block with free() at the end of the run.
    auto* bytes = static_cast<std::uint8_t*>(block.heap->allocateZeroed(
        static_cast<std::size_t>(block.zeroCrossingCount), 1));
    if (bytes == nullptr) return false;
    S->zcBytes = bytes;
  }
  return true;
}

}  // namespace

void declareSizes(SimStruct* S, const BlockDeclaration& block) {
  setSizeEntry(S, sizes::kNumSampleTimes, block.sampleTimeCount);
  setSizeEntry(S, sizes::kNumContStates, block.stateCount);
  setSizeEntry(S, sizes::kNumNonsampledZCs, block.zeroCrossingCount);
  S->mdlInfo->modelFlags &= ~block.compatibility.clearedModelFlags;
  if (!declareOutputPorts(S, block)) return;
  if (!declareInputPorts(S, block)) return;
  setSizeEntry(S, sizes::kHostWord30, kHostWord30Value);
  if (!declareWorkVectors(S, block)) return;
  setSizeEntry(S, sizes::kNumDialogParams, 0);
  // A wrong number of dialog parameters is the host's to report.
  if (S->givenParamCount == sizeEntry(S, sizes::kNumDialogParams) &&
      S->root->errorStatus == nullptr)
    S->sizes[sizes::kOptions] = sizes::kBlockOptions;
}

void declareSampleTimes(SimStruct* S, const BlockDeclaration& block) {
  for (int i = 0; i < block.sampleTimeCount; ++i) {
    S->sampleTimes[i] = block.samplePeriods[i];
    S->offsetTimes[i] = block.sampleOffsets[i];
  }
}

namespace {

// A failed start must always leave an error for the host: without one the
// host would go on calling methods that expect BlockData.  A block that
// declares no message of its own gets the kit's.
const char* startFailure(const char* declared, const char* fallback) {
  return declared != nullptr ? declared : fallback;
}

}  // namespace

bool startBlock(SimStruct* S, const BlockDeclaration& block) {
  if (S->mdlInfo->variableStepSolver == 0) {
    report(S, block, startFailure(block.fixedStepMessage,
                                  kit_messages::kNeedsVariableStepSolver));
    return false;
  }
  if (!allocateBlockData(S, block)) {
    report(S, block, startFailure(block.allocationMessage,
                                  kit_messages::kBlockDataNotAllocated));
    return false;
  }
  for (int i = 0; i < sizes::kChecksumCount; ++i)
    S->sizes[sizes::kChecksum0 + i] = block.checksum[i];
  return S->root->errorStatus == nullptr;
}

void terminateBlock(SimStruct* S, const BlockDeclaration& block) {
  auto* data = static_cast<BlockData*>(S->userData);
  if (data == nullptr) return;
  if (data->signals != nullptr) {
    block.heap->release(data->signals);
    data->signals = nullptr;
  }
  if (data->discShadow != nullptr) {
    block.heap->release(data->discShadow);
    data->discShadow = nullptr;
  }
  block.heap->release(data);
  S->userData = nullptr;
}

void compareWithShadow(SimStruct* S, const BlockData& data,
                       const int* heldSigns, int count) {
  for (int i = 0; i < count; ++i) {
    const double& held = data.signals[heldSigns[i]];
    double& shadow = data.discShadow[i];
    if (std::memcmp(&shadow, &held, sizeof(double)) != 0) {
      std::memcpy(&shadow, &held, sizeof(double));
      requestSolverReset(S);
    }
  }
}

namespace limited {
namespace {

struct Limit {
  std::int32_t leaving;
  std::int32_t held;
};

// `inwards`: the rate points off the limit; `outwards`: onto or past it
// (both false for a NaN rate).
Transition onLimit(Limit limit, std::int32_t current, bool inwards,
                   bool outwards) {
  if (current == limit.leaving)
    return outwards ? Transition{limit.held, true} : Transition{current, false};
  if (current == limit.held)
    return inwards ? Transition{limit.leaving, true}
                   : Transition{current, false};
  return {inwards ? limit.leaving : limit.held, true};
}

}  // namespace

Transition next(double value, const Limits& limits, std::int32_t current,
                double rate) {
  if (value == limits.upper)
    return onLimit({kLeavingUpper, kHeldAtUpper}, current, rate < 0.0,
                   rate >= 0.0);
  if (value == limits.lower)
    return onLimit({kLeavingLower, kHeldAtLower}, current, rate > 0.0,
                   rate <= 0.0);
  return {kWithinLimits, false};
}

}  // namespace limited
}  // namespace frame
