#include "block_a/model.h"

#include <cmath>
#include <cstring>

#include "block_a/parameters.h"
#include "frame/frame.h"

namespace block_a {

frame::BlockHeap blockHeap = frame::kCHeap;

namespace {

// ---------------------------------------------------------------------------
// Declarations

constexpr std::uint32_t kModelFlagBit0 = 1u << 0;
constexpr std::uint32_t kModelFlagBit1 = 1u << 1;
// Port attribute bits the block owns: the two low bits of an output port
// become 01, the three low bits of the input port are cleared.
constexpr std::uint32_t kOutputPortAttributeBits = 0x3;
constexpr std::uint32_t kOutputPortAttributeValue = 0x1;
constexpr std::uint32_t kInputPortAttributeBits = 0x7;
constexpr int kGenericServiceOutputPort = 130;
constexpr int kGenericServiceInputPort = 129;
constexpr int kHostWord30Value = 1;
constexpr int kDialogParameterCount = 0;

constexpr double kSampleTimePeriods[kSampleTimeCount] = {0.0, 0.0};
constexpr double kSampleTimeOffsets[kSampleTimeCount] = {0.0, 1.0};

constexpr const char* kDWorkNames[kDWorkCount] = {"DWORK0", "DWORK1",
                                                  "DWORK2", "DWORK3"};

// The record entry that each state starts from.
constexpr int kInitialValue[kStateCount] = {
    param::kInitialJunctionLevel, param::kInitialUpstreamFlow,
    param::kInitialDownstreamFlow, param::kInitialEndNodeState,
    param::kInitialShaftSpeed,     param::kInitialCurrent,
    param::kInitialValveOpening};

// The signal that each of the first six states takes as its derivative; the
// valve opening integrates the input instead.
constexpr int kStateRate[state::kValveOpening] = {
    signal::kJunctionLevelRate,  signal::kUpstreamFlowRate,
    signal::kDownstreamFlowRate, signal::kEndNodeRate,
    signal::kShaftSpeedRate,     signal::kCurrentRate};

// A sign element holds the sign of its source between major steps, so that
// the signed square source*source*sign keeps its branch while the solver
// steps; a zero crossing on the source tells the solver where it turns.
struct SignElement {
  int source;    // signal whose sign is held
  int memory;    // DWork vector that holds the sign
  int heldSign;  // signal that carries the memory as a double
};

// Element i is mirrored by discShadow entry i.
constexpr int kUpstreamFlowElement = 0;
constexpr int kDownstreamFlowElement = 1;
constexpr int kJunctionLevelRateElement = 2;
constexpr SignElement kSignElements[kSignElementCount] = {
    {signal::kUpstreamFlow, dwork::kUpstreamFlowSign,
     signal::kUpstreamFlowSign},
    {signal::kDownstreamFlow, dwork::kDownstreamFlowSign,
     signal::kDownstreamFlowSign},
    {signal::kJunctionLevelRate, dwork::kJunctionLevelRateSign,
     signal::kJunctionLevelRateSign},
};

// ---------------------------------------------------------------------------
// Access to the structure

void report(SimStruct* S, const char* message) {
  frame::reportError(S, frame::ReportStyle::ClearModelFlagBit12, message);
}

BlockData* blockData(const SimStruct* S) {
  return static_cast<BlockData*>(S->userData);
}

std::int32_t& dworkElement(const SimStruct* S, int vector) {
  return *static_cast<std::int32_t*>(S->dWork[vector].data);
}

double input(const SimStruct* S) { return *S->inputPorts[0].signal[0]; }

void writeOutput(SimStruct* S, int outputPort, double value) {
  S->outputPorts[outputPort].signal[0] = value;
}

bool majorTimeStep(const SimStruct* S) {
  return S->mdlInfo->simTimeStep == kMajorTimeStep;
}

void requestSolverReset(SimStruct* S) { S->mdlInfo->solverNeedsReset = 1; }

bool heldOnLimit(std::int32_t valveMode) {
  return valveMode == mode::kHeldAtUpper || valveMode == mode::kHeldAtLower;
}

// ---------------------------------------------------------------------------
// Sizes

// One port of each kind, set up the way the host expects after its width
// has been registered.
void describeOutputPort(SimStruct* S, int index) {
  OutputPortRecord& record = S->outputPorts[index];
  if (S->mdlInfo->simMode != kSimModeSizesOnly)
    record.dataType = kDataTypeDouble;
  record.sampleTime = 0.0;
  record.offsetTime = 0.0;
  record.attributes &= ~kOutputPortAttributeBits;
  record.attributes |= kOutputPortAttributeValue;
}

void describeInputPort(SimStruct* S, int index) {
  InputPortRecord& record = S->inputPorts[index];
  if (S->mdlInfo->simMode != kSimModeSizesOnly)
    record.dataType = kDataTypeDouble;
  record.sampleTime = 0.0;
  record.offsetTime = 0.0;
  record.attributes &= ~kInputPortAttributeBits;
}

void reportPortToHost(SimStruct* S, int code, int index) {
  if (S->genericServiceSwitch == 0 || S->mdlInfo->genericService == nullptr)
    return;
  int value = 0;
  S->mdlInfo->genericService(S, code, index, &value);
}

// A port-count service that the host did not supply counts as a failed
// one: there are then no port records to describe.
bool setPortCount(PortCountService service, void* context, int count) {
  return service != nullptr && service(context, count) != 0;
}

bool declareOutputPorts(SimStruct* S) {
  if (!setPortCount(S->outputPortCountService, S->outputPortCountContext,
                    kOutputPortCount))
    return false;
  for (int i = 0; i < kOutputPortCount; ++i) {
    if (frame::registerOutputPortWidth(S, i, 1) == 0) return false;
    reportPortToHost(S, kGenericServiceOutputPort, i);
    describeOutputPort(S, i);
  }
  return true;
}

bool declareInputPort(SimStruct* S) {
  if (!setPortCount(S->inputPortCountService, S->inputPortCountContext,
                    kInputPortCount))
    return false;
  if (frame::registerInputPortWidth(S, 0, 1) == 0) return false;
  reportPortToHost(S, kGenericServiceInputPort, 0);
  describeInputPort(S, 0);
  return true;
}

bool declareWorkVectors(SimStruct* S) {
  if (S->dWorkCountService == nullptr ||
      S->dWorkCountService(S, kDWorkCount) == 0)
    return false;
  for (int i = 0; i < kDWorkCount; ++i) {
    DWorkRecord& record = S->dWork[i];
    record.name = kDWorkNames[i];
    record.width = 1;
    record.dataType = kDWorkTypeInt32;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Start

// Allocates BlockData and the zero-crossing byte block in the order the
// host relies on, hanging each piece on the structure at once.  At the
// first failure it returns false and leaves what it got for mdlTerminate.
bool allocateBlockData(SimStruct* S) {
  auto* data = static_cast<BlockData*>(blockHeap.allocate(sizeof(BlockData)));
  if (data == nullptr) return false;
  data->signals = nullptr;
  data->params = nullptr;
  data->discShadow = nullptr;
  S->userData = data;

  data->signals =
      static_cast<double*>(blockHeap.allocate(kSignalCount * sizeof(double)));
  if (data->signals == nullptr) return false;
  for (int k = 0; k < kSignalCount; ++k) data->signals[k] = 0.0;

  data->params = kParameters;

  data->discShadow = static_cast<double*>(
      blockHeap.allocateZeroed(kSignElementCount, sizeof(double)));
  if (data->discShadow == nullptr) return false;

  // The host releases this block with free() at the end of the run.
  auto* zcBytes = static_cast<std::uint8_t*>(
      blockHeap.allocateZeroed(kZeroCrossingCount, 1));
  if (zcBytes == nullptr) return false;
  S->zcBytes = zcBytes;
  return true;
}

// ---------------------------------------------------------------------------
// Outputs

// Refreshes the held sign of one element.  The memory follows the source
// only in a major step; the held-sign signal repeats the memory at every
// hit, so a minor step never turns a signed square onto its other branch.
void updateSignElement(const SimStruct* S, const BlockData& data,
                       int element) {
  if (!sampleTimeOneHit(S)) return;
  const SignElement& e = kSignElements[element];
  std::int32_t& memory = dworkElement(S, e.memory);
  if (majorTimeStep(S)) {
    const double v = data.signals[e.source];
    memory = v > 0.0 ? 1 : (v < 0.0 ? -1 : 0);
  }
  data.signals[e.heldSign] = static_cast<double>(memory);
}

// Sets the valve opening exactly onto the limit it has reached or passed,
// so that the mode machine finds the limit by equality.
void clampValveOpening(double* x, const double* P) {
  double& opening = x[state::kValveOpening];
  if (P[param::kValveOpeningUpper] <= opening)
    opening = P[param::kValveOpeningUpper];
  else if (opening <= P[param::kValveOpeningLower])
    opening = P[param::kValveOpeningLower];
}

double signedSquareRoot(double h) {
  return h < 0.0 ? -std::sqrt(-h) : std::sqrt(h);
}

// Compares each held sign with its shadow as raw bytes; a change is a
// discontinuity the solver must restart from.
void compareWithShadow(SimStruct* S, const BlockData& data) {
  for (int i = 0; i < kSignElementCount; ++i) {
    const double& held = data.signals[kSignElements[i].heldSign];
    double& shadow = data.discShadow[i];
    if (std::memcmp(&shadow, &held, sizeof(double)) != 0) {
      std::memcpy(&shadow, &held, sizeof(double));
      requestSolverReset(S);
    }
  }
}

// ---------------------------------------------------------------------------
// Modes

struct ModeTransition {
  std::int32_t mode;
  bool requestsReset;
};

// On the upper limit a negative input lets the opening leave and any other
// holds it.  A NaN input fails every comparison: it keeps a mode that is
// already on this limit and holds the opening from any other.
ModeTransition onUpperLimit(std::int32_t current, double u) {
  switch (current) {
    case mode::kLeavingUpper:
      if (u >= 0.0) return {mode::kHeldAtUpper, true};
      return {current, false};
    case mode::kHeldAtUpper:
      if (u < 0.0) return {mode::kLeavingUpper, true};
      return {current, false};
    default:
      return {u < 0.0 ? mode::kLeavingUpper : mode::kHeldAtUpper, true};
  }
}

// On the lower limit a positive input lets the opening leave and any other
// holds it, NaN included as on the upper limit.
ModeTransition onLowerLimit(std::int32_t current, double u) {
  switch (current) {
    case mode::kLeavingLower:
      if (u <= 0.0) return {mode::kHeldAtLower, true};
      return {current, false};
    case mode::kHeldAtLower:
      if (u > 0.0) return {mode::kLeavingLower, true};
      return {current, false};
    default:
      return {u > 0.0 ? mode::kLeavingLower : mode::kHeldAtLower, true};
  }
}

ModeTransition nextValveMode(double opening, std::int32_t current, double u,
                             const double* P) {
  if (opening == P[param::kValveOpeningUpper]) return onUpperLimit(current, u);
  if (opening == P[param::kValveOpeningLower]) return onLowerLimit(current, u);
  return {mode::kWithinLimits, false};
}

}  // namespace

bool sampleTimeOneHit(const SimStruct* S) {
  const std::int32_t modelSampleTimes =
      sizeEntry(S->root, sizes::kNumSampleTimes);
  if (modelSampleTimes < 2) return true;
  const int task = S->sampleTimeTaskIds[1];
  if (task >= modelSampleTimes) return true;
  return majorTimeStep(S) && S->mdlInfo->sampleHits[task] != 0;
}

void mdlInitializeSizes(SimStruct* S) {
  setSizeEntry(S, sizes::kNumSampleTimes, kSampleTimeCount);
  setSizeEntry(S, sizes::kNumContStates, kStateCount);
  setSizeEntry(S, sizes::kNumNonsampledZCs, kZeroCrossingCount);
  S->mdlInfo->modelFlags &= ~kModelFlagBit0;
  S->mdlInfo->modelFlags &= ~kModelFlagBit1;
  if (!declareOutputPorts(S)) return;
  if (!declareInputPort(S)) return;
  setSizeEntry(S, sizes::kHostWord30, kHostWord30Value);
  if (!declareWorkVectors(S)) return;
  setSizeEntry(S, sizes::kNumDialogParams, kDialogParameterCount);
  // A wrong number of dialog parameters is the host's to report.
  if (S->givenParamCount == sizeEntry(S, sizes::kNumDialogParams) &&
      S->root->errorStatus == nullptr)
    S->sizes[sizes::kOptions] = sizes::kBlockOptions;
}

void mdlInitializeSampleTimes(SimStruct* S) {
  for (int i = 0; i < kSampleTimeCount; ++i) {
    S->sampleTimes[i] = kSampleTimePeriods[i];
    S->offsetTimes[i] = kSampleTimeOffsets[i];
  }
}

void mdlStart(SimStruct* S) {
  if (S->mdlInfo->variableStepSolver == 0) {
    report(S, kFixedStepMessage);
    return;
  }
  if (!allocateBlockData(S)) {
    report(S, kAllocationMessage);
    return;
  }
  for (int i = 0; i < sizes::kChecksumCount; ++i)
    S->sizes[sizes::kChecksum0 + i] = kModelChecksum[i];
}

void mdlInitializeConditions(SimStruct* S) {
  const double* P = blockData(S)->params;
  for (int i = 0; i < kStateCount; ++i)
    S->contStates[i] = P[kInitialValue[i]];
}

// The order of the steps and the grouping of every expression are the
// order of evaluation in double precision; do not regroup.
void mdlOutputs(SimStruct* S, int /*tid*/) {
  const BlockData& data = *blockData(S);
  const double* P = data.params;
  double* B = data.signals;
  double* x = S->contStates;

  B[signal::kUpstreamFlow] = x[state::kUpstreamFlow];
  const double inflow = P[param::kUpstreamArea] * B[signal::kUpstreamFlow];
  B[signal::kDownstreamFlow] = x[state::kDownstreamFlow];
  const double outflow =
      P[param::kDownstreamArea] * B[signal::kDownstreamFlow];
  B[signal::kJunctionLevelRate] =
      (inflow - outflow) * P[param::kJunctionAreaInverse];

  updateSignElement(S, data, kJunctionLevelRateElement);
  const double junctionHead =
      x[state::kJunctionLevel] +
      ((B[signal::kJunctionLevelRate] * B[signal::kJunctionLevelRate]) *
       B[signal::kJunctionLevelRateSign]) *
          P[param::kJunctionRateHeadFactor];
  writeOutput(S, port::kJunctionHead, junctionHead);
  writeOutput(S, port::kInflow, inflow);
  writeOutput(S, port::kOutflow, outflow);

  const double endNodePressure =
      ((x[state::kEndNode] - P[param::kEndNodeReference]) *
       P[param::kEndNodePressureSlope]) +
      P[param::kEndNodePressureOffset];
  writeOutput(S, port::kEndNodePressure, endNodePressure);
  writeOutput(S, port::kShaftSpeed, x[state::kShaftSpeed]);

  B[signal::kCurrentRate] =
      ((P[param::kCurrentRateDrive] * x[state::kShaftSpeed]) -
       (P[param::kCurrentRateResistance] * x[state::kCurrent])) *
      P[param::kCurrentRateScale];
  const double terminalVoltage =
      (P[param::kVoltagePerCurrent] * x[state::kCurrent]) +
      (P[param::kVoltagePerCurrentRate] * B[signal::kCurrentRate]);
  writeOutput(S, port::kTerminalVoltage, terminalVoltage);
  writeOutput(S, port::kCurrent, x[state::kCurrent]);
  writeOutput(S, port::kPower, x[state::kCurrent] * terminalVoltage);

  if (majorTimeStep(S)) clampValveOpening(x, P);
  writeOutput(S, port::kValveOpening, x[state::kValveOpening]);

  const double headTerm =
      (((junctionHead - P[param::kDownstreamHeadReference]) *
        P[param::kGravityMillimetres]) -
       endNodePressure) *
      P[param::kDownstreamRateScale];
  updateSignElement(S, data, kDownstreamFlowElement);
  B[signal::kDownstreamFlowRate] =
      (headTerm + P[param::kDownstreamRateOffset]) -
      ((B[signal::kDownstreamFlow] * B[signal::kDownstreamFlow]) *
       B[signal::kDownstreamFlowSign]) *
          P[param::kDownstreamFriction];

  const double currentLoad = P[param::kShaftCurrentLoad] * x[state::kCurrent];
  const double jetSpeed =
      signedSquareRoot(endNodePressure - P[param::kEndNodePressureDatum]) *
      P[param::kJetSpeedFactor];
  const double closing = P[param::kOpeningReference] - x[state::kValveOpening];
  const double openingFactor =
      (P[param::kOpeningConstant] - closing * closing) * P[param::kOpeningGain];
  B[signal::kEndNodeRate] = outflow - jetSpeed * openingFactor;

  updateSignElement(S, data, kUpstreamFlowElement);
  B[signal::kUpstreamFlowRate] =
      ((P[param::kSourceHead] - junctionHead) * P[param::kUpstreamRateScale]) -
      ((B[signal::kUpstreamFlow] * B[signal::kUpstreamFlow]) *
       B[signal::kUpstreamFlowSign]) *
          P[param::kUpstreamFriction];
  B[signal::kShaftSpeedRate] =
      (((jetSpeed - P[param::kShaftSpeedDrag] * x[state::kShaftSpeed]) *
        ((jetSpeed * openingFactor) * P[param::kDischargeTorqueFactor])) -
       currentLoad) *
      P[param::kShaftRateScale];

  compareWithShadow(S, data);
}

void mdlUpdate(SimStruct* S, int /*tid*/) {
  std::int32_t& valveMode = dworkElement(S, dwork::kValveOpeningMode);
  const ModeTransition next =
      nextValveMode(S->contStates[state::kValveOpening], valveMode, input(S),
                    blockData(S)->params);
  if (next.requestsReset) requestSolverReset(S);
  valveMode = next.mode;
}

void mdlDerivatives(SimStruct* S) {
  const double* B = blockData(S)->signals;
  for (int i = 0; i < state::kValveOpening; ++i) S->dX[i] = B[kStateRate[i]];
  const bool held = heldOnLimit(dworkElement(S, dwork::kValveOpeningMode));
  S->dX[state::kValveOpening] = held ? 0.0 : input(S);
  S->contStateDisabled[state::kValveOpening] = held ? 1 : 0;
}

void mdlZeroCrossings(SimStruct* S) {
  const BlockData& data = *blockData(S);
  const double* P = data.params;
  const double* B = data.signals;
  const double opening = S->contStates[state::kValveOpening];
  const std::int32_t valveMode = dworkElement(S, dwork::kValveOpeningMode);
  double* zc = S->mdlInfo->solverRecord->zcSignalVector;

  zc[crossing::kJunctionLevelRate] = B[signal::kJunctionLevelRate];
  // While the opening leaves a limit it may still sit on it; the distance
  // then stays 0.0 so that the solver does not find the same crossing again.
  zc[crossing::kUpperLimit] = valveMode == mode::kLeavingUpper &&
                                      P[param::kValveOpeningUpper] <= opening
                                  ? 0.0
                                  : opening - P[param::kValveOpeningUpper];
  zc[crossing::kLowerLimit] = valveMode == mode::kLeavingLower &&
                                      P[param::kValveOpeningLower] >= opening
                                  ? 0.0
                                  : opening - P[param::kValveOpeningLower];
  zc[crossing::kHeldInput] = heldOnLimit(valveMode) ? input(S) : 0.0;
  zc[crossing::kDownstreamFlow] = B[signal::kDownstreamFlow];
  zc[crossing::kUpstreamFlow] = B[signal::kUpstreamFlow];
}

void mdlTerminate(SimStruct* S) {
  BlockData* data = blockData(S);
  if (data == nullptr) return;
  if (data->signals != nullptr) {
    blockHeap.release(data->signals);
    data->signals = nullptr;
  }
  if (data->discShadow != nullptr) {
    blockHeap.release(data->discShadow);
    data->discShadow = nullptr;
  }
  blockHeap.release(data);
  S->userData = nullptr;
}

void mdlGetTimeOfNextVarHit(SimStruct* S) {
  report(S, frame::messages::kVariableSampleTime);
}

}  // namespace block_a
