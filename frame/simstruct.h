// The simulation structure of one block instance, as the frame, the blocks
// and the host see it.
//
// The host creates and owns a SimStruct per block instance and hands it to
// the library with every call; everything the block declares, reads and
// writes passes through it.  The members lie in the order of the structure
// generation whose version marker is 5200229 (sizes entry 19).  Members
// marked "host only" are never touched by the frame or the blocks.
#pragma once

#include <cstdint>

#include "mex/mex_api.h"

struct SimStruct;

// Entries of the 38-word sizes record that the system reads or writes.
namespace sizes {
constexpr int kCount = 38;
constexpr int kNumContStates = 0;
constexpr int kNumOutputPorts = 2;
constexpr int kNumInputPorts = 3;
constexpr int kCallArg = 4;  // integer argument of the current host call
constexpr int kNumSampleTimes = 6;
constexpr int kNumDialogParams = 7;
constexpr int kChecksum0 = 15;  // entries 15 to 18, unsigned
constexpr int kChecksumCount = 4;
constexpr int kVersionMarker = 19;
constexpr int kNumNonsampledZCs = 20;
constexpr int kOptions = 23;  // unsigned
constexpr int kHostWord30 = 30;
constexpr int kFlags = 31;

constexpr std::uint32_t kVersion = 5200229;
// Bit 0 of entry 31: the block takes port-dimension calls, not port-width calls.
constexpr std::uint32_t kFlagPortDimensionCalls = 1u << 0;
// Bit 1 of entry 31: set by the stand-alone port-count services.
constexpr std::uint32_t kFlagPortCountStored = 1u << 1;
// Options stored by a clean mdlInitializeSizes (bits 8 and 11).
constexpr std::uint32_t kBlockOptions = 0x900;
// Option bit that the size query adds after mdlInitializeSizes (bit 13).
constexpr std::uint32_t kOptionSetBySizeQuery = 1u << 13;
}  // namespace sizes

// Flags of the host calls that a host sends during a simulation (a call
// with a negative left-hand count carries its flag in the fourth right-hand
// argument), and the size-query flag.
namespace hostcall {
constexpr int kSizeQuery = 0;
constexpr int kInitializeSampleTimes = 101;
constexpr int kInitializeConditions = 102;
constexpr int kGetTimeOfNextVarHit = 103;
constexpr int kOutputs = 104;
constexpr int kUpdate = 105;
constexpr int kDerivatives = 106;
constexpr int kTerminate = 107;
constexpr int kZeroCrossings = 108;
constexpr int kStart = 117;
// The version marker as the second element of the structure-address
// argument of a size query.
constexpr double kVersionMarkerValue = sizes::kVersion;
}  // namespace hostcall

// Time-step kinds of RunTimeInfo::simTimeStep.
constexpr int kMajorTimeStep = 1;
constexpr int kMinorTimeStep = 0;

// simMode value of a structure that serves only a size query.
constexpr int kSimModeSizesOnly = 1;

// Data-type identifiers.
constexpr int kDataTypeDouble = 0;
constexpr int kDWorkTypeInt32 = 10;

// Bit 12 of modelFlags, cleared before every error report in libraries that
// report in that style.
constexpr std::uint32_t kModelFlagBit12 = 1u << 12;

// Describes the dimensions of a port in a registration or dimension call.
struct DimensionRecord {
  int width;
  int numDims;
  int* dims;
  int reserved;  // left 0
};

// Host services.  Each may be null; the blocks test before calling.
using PortCountService = int (*)(void* context, int count);
using DWorkCountService = int (*)(SimStruct* S, int count);
using PortDimsService = int (*)(SimStruct* S, int port, DimensionRecord* dims);
using GenericService = int (*)(SimStruct* S, int code, int index, int* value);

struct InputPortRecord {
  int width;
  int directFeedthrough;
  int dataType;
  // One pointer per element; the blocks read element 0.
  const double** signal;
  std::uint32_t attributes;
  double sampleTime;
  double offsetTime;
  int complexSignal;  // host only
};

struct OutputPortRecord {
  int width;
  int dataType;
  double* signal;  // `width` doubles written by mdlOutputs
  std::uint32_t attributes;
  double sampleTime;
  double offsetTime;
  int complexSignal;  // host only
};

struct DWorkRecord {
  int width;
  int dataType;
  void* data;
  const char* name;
};

struct SolverRecord {
  double* zcSignalVector;  // the zero-crossing signals, as block A reaches them
};

