// Block B: the distributed plant, each pipe a chain of 12 segments and 11
// storage nodes, 51 continuous states.  Its counts, its messages, the
// record it keeps for each instance and its methods.
#pragma once

#include <cstdint>

#include "frame/block_kit.h"
#include "frame/simstruct.h"

namespace block_b {

constexpr const char* kSfunctionName = "tamar_1998_rigblueprints_sf";

constexpr int kStateCount = 51;
constexpr int kOutputWidth = 9;  // one output port of nine elements
constexpr int kDWorkCount = 27;
constexpr int kZeroCrossingCount = 30;
constexpr int kSignalCount = 103;
constexpr int kHeldSignCount = 25;

// The four model checksum words (sizes entries 15 to 18) written at start.
constexpr std::uint32_t kModelChecksum[sizes::kChecksumCount] = {
    0x7a3d91c2u, 0x1998b51fu, 0x413c0deeu, 0x0c24d117u};

// Block signals B[k] outside the chains (the chains' own are in their
// wiring tables, block_b/wiring.h).
namespace signal {
constexpr int kNetInflow = 2;         // junction net inflow
constexpr int kNetInflowSign = 3;     // its held sign
constexpr int kCurrentCoefficient = 4;
constexpr int kCurrentDivisor = 5;
constexpr int kCurrentRate = 6;
constexpr int kValveRate = 7;         // the limited input, rate of x[6]
constexpr int kEndNodeRate = 54;
constexpr int kJunctionRate = 101;
constexpr int kShaftSpeedRate = 102;
}  // namespace signal

// DWork vectors, one signed 32-bit element each.
namespace dwork {
constexpr int kNetInflowSign = 0;     // held sign of the junction net inflow
constexpr int kValveOpeningMode = 1;  // limited-state mode of x[6]
constexpr int kRateLimitMode = 2;     // saturation of the input-rate limit
constexpr int kFirstFlowSign = 3;     // held signs of the 24 segment flows
}  // namespace dwork

// Continuous states x[i] outside the chains.
namespace state {
constexpr int kJunction = 0;
constexpr int kEndNode = 3;
constexpr int kShaftSpeed = 4;
constexpr int kCurrent = 5;
constexpr int kValveOpening = 6;
}  // namespace state

// Zero-crossing signals, zc[i].
namespace crossing {
constexpr int kNetInflow = 0;
constexpr int kUpperLimit = 1;
constexpr int kLowerLimit = 2;
constexpr int kHeldRate = 3;  // the limited input while the opening is held
constexpr int kRateUpperLimit = 4;
constexpr int kRateLowerLimit = 5;
constexpr int kFirstFlowReversal = 6;  // 24 segment flows, by held-sign vector
}  // namespace crossing

// Modes of the valve opening, kept in DWork vector kValveOpeningMode: the
// kit's modes of a state held between two limits.
namespace mode = frame::limited;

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
// which mdlTerminate returns them: the C heap, unless a test swaps in a
// heap of its own.
extern frame::BlockHeap heap;

// Everything the block declares to its host.
extern const frame::BlockDeclaration kDeclaration;

// When the held signs refresh: at a major step with the hit flag of
// sample time 1 set, nothing else tested.  A constant here as well as in
// the declaration, so that the 25 held signs of every outputs call test
// the flag alone.
constexpr frame::HeldSignHits kHeldSignHits =
    frame::HeldSignHits::SampleTimeOneFlagOnly;

// The block for the frame: the kit's methods made from the declaration,
// and the physics below.
extern const frame::BlockDescription kBlock;

// The kit's start, then the block's own presets.
void mdlStart(SimStruct* S);
void mdlInitializeConditions(SimStruct* S);
void mdlOutputs(SimStruct* S, int tid);
void mdlUpdate(SimStruct* S, int tid);
void mdlDerivatives(SimStruct* S);
void mdlZeroCrossings(SimStruct* S);

}  // namespace block_b
