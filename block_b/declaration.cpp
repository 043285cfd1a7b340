// What block B declares to its host, the methods that the block kit makes
// from it, and the block's own part of start and initial conditions.
#include <cstring>

#include "block_b/model.h"
#include "block_b/parameters.h"
#include "block_b/wiring.h"

namespace block_b {

frame::BlockHeap heap = frame::kCHeap;

namespace {

constexpr int kSampleTimeCount = 2;
constexpr double kSamplePeriods[kSampleTimeCount] = {0.0, 0.0};
// Offset 1.0 marks the second sample time as fixed in minor steps.
constexpr double kSampleOffsets[kSampleTimeCount] = {0.0, 1.0};

constexpr int kOutputWidths[] = {kOutputWidth};
constexpr int kInputWidths[] = {1};

// Each flow copy starts as the flow's initial value, so that the held signs
// and the zero crossings see the initial state before the first outputs.
void presetFlowCopies(frame::BlockData& data) {
  for (const StartPreset& preset : kStartPresets)
    std::memcpy(&data.signals[preset.signal], &data.params[preset.entry],
                sizeof(double));
}

static_assert(kDWorkCount <= frame::kNumberedWorkNameCount,
              "every work vector needs a numbered name");

}  // namespace

const frame::BlockDeclaration kDeclaration = {
    frame::ReportStyle::StoreOnly,
    kStateCount,
    kZeroCrossingCount,
    kSampleTimeCount,
    kSamplePeriods,
    kSampleOffsets,
    /*clearedModelFlags=*/0,
    /*outputPortCount=*/1,
    kOutputWidths,
    /*inputPortCount=*/1,
    kInputWidths,
    /*announcesPorts=*/false,
    /*typesPortsInSizesOnlyMode=*/true,
    /*inputDirectFeedthrough=*/1,
    kDWorkCount,
    frame::kNumberedWorkNames,
    /*workVectorWidth=*/1,
    kDWorkTypeInt32,
    {kModelChecksum[0], kModelChecksum[1], kModelChecksum[2],
     kModelChecksum[3]},
    &heap,
    &parameterRecord,
    kSignalCount,
    kHeldSignCount,
    /*shadowZeroedByHeap=*/false,
    /*zeroCrossingByteCount=*/0,
    message::kFixedStepSolver,
    message::kAllocation,
};

void mdlInitializeSizes(SimStruct* S) { frame::declareSizes(S, kDeclaration); }

void mdlInitializeSampleTimes(SimStruct* S) {
  frame::declareSampleTimes(S, kDeclaration);
}

void mdlStart(SimStruct* S) {
  if (frame::startBlock(S, kDeclaration)) presetFlowCopies(frame::blockData(S));
}

void mdlInitializeConditions(SimStruct* S) {
  const double* P = frame::blockData(S).params;
  for (const StateSource& source : kStates.byState)
    S->contStates[source.state] = P[source.initialValue];
}

void mdlGetTimeOfNextVarHit(SimStruct* S) {
  frame::report(S, kDeclaration, frame::messages::kVariableSampleTime);
}

void mdlTerminate(SimStruct* S) { frame::terminateBlock(S, kDeclaration); }

}  // namespace block_b
