// The frame: the gateway of a block library, the dispatch of host calls by
// flag, and the command-line size query.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "frame/block_kit.h"
#include "frame/frame.h"
#include "frame/readable_memory.h"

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

// Where the method that a flag names is found.
enum class Owner {
  Block,       // the block's own method, from its description
  Slots,       // the entry in the structure's method slots
  ExtraSlots,  // the entry in the slots that extraMethods designates
};

// What must hold, besides the method being there, for the call to happen:
// sizes entry 31 under `mask` equals `value`.
struct Gate {
  std::uint32_t mask;
  std::uint32_t value;
};
constexpr Gate kAnyTime = {0, 0};
constexpr Gate kPortWidthCalls = {sizes::kFlagPortDimensionCalls, 0};
constexpr Gate kPortDimensionCalls = {sizes::kFlagPortDimensionCalls,
                                      sizes::kFlagPortDimensionCalls};

// Every method entry is a function pointer; a row reads one at an offset
// and calls it through the type its argument kind names.
using AnyMethod = void (*)();

// The argument kinds: how a method is called, with what after the
// structure.
using Invoker = void (*)(AnyMethod method, SimStruct* S);

namespace arguments {
void none(AnyMethod method, SimStruct* S) {
  reinterpret_cast<StructureMethod>(method)(S);
}
// The task argument: -2 when callArg is -2, else 0.
void task(AnyMethod method, SimStruct* S) {
  reinterpret_cast<TaskMethod>(method)(S, callArg(S) == -2 ? -2 : 0);
}
void taskZero(AnyMethod method, SimStruct* S) {
  reinterpret_cast<TaskMethod>(method)(S, 0);
}
void portValue(AnyMethod method, SimStruct* S) {
  reinterpret_cast<PortValueMethod>(method)(S, callArg(S),
                                            S->mdlInfo->callValue);
}
void portSampleTime(AnyMethod method, SimStruct* S) {
  reinterpret_cast<PortSampleTimeMethod>(method)(
      S, callArg(S), S->mdlInfo->callSampleTime, S->mdlInfo->callOffsetTime);
}
void portDimensions(AnyMethod method, SimStruct* S) {
  reinterpret_cast<PortDimsMethod>(method)(S, callArg(S),
                                           S->mdlInfo->callDims);
}
void callArgument(AnyMethod method, SimStruct* S) {
  reinterpret_cast<IntArgMethod>(method)(S, callArg(S));
}
}  // namespace arguments

constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

// One row of the dispatch table.  `method` is the offset of the method's
// entry in its owner's record (BlockMethods, MethodSlots or
// ExtraMethodSlots).  A block's own method is called whatever its slot
// holds; `slot`, when given, is the offset in MethodSlots of the slot that
// must be filled for the call to happen.  When the method is missing or a
// test fails, `unexpected` is reported.
struct FlagRow {
  int flag;
  Owner owner;
  std::size_t method;
  std::size_t slot;
  Gate gate;
  Invoker arguments;
  const char* unexpected;
};

#define FRAME_OWN(name) Owner::Block, offsetof(BlockMethods, name)
#define FRAME_SLOT(name) Owner::Slots, offsetof(MethodSlots, name)
#define FRAME_EXTRA(name) Owner::ExtraSlots, offsetof(ExtraMethodSlots, name)
#define FRAME_GATE_SLOT(name) offsetof(MethodSlots, name)

