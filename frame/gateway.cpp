// The frame: the gateway of a block library, the dispatch of host calls by
// flag, and the command-line size query.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "frame/frame.h"

namespace frame {
namespace {

constexpr int kFirstHostFlag = hostcall::kInitializeSampleTimes;
constexpr int kLastHostFlag = 142;
constexpr int kReplyRows = sizes::kCount;

// A block that carries this name skips the name check of the size query.
constexpr const char* kNameCheckExempt = "simulink_only_sfcn";

// ---------------------------------------------------------------------------
// Host calls

int callArg(const SimStruct* S) { return sizeEntry(S, sizes::kCallArg); }

bool portDimensionCalls(const SimStruct* S) {
  return (S->sizes[sizes::kFlags] & sizes::kFlagPortDimensionCalls) != 0;
}

const ExtraMethodSlots* extras(const SimStruct* S) { return S->extraMethods; }

// One row of the dispatch table.  `mayCall` is the test before the call
// (null: no test); `call` performs it (null: the flag is invalid).  When
// the test fails, `unexpected` is reported.
struct FlagRow {
  bool (*mayCall)(const BlockDescription&, const SimStruct*);
  void (*call)(const BlockDescription&, SimStruct*);
  const char* unexpected;
};

constexpr FlagRow kInvalidRow = {nullptr, nullptr, nullptr};

// The rows for flags 101 to 142, indexed by flag minus 101.  Own methods
// are called through the block's description whatever the slot holds; the
// slot only decides whether the call happens.  Slot entries are called
// through the structure.
constexpr FlagRow kDispatch[kLastHostFlag - kFirstHostFlag + 1] = {
    // 101
    {nullptr,
     [](const BlockDescription& b, SimStruct* S) {
       b.methods.mdlInitializeSampleTimes(S);
     },
     nullptr},
    // 102
    {[](const BlockDescription&, const SimStruct* S) {
       return S->methods.mdlInitializeConditions != nullptr;
     },
     [](const BlockDescription& b, SimStruct* S) {
       b.methods.mdlInitializeConditions(S);
     },
     "Unexpected call to mdlInitializeConditions"},
    // 103: always ends with the variable-sample-time message, reported by
    // the block's own method or by the frame, as the library chooses.
    {nullptr,
     [](const BlockDescription& b, SimStruct* S) {
       if (b.varHitHandling == VarHitHandling::CallOwnMethod)
         b.methods.mdlGetTimeOfNextVarHit(S);
       else
         reportError(S, b.reportStyle, messages::kVariableSampleTime);
     },
     nullptr},
    // 104: the task argument is -2 when callArg is -2, else 0.
    {nullptr,
     [](const BlockDescription& b, SimStruct* S) {
       b.methods.mdlOutputs(S, callArg(S) == -2 ? -2 : 0);
     },
     nullptr},
    // 105
    {[](const BlockDescription&, const SimStruct* S) {
       return S->methods.mdlUpdate != nullptr;
     },
     [](const BlockDescription& b, SimStruct* S) { b.methods.mdlUpdate(S, 0); },
     "Unexpected call to mdlUpdate"},
    // 106
    {[](const BlockDescription&, const SimStruct* S) {
       return S->methods.mdlDerivatives != nullptr;
     },
     [](const BlockDescription& b, SimStruct* S) {
       b.methods.mdlDerivatives(S);
     },
     "Unexpected call to mdlDerivatives"},
    // 107
    {nullptr,
     [](const BlockDescription& b, SimStruct* S) { b.methods.mdlTerminate(S); },
     nullptr},
    // 108
    {nullptr,
     [](const BlockDescription& b, SimStruct* S) {
       b.methods.mdlZeroCrossings(S);
     },
     nullptr},
    kInvalidRow,  // 109
    kInvalidRow,  // 110
    // 111
    {[](const BlockDescription&, const SimStruct* S) {
       return S->methods.mdlSetWorkWidths != nullptr;
     },
     [](const BlockDescription&, SimStruct* S) {
       S->methods.mdlSetWorkWidths(S);
     },
     "Unexpected call to mdlSetWorkWidths"},
    // 112
    {[](const BlockDescription&, const SimStruct* S) {
       return S->methods.mdlCheckParameters != nullptr;
     },
     [](const BlockDescription&, SimStruct* S) {
       S->methods.mdlCheckParameters(S);
     },
     "Unexpected call to mdlCheckParameters"},
    // 113
    {[](const BlockDescription&, const SimStruct* S) {
       return S->methods.mdlSetInputPortDataType != nullptr;
     },
     [](const BlockDescription&, SimStruct* S) {
       S->methods.mdlSetInputPortDataType(S, callArg(S), S->mdlInfo->callValue);
     },
     "Unexpected call to mdlSetInputPortDataType"},
    // 114
    {[](const BlockDescription&, const SimStruct* S) {
       return S->methods.mdlSetOutputPortDataType != nullptr;
     },
     [](const BlockDescription&, SimStruct* S) {
       S->methods.mdlSetOutputPortDataType(S, callArg(S),
                                           S->mdlInfo->callValue);
     },
     "Unexpected call to mdlSetOutputPortDataType"},
    // 115
    {[](const BlockDescription&, const SimStruct* S) {
       return !portDimensionCalls(S) &&
              S->methods.mdlSetInputPortWidth.width != nullptr;
     },
     [](const BlockDescription&, SimStruct* S) {
       S->methods.mdlSetInputPortWidth.width(S, callArg(S),
                                             S->mdlInfo->callValue);
     },
     "Unexpected call to mdlSetInputPortWidth"},
    // 116
    {[](const BlockDescription&, const SimStruct* S) {
       return !portDimensionCalls(S) &&
              S->methods.mdlSetOutputPortWidth.width != nullptr;
     },
     [](const BlockDescription&, SimStruct* S) {
       S->methods.mdlSetOutputPortWidth.width(S, callArg(S),
                                              S->mdlInfo->callValue);
     },
     "Unexpected call to mdlSetOutputPortWidth"},
    // 117
    {[](const BlockDescription&, const SimStruct* S) {
       return S->methods.mdlStart != nullptr;
     },
     [](const BlockDescription& b, SimStruct* S) { b.methods.mdlStart(S); },
     "Unexpected call to mdlStart"},
    kInvalidRow,  // 118
    kInvalidRow,  // 119
    // 120
    {[](const BlockDescription&, const SimStruct* S) {
       return S->methods.mdlSetInputPortComplexSignal != nullptr;
     },
     [](const BlockDescription&, SimStruct* S) {
       S->methods.mdlSetInputPortComplexSignal(S, callArg(S),
                                               S->mdlInfo->callValue);
     },
     "Unexpected call to mdlSetInputPortComplexSignal"},
    // 121
    {[](const BlockDescription&, const SimStruct* S) {
       return S->methods.mdlSetOutputPortComplexSignal != nullptr;
     },
     [](const BlockDescription&, SimStruct* S) {
       S->methods.mdlSetOutputPortComplexSignal(S, callArg(S),
                                                S->mdlInfo->callValue);
     },
     "Unexpected call to mdlSetOutputPortComplexSignal"},
    // 122
    {[](const BlockDescription&, const SimStruct* S) {
       return S->methods.mdlSetInputPortSampleTime != nullptr;
     },
     [](const BlockDescription&, SimStruct* S) {
       S->methods.mdlSetInputPortSampleTime(S, callArg(S),
                                            S->mdlInfo->callSampleTime,
                                            S->mdlInfo->callOffsetTime);
     },
     "Unexpected call to mdlSetInputPortSampleTime"},
    // 123
    {[](const BlockDescription&, const SimStruct* S) {
       return S->methods.mdlSetOutputPortSampleTime != nullptr;
     },
     [](const BlockDescription&, SimStruct* S) {
       S->methods.mdlSetOutputPortSampleTime(S, callArg(S),
                                             S->mdlInfo->callSampleTime,
                                             S->mdlInfo->callOffsetTime);
     },
     "Unexpected call to mdlSetOutputPortSampleTime"},
    kInvalidRow,  // 124
    kInvalidRow,  // 125
    // 126: the input width slot, used for dimension info.
    {[](const BlockDescription&, const SimStruct* S) {
       return portDimensionCalls(S) &&
              S->methods.mdlSetInputPortWidth.dimensionInfo != nullptr;
     },
     [](const BlockDescription&, SimStruct* S) {
       S->methods.mdlSetInputPortWidth.dimensionInfo(S, callArg(S),
                                                     S->mdlInfo->callDims);
     },
     "Unexpected call to mdlSetInputPortDimensionInfo"},
    // 127: the output width slot, used for dimension info.
    {[](const BlockDescription&, const SimStruct* S) {
       return portDimensionCalls(S) &&
              S->methods.mdlSetOutputPortWidth.dimensionInfo != nullptr;
     },
     [](const BlockDescription&, SimStruct* S) {
       S->methods.mdlSetOutputPortWidth.dimensionInfo(S, callArg(S),
                                                      S->mdlInfo->callDims);
     },
     "Unexpected call to mdlSetOutputPortDimensionInfo"},
    // 128
    {[](const BlockDescription&, const SimStruct* S) {
       return extras(S) != nullptr &&
              extras(S)->mdlSetInputPortFrameData != nullptr;
     },
     [](const BlockDescription&, SimStruct* S) {
       S->extraMethods->mdlSetInputPortFrameData(S, callArg(S),
                                                 S->mdlInfo->callValue);
     },
     "Unexpected call to mdlSetInputPortFrameData"},
    kInvalidRow,  // 129
    kInvalidRow,  // 130
    // 131
    {[](const BlockDescription&, const SimStruct* S) {
       return extras(S) != nullptr &&
              extras(S)->mdlSetDefaultPortDimensionInfo != nullptr;
     },
     [](const BlockDescription&, SimStruct* S) {
       S->extraMethods->mdlSetDefaultPortDimensionInfo(S);
     },
     "Unexpected call to mdlSetDefaultPortDimensionInfo"},
    // 132
    {[](const BlockDescription&, const SimStruct* S) {
       return extras(S) != nullptr &&
              extras(S)->mdlSetDefaultPortDataTypes != nullptr;
     },
     [](const BlockDescription&, SimStruct* S) {
       S->extraMethods->mdlSetDefaultPortDataTypes(S);
     },
     "Unexpected call to mdlSetDefaultPortDataTypes"},
    // 133
    {[](const BlockDescription&, const SimStruct* S) {
       return extras(S) != nullptr &&
              extras(S)->mdlSetDefaultPortComplexSignals != nullptr;
     },
     [](const BlockDescription&, SimStruct* S) {
       S->extraMethods->mdlSetDefaultPortComplexSignals(S);
     },
     "Unexpected call to mdlSetDefaultPortComplexSignals"},
    kInvalidRow,  // 134
    kInvalidRow,  // 135
    kInvalidRow,  // 136
    kInvalidRow,  // 137
    kInvalidRow,  // 138
    kInvalidRow,  // 139
    kInvalidRow,  // 140
    kInvalidRow,  // 141
    // 142
    {[](const BlockDescription&, const SimStruct* S) {
       return extras(S) != nullptr &&
              extras(S)->mdlInitializePropagationPass != nullptr;
     },
     [](const BlockDescription&, SimStruct* S) {
       S->extraMethods->mdlInitializePropagationPass(S, callArg(S));
     },
     "Unexpected call to mdlInitializePropagationPass"},
};

// True when `value`, truncated toward zero, lies within the int range; the
// truncated value goes to `result`.  NaN and infinities do not.
bool truncateToInt(double value, int* result) {
  const double truncated = std::trunc(value);
  if (!(truncated >= -2147483648.0 && truncated <= 2147483647.0)) return false;
  *result = static_cast<int>(truncated);
  return true;
}

// The flag of a host call: the first double of the fourth right-hand
// argument, truncated toward zero.  False when there is no such double or
// it is no int (the call is then an invalid flag).
bool hostCallFlag(int nrhs, const mxArray* prhs[], int* flag) {
  if (nrhs < 4 || prhs == nullptr || prhs[3] == nullptr) return false;
  const mxArray* argument = prhs[3];
  if (!mxIsDouble(argument)) return false;
  const double* values = mxGetPr(argument);
  if (values == nullptr || mxGetM(argument) * mxGetN(argument) == 0)
    return false;
  return truncateToInt(values[0], flag);
}

void hostCall(const BlockDescription& block, mxArray* plhs[], int nrhs,
              const mxArray* prhs[]) {
  if (plhs == nullptr || plhs[1] == nullptr) return;
  auto* S = reinterpret_cast<SimStruct*>(plhs[1]);

  int flag = 0;
  if (!hostCallFlag(nrhs, prhs, &flag) || flag < kFirstHostFlag ||
      flag > kLastHostFlag) {
    reportError(S, block.reportStyle, messages::kInvalidFlag);
    return;
  }
  const FlagRow& row = kDispatch[flag - kFirstHostFlag];
  if (row.call == nullptr) {
    reportError(S, block.reportStyle, messages::kInvalidFlag);
    return;
  }
  if (row.mayCall != nullptr && !row.mayCall(block, S)) {
    reportError(S, block.reportStyle, row.unexpected);
    return;
  }
  row.call(block, S);
}

// ---------------------------------------------------------------------------
// Size query

// Raises an error whose text is `format` with the block's label in place
// of its one %s.
[[noreturn]] void raiseWithLabel(const BlockDescription& block,
                                 const char* format) {
  char label[kMessageBufferSize];
  std::snprintf(label, sizeof label, "MEX level2 S-function \"%s\"",
                block.sfunctionName);
  char message[kMessageBufferSize];
  std::snprintf(message, sizeof message, format, label);
  mexErrMsgTxt(message);
}

[[noreturn]] void raiseNameMismatch(const BlockDescription& block,
                                    const char* modelName) {
  char message[kMessageBufferSize];
  // A name too long for the buffer is cut, never written past its end.
  std::snprintf(message, sizeof message,
                "S-function name mismatch. Name in source is \"#define "
                "S_FUNCTION_NAME %s\", whereas name of the S-function MEX file "
                "is \"%s\". The source needs to be updated",
                block.sfunctionName, modelName != nullptr ? modelName : "");
  mexErrMsgTxt(message);
}

constexpr const char* kNotAnInteger =
    "The 4th right hand argument, FLAG, passed to %s must be an integer";

// The size-query flag: a single real double whose value is a 32-bit int.
// Any other kind of array is never read, so that no element smaller than a
// double is read as one.
void checkSizeQueryFlag(const BlockDescription& block, const mxArray* flag) {
  if (flag == nullptr || mxGetM(flag) * mxGetN(flag) != 1 ||
      mxIsComplex(flag) ||
      !mxIsNumeric(flag) || !mxIsDouble(flag))
    raiseWithLabel(block, kNotAnInteger);
  const double value = *mxGetPr(flag);
  int truncated = 0;
  if (!truncateToInt(value, &truncated) ||
      static_cast<double>(truncated) != value)
    raiseWithLabel(block, kNotAnInteger);
  if (truncated != 0) raiseWithLabel(block, "Invalid flag passed to %s");
}

// The host structure that the second right-hand argument carries, or null
// when it carries none: a real double array of two rows whose second
// element is the version marker and whose first is a usable address.
SimStruct* hostStructureIn(const mxArray* argument) {
  if (argument == nullptr || !mxIsDouble(argument) ||
      mxIsComplex(argument) || mxGetM(argument) != 2 || mxGetN(argument) < 1)
    return nullptr;
  const double* values = mxGetPr(argument);
  if (values == nullptr || values[1] != hostcall::kVersionMarkerValue) return nullptr;
  const double address = std::trunc(values[0]);
  const double addressLimit =
      std::ldexp(1.0, static_cast<int>(sizeof(std::uintptr_t) * 8));
  if (!(address >= 1.0 && address < addressLimit)) return nullptr;
  return reinterpret_cast<SimStruct*>(static_cast<std::uintptr_t>(address));
}

void installMethods(const BlockDescription& block, SimStruct* S) {
  const BlockMethods& m = block.methods;
  S->methods.mdlInitializeSizes = m.mdlInitializeSizes;
  S->methods.mdlInitializeSampleTimes = m.mdlInitializeSampleTimes;
  S->methods.mdlInitializeConditions = m.mdlInitializeConditions;
  S->methods.mdlStart = m.mdlStart;
  S->methods.mdlGetTimeOfNextVarHit = m.mdlGetTimeOfNextVarHit;
  S->methods.mdlOutputs = m.mdlOutputs;
  S->methods.mdlUpdate = m.mdlUpdate;
  S->methods.mdlDerivatives = m.mdlDerivatives;
  S->methods.mdlZeroCrossings = m.mdlZeroCrossings;
  S->methods.mdlTerminate = m.mdlTerminate;
}

bool isUnsignedReplyRow(int row) {
  return (row >= sizes::kChecksum0 &&
          row < sizes::kChecksum0 + sizes::kChecksumCount) ||
         row == sizes::kOptions;
}

void sizeQuery(const BlockDescription& block, int nlhs, mxArray* plhs[],
               int nrhs, const mxArray* prhs[]) {
  if (nrhs < 4)
    raiseWithLabel(block,
                   "%s must be called with at least 4 right hand arguments");
  if (nlhs > 1)
    raiseWithLabel(block, "%s called with too many left hand arguments");
  checkSizeQueryFlag(block, prhs[3]);

  SimStruct* S = hostStructureIn(prhs[1]);
  if (S != nullptr) {
    if (std::strcmp(block.sfunctionName, kNameCheckExempt) != 0 &&
        (S->modelName == nullptr ||
         std::strcmp(S->modelName, block.sfunctionName) != 0))
      raiseNameMismatch(block, S->modelName);
    installMethods(block, S);
  } else {
    S = createStandaloneStructure(block, nrhs, prhs);
  }

  S->sizes[sizes::kVersionMarker] = sizes::kVersion;
  block.methods.mdlInitializeSizes(S);

  double* reply = nullptr;
  if (plhs != nullptr) {
    plhs[0] = block.createReply(kReplyRows, 1, mxREAL);
    reply = mxGetPr(plhs[0]);
  }
  if (reply != nullptr)
    for (int row = 0; row < kReplyRows; ++row)
      reply[row] = static_cast<double>(sizeEntry(S, row));
  S->sizes[sizes::kOptions] |= sizes::kOptionSetBySizeQuery;
  if (reply != nullptr)
    for (int row = 0; row < kReplyRows; ++row)
      if (isUnsignedReplyRow(row))
        reply[row] = static_cast<double>(S->sizes[row]);
}

int standalonePortCount(void* context, int count, bool input) {
  if (count < 0) return 0;
  auto* S = static_cast<SimStruct*>(context);
  setSizeEntry(S, input ? sizes::kNumInputPorts : sizes::kNumOutputPorts,
               count);
  S->sizes[sizes::kFlags] |= sizes::kFlagPortCountStored;
  if (count > 0) {
    const auto n = static_cast<std::size_t>(count);
    if (input)
      S->inputPorts =
          static_cast<InputPortRecord*>(mxCalloc(n, sizeof(InputPortRecord)));
    else
      S->outputPorts = static_cast<OutputPortRecord*>(
          mxCalloc(n, sizeof(OutputPortRecord)));
  }
  return 1;
}

int registerPortWidth(SimStruct* S, PortDimsService service, int port,
                      int width) {
  DimensionRecord record = {-1, -1, nullptr, 0};
  record.width = width;
  record.numDims = 1;
  record.dims = &record.width;
  if (service == nullptr) return 1;
  return service(S, port, &record);
}

}  // namespace

void reportError(SimStruct* S, ReportStyle style, const char* message) {
  SimStruct* root = S->root;
  if (style == ReportStyle::ClearModelFlagBit12)
    root->mdlInfo->modelFlags &= ~kModelFlagBit12;
  root->errorStatus = message;
}

void gateway(const BlockDescription& block, int nlhs, mxArray* plhs[],
             int nrhs, const mxArray* prhs[]) {
  if (nlhs >= 0)
    sizeQuery(block, nlhs, plhs, nrhs, prhs);
  else
    hostCall(block, plhs, nrhs, prhs);
}

SimStruct* createStandaloneStructure(const BlockDescription& block, int nrhs,
                                     const mxArray* prhs[]) {
  const int parameterCount = nrhs >= 5 ? nrhs - 4 : 0;
  auto* S = static_cast<SimStruct*>(mxCalloc(1, sizeof(SimStruct)));
  auto* info = static_cast<RunTimeInfo*>(mxCalloc(1, sizeof(RunTimeInfo)));
  S->root = S;
  S->mdlInfo = info;
  info->simMode = kSimModeSizesOnly;
  S->givenParamCount = parameterCount;
  S->path = block.sfunctionName;
  S->modelName = block.sfunctionName;
  if (parameterCount > 0) {
    S->givenParams = static_cast<const mxArray**>(
        mxCalloc(static_cast<std::size_t>(parameterCount), sizeof(mxArray*)));
    for (int i = 0; i < parameterCount; ++i) S->givenParams[i] = prhs[4 + i];
  }
  S->inputPortCountService = &standaloneInputPortCount;
  S->inputPortCountContext = S;
  S->outputPortCountService = &standaloneOutputPortCount;
  S->outputPortCountContext = S;
  return S;
}

int standaloneInputPortCount(void* context, int count) {
  return standalonePortCount(context, count, true);
}

int standaloneOutputPortCount(void* context, int count) {
  return standalonePortCount(context, count, false);
}

int registerInputPortWidth(SimStruct* S, int port, int width) {
  return registerPortWidth(S, S->mdlInfo->inputPortDimsService, port, width);
}

int registerOutputPortWidth(SimStruct* S, int port, int width) {
  return registerPortWidth(S, S->mdlInfo->outputPortDimsService, port, width);
}

}  // namespace frame