// Run-time information (`mdlInfo`).
struct RunTimeInfo {
  int simMode;
  int* sampleHits;  // one per host task
  int simTimeStep;
  int variableStepSolver;
  int solverNeedsReset;
  std::uint32_t modelFlags;
  SolverRecord* solverRecord;
  DimensionRecord* callDims;
  GenericService genericService;
  int callValue;
  PortDimsService inputPortDimsService;
  PortDimsService outputPortDimsService;
  double callSampleTime;
  double callOffsetTime;
  double simTime;  // host only: the time of the current call
};

// Entry types of the method slots.
using StructureMethod = void (*)(SimStruct* S);
using TaskMethod = void (*)(SimStruct* S, int tid);
using PortValueMethod = void (*)(SimStruct* S, int port, int value);
using PortDimsMethod = void (*)(SimStruct* S, int port,
                                const DimensionRecord* dims);
using PortSampleTimeMethod = void (*)(SimStruct* S, int port,
                                      double sampleTime, double offsetTime);
using IntArgMethod = void (*)(SimStruct* S, int value);
using HostSlot = void*;

// One slot serves the width call and the dimension-info call of its port
// kind; bit 0 of sizes entry 31 decides which of the two may use it.
union PortWidthSlot {
  PortValueMethod width;
  PortDimsMethod dimensionInfo;
};

// The 24 method slots, in order.
struct MethodSlots {
  StructureMethod mdlInitializeSizes;
  HostSlot hostSlot1;
  HostSlot hostSlot2;
  PortWidthSlot mdlSetInputPortWidth;
  PortWidthSlot mdlSetOutputPortWidth;
  PortValueMethod mdlSetInputPortDataType;
  PortValueMethod mdlSetOutputPortDataType;
  StructureMethod mdlInitializeSampleTimes;
  PortSampleTimeMethod mdlSetInputPortSampleTime;
  PortSampleTimeMethod mdlSetOutputPortSampleTime;
  StructureMethod mdlSetWorkWidths;
  HostSlot hostSlot3;
  StructureMethod mdlInitializeConditions;
  StructureMethod mdlStart;
  StructureMethod mdlCheckParameters;
  HostSlot hostSlot4;
  StructureMethod mdlGetTimeOfNextVarHit;
  TaskMethod mdlOutputs;
  TaskMethod mdlUpdate;
  StructureMethod mdlDerivatives;
  StructureMethod mdlZeroCrossings;
  StructureMethod mdlTerminate;
  PortValueMethod mdlSetInputPortComplexSignal;
  PortValueMethod mdlSetOutputPortComplexSignal;
};

// The five further method slots that `extraMethods` designates, with the
// host's members between them.
struct ExtraMethodSlots {
  PortValueMethod mdlSetInputPortFrameData;
  HostSlot hostMember1;
  StructureMethod mdlSetDefaultPortDimensionInfo;
  HostSlot hostMember2;
  StructureMethod mdlSetDefaultPortDataTypes;
  HostSlot hostMember3;
  StructureMethod mdlSetDefaultPortComplexSignals;
  HostSlot hostMember4;
  IntArgMethod mdlInitializePropagationPass;
};

struct SimStruct {
  const char* modelName;
  const char* path;
  SimStruct* root;
  const char* errorStatus;  // only the root's is used
  std::uint32_t sizes[sizes::kCount];
  PortCountService inputPortCountService;
  void* inputPortCountContext;
  PortCountService outputPortCountService;
  void* outputPortCountContext;
  InputPortRecord* inputPorts;
  OutputPortRecord* outputPorts;
  int givenParamCount;
  const mxArray** givenParams;
  double* contStates;
  double* dX;
  std::uint8_t* contStateDisabled;
  std::uint8_t* zcBytes;
  double* nonsampledZCs;
  ExtraMethodSlots* extraMethods;
  void* userData;
  DWorkRecord* dWork;
  std::uint32_t genericServiceSwitch;
  RunTimeInfo* mdlInfo;
  DWorkCountService dWorkCountService;
  double* sampleTimes;
  double* offsetTimes;
  int* sampleTimeTaskIds;
  MethodSlots methods;
};

// Signed view of a sizes entry.
inline std::int32_t sizeEntry(const SimStruct* S, int entry) {
  return static_cast<std::int32_t>(S->sizes[entry]);
}
inline void setSizeEntry(SimStruct* S, int entry, std::int32_t value) {
  S->sizes[entry] = static_cast<std::uint32_t>(value);
}