// Flags that no row names are invalid.
constexpr FlagRow kFlagRows[] = {
    {101, FRAME_OWN(mdlInitializeSampleTimes), kNoSlot, kAnyTime,
     arguments::none, "Unexpected call to mdlInitializeSampleTimes"},
    {102, FRAME_OWN(mdlInitializeConditions),
     FRAME_GATE_SLOT(mdlInitializeConditions), kAnyTime, arguments::none,
     "Unexpected call to mdlInitializeConditions"},
    // Always ends with the variable-sample-time message: reported by the
    // block's own method, or by the frame when the library has it so.
    {103, FRAME_OWN(mdlGetTimeOfNextVarHit), kNoSlot, kAnyTime,
     arguments::none, messages::kVariableSampleTime},
    {104, FRAME_OWN(mdlOutputs), kNoSlot, kAnyTime, arguments::task,
     "Unexpected call to mdlOutputs"},
    {105, FRAME_OWN(mdlUpdate), FRAME_GATE_SLOT(mdlUpdate), kAnyTime,
     arguments::taskZero, "Unexpected call to mdlUpdate"},
    {106, FRAME_OWN(mdlDerivatives), FRAME_GATE_SLOT(mdlDerivatives),
     kAnyTime, arguments::none, "Unexpected call to mdlDerivatives"},
    {107, FRAME_OWN(mdlTerminate), kNoSlot, kAnyTime, arguments::none,
     "Unexpected call to mdlTerminate"},
    {108, FRAME_OWN(mdlZeroCrossings), kNoSlot, kAnyTime, arguments::none,
     "Unexpected call to mdlZeroCrossings"},
    {111, FRAME_SLOT(mdlSetWorkWidths), kNoSlot, kAnyTime, arguments::none,
     "Unexpected call to mdlSetWorkWidths"},
    {112, FRAME_SLOT(mdlCheckParameters), kNoSlot, kAnyTime,
     arguments::none, "Unexpected call to mdlCheckParameters"},
    {113, FRAME_SLOT(mdlSetInputPortDataType), kNoSlot, kAnyTime,
     arguments::portValue, "Unexpected call to mdlSetInputPortDataType"},
    {114, FRAME_SLOT(mdlSetOutputPortDataType), kNoSlot, kAnyTime,
     arguments::portValue, "Unexpected call to mdlSetOutputPortDataType"},
    {115, FRAME_SLOT(mdlSetInputPortWidth), kNoSlot, kPortWidthCalls,
     arguments::portValue, "Unexpected call to mdlSetInputPortWidth"},
    {116, FRAME_SLOT(mdlSetOutputPortWidth), kNoSlot, kPortWidthCalls,
     arguments::portValue, "Unexpected call to mdlSetOutputPortWidth"},
    {117, FRAME_OWN(mdlStart), FRAME_GATE_SLOT(mdlStart), kAnyTime,
     arguments::none, "Unexpected call to mdlStart"},
    {120, FRAME_SLOT(mdlSetInputPortComplexSignal), kNoSlot, kAnyTime,
     arguments::portValue,
     "Unexpected call to mdlSetInputPortComplexSignal"},
    {121, FRAME_SLOT(mdlSetOutputPortComplexSignal), kNoSlot, kAnyTime,
     arguments::portValue,
     "Unexpected call to mdlSetOutputPortComplexSignal"},
    {122, FRAME_SLOT(mdlSetInputPortSampleTime), kNoSlot, kAnyTime,
     arguments::portSampleTime,
     "Unexpected call to mdlSetInputPortSampleTime"},
    {123, FRAME_SLOT(mdlSetOutputPortSampleTime), kNoSlot, kAnyTime,
     arguments::portSampleTime,
     "Unexpected call to mdlSetOutputPortSampleTime"},
    // The width slots serve the dimension calls too.
    {126, FRAME_SLOT(mdlSetInputPortWidth), kNoSlot, kPortDimensionCalls,
     arguments::portDimensions,
     "Unexpected call to mdlSetInputPortDimensionInfo"},
    {127, FRAME_SLOT(mdlSetOutputPortWidth), kNoSlot,
     kPortDimensionCalls, arguments::portDimensions,
     "Unexpected call to mdlSetOutputPortDimensionInfo"},
    {128, FRAME_EXTRA(mdlSetInputPortFrameData), kNoSlot, kAnyTime,
     arguments::portValue, "Unexpected call to mdlSetInputPortFrameData"},
    {131, FRAME_EXTRA(mdlSetDefaultPortDimensionInfo), kNoSlot, kAnyTime,
     arguments::none, "Unexpected call to mdlSetDefaultPortDimensionInfo"},
    {132, FRAME_EXTRA(mdlSetDefaultPortDataTypes), kNoSlot, kAnyTime,
     arguments::none, "Unexpected call to mdlSetDefaultPortDataTypes"},
    {133, FRAME_EXTRA(mdlSetDefaultPortComplexSignals), kNoSlot, kAnyTime,
     arguments::none, "Unexpected call to mdlSetDefaultPortComplexSignals"},
    {142, FRAME_EXTRA(mdlInitializePropagationPass), kNoSlot, kAnyTime,
     arguments::callArgument,
     "Unexpected call to mdlInitializePropagationPass"},
};

