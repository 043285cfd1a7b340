// Block B: the distributed plant, each pipe a chain of 12 segments and 11
// storage nodes, 51 continuous states.  The ten methods that the frame
// calls, and the record the block keeps for each instance.
#pragma once

#include <cstdint>

#include "frame/block_heap.h"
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

// Hung on the structure's userData from mdlStart to mdlTerminate.
struct BlockData {
  double* signals;       // B[0] to B[102]
  const double* params;  // the shared parameter record, never written
  double* discShadow;    // last major-step values of the 25 held signs
};

// The heap from which mdlStart takes BlockData and its buffers, and to
// which mdlTerminate returns them.
extern frame::BlockHeap heap;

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
