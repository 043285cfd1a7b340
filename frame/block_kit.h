// The block kit: what every block of this frame shares, so that a block is
// its declaration, its parameter record and its physics.
//
// - BlockDeclaration: everything a block declares to its host (counts, port
//   widths, sample times, work vectors, checksum words, its messages), from
//   which the kit's declareSizes, declareSampleTimes, startBlock and
//   terminateBlock make the service calls in the block's order.
// - The instance view: input, outputs, work vector elements, step kind,
//   sample hits, reset requests.
// - BlockData, the record a block hangs on userData from start to
//   terminate, taken from and returned to the block's heap.
// - The discontinuity shadow and the mode machine of a state held between
//   two limits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/block_heap.h"
#include "frame/frame.h"
#include "frame/simstruct.h"

namespace frame {

// Names "DWORK0", "DWORK1", ... for blocks that number their work vectors.
constexpr int kNumberedWorkNameCount = 32;
extern const char* const kNumberedWorkNames[kNumberedWorkNameCount];

struct BlockDeclaration {
  ReportStyle reportStyle;

  // Sizes entries 0, 20 and 6, and the two arrays of the sample times.
  int stateCount;
  int zeroCrossingCount;
  int sampleTimeCount;
  const double* samplePeriods;
  const double* sampleOffsets;

  // Bits of the root's modelFlags cleared before the ports are declared.
  std::uint32_t clearedModelFlags;

  // One-dimensional ports, `width` elements each.
  int outputPortCount;
  const int* outputWidths;
  int inputPortCount;
  const int* inputWidths;
  // Ports are announced to the host's generic service, when it offers one.
  bool announcesPorts;
  // Port data types are set in a sizes-only structure too.
  bool typesPortsInSizesOnlyMode;
  // Written into every input port; kLeaveFeedthrough keeps the host's value.
  int inputDirectFeedthrough;

  // Work vectors, all of one width and type.
  int workVectorCount;
  const char* const* workVectorNames;
  int workVectorWidth;
  int workVectorType;

  // Sizes entries 15 to 18 at the end of a successful start.
  std::uint32_t checksum[sizes::kChecksumCount];

  // BlockData, for startBlock and terminateBlock (a block with a record of
  // its own leaves these null and never calls them): signals and shadow
  // entries are zero after start.
  BlockHeap* heap;
  const double* (*parameters)();
  int signalCount;
  int shadowCount;
  // The shadow is taken zero-filled from the heap (else filled after).
  bool shadowZeroedByHeap;
  // Bytes of the per-zero-crossing block hung on zcBytes for the host
  // (0: none).
  int zeroCrossingByteCount;