#undef FRAME_OWN
#undef FRAME_SLOT
#undef FRAME_EXTRA
#undef FRAME_GATE_SLOT

constexpr int kRowCount = kLastHostFlag - kFirstHostFlag + 1;

AnyMethod entryAt(const void* record, std::size_t offset) {
  AnyMethod entry = nullptr;
  std::memcpy(&entry, static_cast<const unsigned char*>(record) + offset,
              sizeof entry);
  return entry;
}

// The method that row `i` names, or null when the block or host has none
// there.  Each row's owner, slot and gate are constants, so that the call
// of a row is made by code of its own with the tests it needs and no more.
template <std::size_t i>
AnyMethod methodOf(const BlockDescription& block, const SimStruct* S) {
  constexpr const FlagRow& row = kFlagRows[i];
  if constexpr (row.owner == Owner::Block) {
    // Flag 103 under a library whose frame reports it: its row names the
    // block's method, which is then not called.
    if constexpr (row.flag == hostcall::kGetTimeOfNextVarHit)
      if (block.varHitHandling == VarHitHandling::FrameReports) return nullptr;
    return entryAt(&block.methods, row.method);
  } else if constexpr (row.owner == Owner::Slots) {
    return entryAt(&S->methods, row.method);
  } else {
    return S->extraMethods != nullptr ? entryAt(S->extraMethods, row.method)
                                      : nullptr;
  }
}

template <std::size_t i>
bool gateOpen(const SimStruct* S) {
  constexpr const FlagRow& row = kFlagRows[i];
  if constexpr (row.slot != kNoSlot)
    if (entryAt(&S->methods, row.slot) == nullptr) return false;
  if constexpr (row.gate.mask != 0 || row.gate.value != 0)
    return (S->sizes[sizes::kFlags] & row.gate.mask) == row.gate.value;
  return true;
}

// The reports of a host call, kept out of its path: a call that succeeds
// pays nothing for them.
[[gnu::noinline, gnu::cold]] void reportHostCallError(
    const BlockDescription& block, SimStruct* S, const char* message) {
  reportError(S, block.declaration->compatibility.reportStyle, message);
}

// The call of row `i`: its method, its test, and a jump to the call, or
// the row's report when the method is missing or the test fails.
using RowCall = void (*)(const BlockDescription& block, SimStruct* S);

template <std::size_t i>
void callRow(const BlockDescription& block, SimStruct* S) {
  constexpr const FlagRow& row = kFlagRows[i];
  const AnyMethod method = methodOf<i>(block, S);
  if (method == nullptr || !gateOpen<i>(S)) {
    reportHostCallError(block, S, row.unexpected);
    return;
  }
  row.arguments(method, S);
}

// The calls of the rows placed at flag minus 101, so that dispatch is one
// lookup; a place that no row fills (null) is an invalid flag.
struct FlagTable {
  RowCall call[kRowCount];
};

template <std::size_t... i>
constexpr FlagTable buildFlagTable(std::index_sequence<i...>) {
  FlagTable table{};
  ((table.call[kFlagRows[i].flag - kFirstHostFlag] = &callRow<i>), ...);
  return table;
}

