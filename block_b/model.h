// Block B: the distributed plant, each pipe a chain of 12 segments and 11
// storage nodes, 51 continuous states.  The ten methods that the frame
// calls, and the record the block keeps for each instance.
#pragma once

#include <cstdint>

#include "frame/block_kit.h"
#include "frame/simstruct.h"

namespace block_b {

constexpr const char* kSfunctionName = "tamar_1998_rigblueprints_sf";

// The four model checksum words (sizes entries 15 to 18) written at start.
constexpr std::uint32_t kModelChecksum[sizes::kChecksumCount] = {
    0x7a3d91c2u, 0x1998b51fu, 0x413c0deeu, 0x0c24d117u};

namespace message {
constexpr const char* kFixedStepSolver =
    "This Real-Time Workshop generated S-function cannot be used in a "
    "simulation with a solver type of fixed-step because this S-function was "
    "created from a model with solver type of variable-step solver and it "
    "has continuous time blocks. See the Solver page of the simulation "
    "parameters dialog.";
constexpr const char* kAllocation =
    "memory allocation error in RTW generated S-Function";
}  // namespace message

// Hung on the structure's userData from mdlStart to mdlTerminate: B[0] to
// B[102], the shared parameter record, and the last major-step values of
// the 25 held signs.
using BlockData = frame::BlockData;

// The heap from which mdlStart takes BlockData and its buffers, and to
// which mdlTerminate returns them.
extern frame::BlockHeap heap;

// Everything the block declares to its host.
extern const frame::BlockDeclaration kDeclaration;

// The sample time whose hits gate the held signs and the current-equation
// coefficients: continuous, but fixed in minor steps.
constexpr int kHeldSampleTime = 1;

void mdlInitializeSizes(SimStruct* S);
void mdlInitializeSampleTimes(SimStruct* S);
void mdlStart(SimStruct* S);
void mdlInitializeConditions(SimStruct* S);
void mdlGetTimeOfNextVarHit(SimStruct* S);
void mdlOutputs(SimStruct* S, int tid);
void mdlUpdate(SimStruct* S, int tid);
void mdlDerivatives(SimStruct* S);
void mdlZeroCrossings(SimStruct* S);
void mdlTerminate(SimStruct* S);

}  // namespace block_b
