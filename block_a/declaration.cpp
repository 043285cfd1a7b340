// What the lumped plant block declares to its host, and the methods that
// the block kit makes from it.
#include "block_a/model.h"
#include "block_a/parameters.h"

namespace block_a {

frame::BlockHeap blockHeap = frame::kCHeap;

namespace {

// The second sample time is continuous but fixed in minor steps: the sign
// memories are refreshed only at its hits.
constexpr double kSamplePeriods[kSampleTimeCount] = {0.0, 0.0};
constexpr double kSampleOffsets[kSampleTimeCount] = {0.0, 1.0};

constexpr int kOutputWidths[kOutputPortCount] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr int kInputWidths[kInputPortCount] = {1};

// Bits 0 and 1 of modelFlags, cleared before the ports are declared.
constexpr std::uint32_t kClearedModelFlags = (1u << 0) | (1u << 1);

const double* parameters() { return kParameters; }

static_assert(kDWorkCount <= frame::kNumberedWorkNameCount,
              "every work vector needs a numbered name");

}  // namespace

const frame::BlockDeclaration kDeclaration = {
    frame::ReportStyle::ClearModelFlagBit12,
    kStateCount,
    kZeroCrossingCount,
    kSampleTimeCount,
    kSamplePeriods,
    kSampleOffsets,
    kClearedModelFlags,
    kOutputPortCount,
    kOutputWidths,
    kInputPortCount,
    kInputWidths,
    /*announcesPorts=*/true,
    /*typesPortsInSizesOnlyMode=*/false,
    frame::kLeaveFeedthrough,
    kDWorkCount,
    frame::kNumberedWorkNames,
    /*workVectorWidth=*/1,
    kDWorkTypeInt32,
    {kModelChecksum[0], kModelChecksum[1], kModelChecksum[2],
     kModelChecksum[3]},
    &blockHeap,
    &parameters,
    kSignalCount,
    kSignElementCount,
    /*shadowZeroedByHeap=*/true,
    /*zeroCrossingByteCount=*/kZeroCrossingCount,
    kFixedStepMessage,
    kAllocationMessage,
};

void mdlInitializeSizes(SimStruct* S) { frame::declareSizes(S, kDeclaration); }

void mdlInitializeSampleTimes(SimStruct* S) {
  frame::declareSampleTimes(S, kDeclaration);
}

void mdlStart(SimStruct* S) { frame::startBlock(S, kDeclaration); }

void mdlTerminate(SimStruct* S) { frame::terminateBlock(S, kDeclaration); }

void mdlGetTimeOfNextVarHit(SimStruct* S) {
  frame::report(S, kDeclaration, frame::messages::kVariableSampleTime);
}

}  // namespace block_a
