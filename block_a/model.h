// The lumped plant block: a junction between an upstream and a downstream
// pipe, an end node drained through a valve, a shaft driven by the valve
// discharge and a circuit driven by the shaft.  Seven continuous states, the
// valve-opening rate as input, nine outputs.
//
// The methods follow the host protocol: the frame calls them by flag and
// everything passes through the SimStruct.  Data passes between the methods
// only through BlockData, the DWork vectors and the host's state vector.
#pragma once

#include <cstdint>

#include "frame/block_kit.h"
#include "frame/simstruct.h"

namespace block_a {

constexpr const char* kSfunctionName = "Tarnwick_Rigs_sf";

constexpr int kStateCount = 7;
constexpr int kOutputPortCount = 9;
constexpr int kInputPortCount = 1;
constexpr int kDWorkCount = 4;
constexpr int kZeroCrossingCount = 6;
constexpr int kSignalCount = 11;
constexpr int kHeldSignCount = 3;

// Continuous states, x[i].
namespace state {
constexpr int kJunctionLevel = 0;
constexpr int kUpstreamFlow = 1;
constexpr int kDownstreamFlow = 2;
constexpr int kEndNode = 3;  // the end-node pressure is linear in it
constexpr int kShaftSpeed = 4;
constexpr int kCurrent = 5;
constexpr int kValveOpening = 6;  // held between its two limits
}  // namespace state

// Block signals, B[k], the doubles of BlockData::signals.  The rates are
// what the derivatives copy; the held signs carry the sign memories.
namespace signal {
constexpr int kUpstreamFlow = 0;    // copy of the upstream flow state
constexpr int kDownstreamFlow = 1;  // copy of the downstream flow state
constexpr int kJunctionLevelRate = 2;
constexpr int kJunctionLevelRateSign = 3;  // held sign
constexpr int kCurrentRate = 4;
constexpr int kDownstreamFlowSign = 5;  // held sign
constexpr int kDownstreamFlowRate = 6;
constexpr int kEndNodeRate = 7;
constexpr int kUpstreamFlowSign = 8;  // held sign
constexpr int kUpstreamFlowRate = 9;
constexpr int kShaftSpeedRate = 10;
}  // namespace signal

// Output ports, one double each.
namespace port {
constexpr int kJunctionHead = 0;
constexpr int kInflow = 1;
constexpr int kOutflow = 2;
constexpr int kEndNodePressure = 3;
constexpr int kShaftSpeed = 4;
constexpr int kTerminalVoltage = 5;
constexpr int kCurrent = 6;
constexpr int kPower = 7;
constexpr int kValveOpening = 8;
}  // namespace port

// DWork vectors, one signed 32-bit element each.
namespace dwork {
constexpr int kJunctionLevelRateSign = 0;
constexpr int kValveOpeningMode = 1;
constexpr int kDownstreamFlowSign = 2;
constexpr int kUpstreamFlowSign = 3;
}  // namespace dwork

// Zero-crossing signals, zc[i].
namespace crossing {
constexpr int kJunctionLevelRate = 0;
constexpr int kUpperLimit = 1;
constexpr int kLowerLimit = 2;
constexpr int kHeldInput = 3;  // the input while the opening is held
constexpr int kDownstreamFlow = 4;
constexpr int kUpstreamFlow = 5;
}  // namespace crossing

// Modes of the valve opening, kept in DWork vector kValveOpeningMode: the
// kit's modes of a state held between two limits.
namespace mode = frame::limited;

// Identifies this version of the model in sizes entries 15 to 18; change
// the words whenever the equations or the parameter record change.
constexpr std::uint32_t kModelChecksum[sizes::kChecksumCount] = {
    0x7A3C91E4u, 0x1D5B6F02u, 0xC8E4A317u, 0x4F92B06Du};

namespace message {
constexpr const char* kFixedStepSolver =
    "This Real-Time Workshop generated S-Function cannot be used in a "
    "simulation with a solver type of fixed-step because this S-Function was "
    "created from a model with solver type of variable-step solver and it has "
    "continuous time blocks. See the Solver page of the simulation parameters "
    "dialog.";
constexpr const char* kAllocation =
    "memory allocation error in RTW generated S-Function";
}  // namespace message

// The block's own record, hung on userData from mdlStart to mdlTerminate:
// kSignalCount signals, the built-in record, and kHeldSignCount shadow
// entries, entry i mirroring the held sign of sign element i.
using BlockData = frame::BlockData;

// Where the block takes and returns its memory: the C heap, unless a test
// swaps in a heap of its own.
extern frame::BlockHeap heap;

// Everything the block declares to its host.
extern const frame::BlockDeclaration kDeclaration;

// The block for the frame: the kit's methods made from the declaration,
// and the physics below.
extern const frame::BlockDescription kBlock;

void mdlInitializeConditions(SimStruct* S);
void mdlOutputs(SimStruct* S, int tid);
void mdlUpdate(SimStruct* S, int tid);
void mdlDerivatives(SimStruct* S);
void mdlZeroCrossings(SimStruct* S);

}  // namespace block_a
