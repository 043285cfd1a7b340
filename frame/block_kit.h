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

constexpr int kLeaveFeedthrough = -1;

// When the held signs of a block refresh (see holdSign).
enum class HeldSignHits {
  // At a hit of sample time 1: a major step in which the sample-hit flag of
  // its task is set.  A host that runs fewer than two sample times, or no
  // task of its own for sample time 1, gives a hit in every call.
  SampleTimeOne,
  // Only a major step in which the flag at sampleTimeTaskIds[1] is set;
  // nothing else is tested.
  SampleTimeOneFlagOnly,
};

// The choices in which the shipped blocks differ only because the hosts
// that load them expect it.  A new block keeps the defaults.
struct CompatibilityChoices {
  ReportStyle reportStyle = ReportStyle::StoreOnly;
  // Who answers a host call with flag 103.
  VarHitHandling varHitHandling = VarHitHandling::FrameReports;
  // The call that makes the size query's reply (frame/library.h offers the
  // one under the older name).
  CreateMatrixCall createReply = &mxCreateDoubleMatrix;
  // Bits of the root's modelFlags cleared before the ports are declared.
  std::uint32_t clearedModelFlags = 0;
  // Ports are announced to the host's generic service, when it offers one.
  bool announcesPorts = false;
  // Port data types are set in a sizes-only structure too.
  bool typesPortsInSizesOnlyMode = true;
  // Written into every input port; kLeaveFeedthrough keeps the host's value.
  int inputDirectFeedthrough = kLeaveFeedthrough;
  // The shadow is taken zero-filled from the heap (else filled after).
  bool shadowZeroedByHeap = false;
  // Start hangs a zeroed byte per zero crossing on zcBytes, which the host
  // releases with free() at the end of the run.
  bool hangsZeroCrossingBytes = false;
  HeldSignHits heldSignHits = HeldSignHits::SampleTimeOne;
};

// The two sample times of a block that holds signs: continuous, and
// continuous but fixed in minor steps (offset 1), at whose hits held signs
// refresh.
constexpr int kKitSampleTimeCount = 2;
constexpr double kKitSamplePeriods[kKitSampleTimeCount] = {0.0, 0.0};
constexpr double kKitSampleOffsets[kKitSampleTimeCount] = {0.0, 1.0};
constexpr int kHeldSignSampleTime = 1;

// Everything a block declares to its host, from which the kit's
// declareSizes, declareSampleTimes, startBlock and terminateBlock make the
// service calls in the kit's order.  Every member has a default: a block
// states what it has, in a constexpr function that fills a default record.
struct BlockDeclaration {
  // The S-function name, which the host structure must carry too.
  const char* name = nullptr;

  // Sizes entries 0, 20 and 6, and the two arrays of the sample times.
  int stateCount = 0;
  int zeroCrossingCount = 0;
  int sampleTimeCount = kKitSampleTimeCount;
  const double* samplePeriods = kKitSamplePeriods;
  const double* sampleOffsets = kKitSampleOffsets;

  // One-dimensional ports, `width` elements each.
  int outputPortCount = 0;
  const int* outputWidths = nullptr;
  int inputPortCount = 0;
  const int* inputWidths = nullptr;

  // Work vectors, all of one width and type.
  int workVectorCount = 0;
  const char* const* workVectorNames = kNumberedWorkNames;
  int workVectorWidth = 1;
  int workVectorType = kDWorkTypeInt32;

  // Sizes entries 15 to 18 at the end of a successful start.
  std::uint32_t checksum[sizes::kChecksumCount] = {0, 0, 0, 0};

  // BlockData, for startBlock and terminateBlock: signals and shadow
  // entries are zero after start; a block without a parameter record
  // leaves `parameters` null (BlockData::params is then null).
  const BlockHeap* heap = &kCHeap;
  const double* (*parameters)() = nullptr;
  int signalCount = 0;
  int shadowCount = 0;

  // Why the start failed; null: the kit's own text (kit_messages).
  const char* fixedStepMessage = nullptr;
  const char* allocationMessage = nullptr;

  CompatibilityChoices compatibility;
};

// The start failures of a block that declares no text for them.
namespace kit_messages {
constexpr const char* kNeedsVariableStepSolver =
    "This block needs a variable-step solver";
constexpr const char* kBlockDataNotAllocated =
    "Memory for the block's data could not be allocated";
}  // namespace kit_messages

// The declaration of a block that declares its sizes by hand and takes only
// its report style from the kit (the frame's test probes).
constexpr BlockDeclaration reportingOnly(ReportStyle style) {
  BlockDeclaration declaration;
  declaration.compatibility.reportStyle = style;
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
  reportError(S, block.compatibility.reportStyle, message);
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

// The time of the current call.
inline double time(const SimStruct* S) { return S->mdlInfo->simTime; }

// A block whose one output port gives its states and that has no input,
// as a test problem is: its declaration (`outputWidths` is the block's
// {stateCount}, kept where the declaration can point at it) and its
// mdlOutputs.
constexpr BlockDeclaration statesOutDeclaration(const char* name,
                                                int stateCount,
                                                const int* outputWidths) {
  BlockDeclaration d;
  d.name = name;
  d.stateCount = stateCount;
  d.outputPortCount = 1;
  d.outputWidths = outputWidths;
  return d;
}
inline void outputStates(SimStruct* S, int) {
  double* y = outputs(S, 0);
  const std::int32_t count = sizeEntry(S, sizes::kNumContStates);
  for (std::int32_t i = 0; i < count; ++i) y[i] = S->contStates[i];
}

// The zero-crossing signals the block writes.
inline double* zeroCrossings(SimStruct* S) { return S->nonsampledZCs; }

// True when held signs refresh in this call under `rule`.  Inline: the
// plants ask it for every held sign in every call of their outputs, and a
// block that passes its rule as a constant has the test folded away.
inline bool heldSignHit(const SimStruct* S, HeldSignHits rule) {
  if (rule == HeldSignHits::SampleTimeOne) {
    const std::int32_t hostSampleTimes =
        sizeEntry(S->root, sizes::kNumSampleTimes);
    if (hostSampleTimes < 2) return true;
    const int task = S->sampleTimeTaskIds[kHeldSignSampleTime];
    if (task >= hostSampleTimes) return true;
  }
  return majorStepWithHit(S, kHeldSignSampleTime);
}

// A sign held between major steps, so that a formula such as the signed
// square q*q*sign keeps its branch while the solver steps; a zero crossing
// on `value` tells the solver where it turns.  At a hit of the held-sign
// sample time (heldSignHit) work vector `memory` takes the sign of `value`
// (-1, 0 or +1) in a major step, and `held` repeats the memory; between
// hits both keep the values of the last refresh.  A block compares `held`
// with its shadow entry (compareWithShadow) to ask for a restart when it
// has changed.
inline void holdSign(const SimStruct* S, HeldSignHits rule, double value,
                     int memory, double& held) {
  if (!heldSignHit(S, rule)) return;
  std::int32_t& sign = workElement(S, memory);
  if (majorStep(S)) sign = value > 0.0 ? 1 : (value < 0.0 ? -1 : 0);
  held = static_cast<double>(sign);
}

// The same under the rule that `block` declares.
inline bool heldSignHit(const SimStruct* S, const BlockDeclaration& block) {
  return heldSignHit(S, block.compatibility.heldSignHits);
}
inline void holdSign(const SimStruct* S, const BlockDeclaration& block,
                     double value, int memory, double& held) {
  holdSign(S, block.compatibility.heldSignHits, value, memory, held);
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