  // Why the start failed; null: the kit's own text (kit_messages).
  const char* fixedStepMessage;
  const char* allocationMessage;
};

// The start failures of a block that declares no text for them.
namespace kit_messages {
constexpr const char* kNeedsVariableStepSolver =
    "This block needs a variable-step solver";
constexpr const char* kBlockDataNotAllocated =
    "Memory for the block's data could not be allocated";
}  // namespace kit_messages

constexpr int kLeaveFeedthrough = -1;

// The declaration of a block that declares its sizes by hand and takes only
// its report style from the kit (the frame's test probes).
constexpr BlockDeclaration reportingOnly(ReportStyle style) {
  BlockDeclaration declaration{};
  declaration.reportStyle = style;
  return declaration;
}

// What every block sets in sizes entry 30 (a word whose meaning is the
// host's).
constexpr std::int32_t kHostWord30Value = 1;

// The record a block keeps for each instance.
struct BlockData {
  double* signals;       // the block signals B[k]
  const double* params;  // the block's parameter record, never written
  double* discShadow;    // last major-step values of the held signs
};

// ---------------------------------------------------------------------------
// The declared methods.

// mdlInitializeSizes: counts, ports, work vectors, dialog parameters and
// options, ending early (silently) at the first service that fails.
void declareSizes(SimStruct* S, const BlockDeclaration& block);
// mdlInitializeSampleTimes.
void declareSampleTimes(SimStruct* S, const BlockDeclaration& block);
// mdlStart up to the block's own part: the solver check, BlockData and the
// checksum words.  False when the start failed (its message is reported)
// or an error is pending, so that the block's own part is skipped.
bool startBlock(SimStruct* S, const BlockDeclaration& block);
// mdlTerminate: releases what startBlock took; safe in every state.
void terminateBlock(SimStruct* S, const BlockDeclaration& block);

// Stores `message` in the root's error status in the block's style.
inline void report(SimStruct* S, const BlockDeclaration& block,
                   const char* message) {
  reportError(S, block.reportStyle, message);
}

// ---------------------------------------------------------------------------
// The instance view.

inline BlockData& blockData(const SimStruct* S) {
  return *static_cast<BlockData*>(S->userData);
}

// Element 0 of input port 0.
inline double input(const SimStruct* S) { return *S->inputPorts[0].signal[0]; }

inline double* outputs(SimStruct* S, int port) {
  return S->outputPorts[port].signal;
}

// The one signed 32-bit element of work vector `vector`.
inline std::int32_t& workElement(const SimStruct* S, int vector) {
  return *static_cast<std::int32_t*>(S->dWork[vector].data);
}

inline bool majorStep(const SimStruct* S) {
  return S->mdlInfo->simTimeStep == kMajorTimeStep;
}

// A major step in which sample time `sampleTime` has a hit.
inline bool majorStepWithHit(const SimStruct* S, int sampleTime) {
  return majorStep(S) &&
         S->mdlInfo->sampleHits[S->sampleTimeTaskIds[sampleTime]] != 0;
}

inline void requestSolverReset(SimStruct* S) {
  S->mdlInfo->solverNeedsReset = 1;
}

// ---------------------------------------------------------------------------
// Shared pieces of the physics.

// Compares the block signal at index `heldSigns[i]` (an index into
// `data.signals`, not a value) with shadow entry i as stored bytes; a
// change is a discontinuity: the shadow takes the new value and the solver
// is asked to restart.
void compareWithShadow(SimStruct* S, const BlockData& data,
                       const int* heldSigns, int count);

// The modes of a state held between two limits, kept in a work vector.
namespace limited {
constexpr std::int32_t kWithinLimits = 0;
constexpr std::int32_t kLeavingUpper = 1;
constexpr std::int32_t kLeavingLower = 2;
constexpr std::int32_t kHeldAtUpper = 3;
constexpr std::int32_t kHeldAtLower = 4;

inline bool held(std::int32_t mode) {
  return mode == kHeldAtUpper || mode == kHeldAtLower;
}

struct Limits {
  double upper;
  double lower;
};

// In a major step a value at or past a limit is set onto it, so that the
// mode machine finds the limit by equality.
inline void clamp(double& value, const Limits& limits) {
  if (value >= limits.upper)
    value = limits.upper;
  else if (value <= limits.lower)
    value = limits.lower;
}

struct Transition {
  std::int32_t mode;
  bool requestsReset;
};

// The mode after a major step at `value` with rate `rate`.  On a limit a
// rate pointing off it lets the value leave and any other holds it; a NaN
// rate fails every comparison, so it keeps a mode already on that limit and
// holds the value from any other.  Off both limits the value is free.
Transition next(double value, const Limits& limits, std::int32_t current,
                double rate);

// Distance to the upper and lower limit; pinned to 0.0 while the value
// leaves a limit it still touches, so that the solver does not find the
// same crossing again.
inline double upperCrossing(double value, const Limits& limits,
                            std::int32_t mode) {
  return mode == kLeavingUpper && value >= limits.upper ? 0.0
                                                        : value - limits.upper;
}
inline double lowerCrossing(double value, const Limits& limits,
                            std::int32_t mode) {
  return mode == kLeavingLower && value <= limits.lower ? 0.0
                                                        : value - limits.lower;
}

// The rate while held (where it turns back off the limit), else 0.0.
inline double heldRateCrossing(std::int32_t mode, double rate) {
  return held(mode) ? rate : 0.0;
}

// The derivative of the held state: its rate, or 0.0 and disabled while
// held.
inline void integrate(SimStruct* S, int state, std::int32_t mode,
                      double rate) {
  const bool isHeld = held(mode);
  S->dX[state] = isHeld ? 0.0 : rate;
  S->contStateDisabled[state] = isHeld ? 1 : 0;
}
}  // namespace limited

}  // namespace frame