constexpr FlagTable kFlagTable =
    buildFlagTable(std::make_index_sequence<std::size(kFlagRows)>{});

// True when `value`, truncated toward zero, lies within the int range; the
// truncated value goes to `result`.  NaN and infinities do not.
bool truncateToInt(double value, int* result) {
  const double truncated = std::trunc(value);
  if (!(truncated >= -2147483648.0 && truncated <= 2147483647.0)) return false;
  *result = static_cast<int>(truncated);
  return true;
}

// A flag value names a host flag when it truncates toward zero to one of
// 101 to 142: exactly the values from 101 up to, not including, 143.  NaN
// and infinities lie outside, as do values that truncate to no int.
constexpr double kLowestHostFlagValue = kFirstHostFlag;
constexpr double kPastHostFlagValues = kLastHostFlag + 1;

// The call of a host call's flag: the first double of the fourth
// right-hand argument, truncated toward zero, names it.  Null when there is
// no such double or it names no row (an invalid flag).
RowCall hostCallOf(int nrhs, const mxArray* prhs[]) {
  if (nrhs < 4 || prhs == nullptr || prhs[3] == nullptr) return nullptr;
  const mxArray* argument = prhs[3];
  // Asked for its count of elements rather than for both dimensions: one
  // call of the matrix layer fewer on every host call.  The elements are
  // asked for last: nothing need be kept across the other calls then.
  if (!mxIsDouble(argument) || mxGetNumberOfElements(argument) == 0)
    return nullptr;
  const double* values = mxGetPr(argument);
  if (values == nullptr) return nullptr;
  const double value = values[0];
  if (!(value >= kLowestHostFlagValue && value < kPastHostFlagValues))
    return nullptr;
  return kFlagTable.call[static_cast<int>(value) - kFirstHostFlag];
}

// Every call of a simulation comes this way, so the path is kept short: one
// table lookup, then the row's own call.
void dispatchHostCall(const BlockDescription& block, mxArray* plhs[], int nrhs,
                      const mxArray* prhs[]) {
  if (plhs == nullptr || plhs[1] == nullptr) return;
  auto* S = reinterpret_cast<SimStruct*>(plhs[1]);
  const RowCall call = hostCallOf(nrhs, prhs);
  if (call == nullptr) {
    reportHostCallError(block, S, messages::kInvalidFlag);
    return;
  }
  call(block, S);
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

// No system maps the lowest 64 KiB of an address space (Linux refuses them
// by default, Windows reserves them), so that a small integer taken for a
// pointer always faults.
constexpr std::uintptr_t kLowGuardEnd = 0x10000;

// Whether a structure could lie at `address`: suitably aligned, above the
// low guard pages, and readable for its whole size.  A person at the
// command line can type any number; only a host hands in a real structure.
bool couldHoldStructure(std::uintptr_t address) {
  return address % alignof(SimStruct) == 0 && address >= kLowGuardEnd &&
         isReadableMemory(reinterpret_cast<const void*>(address),
                          sizeof(SimStruct));
}

// The host structure that the second right-hand argument carries, or null
// when it carries none: a real double array of two rows whose second
// element is the version marker and whose first is an address where a
// structure could lie.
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
  const auto pointer = static_cast<std::uintptr_t>(address);
  if (!couldHoldStructure(pointer)) return nullptr;
  return reinterpret_cast<SimStruct*>(pointer);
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

void answerSizeQuery(const BlockDescription& block, int nlhs, mxArray* plhs[],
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

void hostCall(int, mxArray* plhs[], int nrhs, const mxArray* prhs[],
              const BlockDescription& block) {
  dispatchHostCall(block, plhs, nrhs, prhs);
}

void sizeQuery(const BlockDescription& block, int nlhs, mxArray* plhs[],
               int nrhs, const mxArray* prhs[]) {
  answerSizeQuery(block, nlhs, plhs, nrhs, prhs);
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
