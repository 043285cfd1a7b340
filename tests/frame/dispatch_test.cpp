// Host calls: which method the frame runs for each flag, with which
// arguments, or which message it reports instead.
#include <gtest/gtest.h>

#include <climits>
#include <limits>

#include "frame/block_kit.h"
#include "host/block/instance.h"
#include "tests/frame/gateway_calls.h"
#include "tests/frame/probe_block.h"
#include "tests/support/arrays.h"

namespace frame_tests {
namespace {

using probe::MethodCall;

// The expected texts are compared in full, so a change of wording in the frame, even of one
// character, has to be repeated here.
constexpr const char* kInvalidFlag = "Invalid flag encountered in simulink.c";
constexpr const char* kVarHit =
    "To have a variable sample time, you must define "
    "MDL_GET_TIME_OF_NEXT_VAR_HIT and add a mdlGetTimeOfNextVarHit routine";

// The arguments the host leaves in the structure for the current call.
constexpr int kCallArg = 3;
// The four call arguments all differ, so a swapped or misplaced argument shows in the log. The two
// times are powers of two and therefore exact as doubles, which lets them be compared without a
// tolerance.
constexpr int kCallValue = 7;
constexpr double kCallSampleTime = 0.25;
constexpr double kCallOffsetTime = 0.125;

// Entries a host may store in the method slots; each records itself under
// its own name, so that a slot entry is never mistaken for the block's own
// method of the same slot.
template <const char* Name>
void structureEntry(SimStruct* S) {
  // The name is a template argument because a method slot takes a plain function pointer, which
  // can carry no data. Each name thus yields a function of its own that knows which slot it was
  // stored in.
  probe::record({Name, S, {}});
}
template <const char* Name>
void taskEntry(SimStruct* S, int tid) {
  probe::record({Name, S, {static_cast<double>(tid)}});
}
// This signature serves the width, data type, complex signal and frame data slots alike. Only the
// name tells their log entries apart, so each slot needs its own name constant.
template <const char* Name>
void portValueEntry(SimStruct* S, int port, int value) {
  probe::record({Name, S, {static_cast<double>(port),
                           static_cast<double>(value)}});
}
template <const char* Name>
void portDimsEntry(SimStruct* S, int port, const DimensionRecord* dims) {
  // The pointer itself is logged, not the contents, so that expectedCalls can ask for the very
  // record the host supplied.
  probe::record({Name, S, {static_cast<double>(port)}, dims});
}
template <const char* Name>
void sampleTimeEntry(SimStruct* S, int port, double sampleTime,
                     double offsetTime) {
  probe::record({Name, S, {static_cast<double>(port), sampleTime, offsetTime}});
}
template <const char* Name>
void intArgEntry(SimStruct* S, int value) {
  probe::record({Name, S, {static_cast<double>(value)}});
}

// These names are arrays at namespace scope because a string literal cannot be a template
// argument. The prefix "slot " keeps them distinct from the bare method names under which the
// probe block logs its own methods.
constexpr char kSlotSizes[] = "slot mdlInitializeSizes";
constexpr char kSlotInputWidth[] = "slot mdlSetInputPortWidth";
constexpr char kSlotOutputWidth[] = "slot mdlSetOutputPortWidth";
constexpr char kSlotInputDims[] = "slot mdlSetInputPortDimensionInfo";
constexpr char kSlotOutputDims[] = "slot mdlSetOutputPortDimensionInfo";
constexpr char kSlotInputType[] = "slot mdlSetInputPortDataType";
constexpr char kSlotOutputType[] = "slot mdlSetOutputPortDataType";
constexpr char kSlotSampleTimes[] = "slot mdlInitializeSampleTimes";
constexpr char kSlotInputTime[] = "slot mdlSetInputPortSampleTime";
constexpr char kSlotOutputTime[] = "slot mdlSetOutputPortSampleTime";
constexpr char kSlotWorkWidths[] = "slot mdlSetWorkWidths";
constexpr char kSlotConditions[] = "slot mdlInitializeConditions";
constexpr char kSlotStart[] = "slot mdlStart";
constexpr char kSlotCheckParams[] = "slot mdlCheckParameters";
constexpr char kSlotVarHit[] = "slot mdlGetTimeOfNextVarHit";
constexpr char kSlotOutputs[] = "slot mdlOutputs";
constexpr char kSlotUpdate[] = "slot mdlUpdate";
constexpr char kSlotDerivatives[] = "slot mdlDerivatives";
constexpr char kSlotZeroCrossings[] = "slot mdlZeroCrossings";
constexpr char kSlotTerminate[] = "slot mdlTerminate";
constexpr char kSlotInputComplex[] = "slot mdlSetInputPortComplexSignal";
constexpr char kSlotOutputComplex[] = "slot mdlSetOutputPortComplexSignal";
constexpr char kSlotFrameData[] = "slot mdlSetInputPortFrameData";
constexpr char kSlotDefaultDims[] = "slot mdlSetDefaultPortDimensionInfo";
constexpr char kSlotDefaultTypes[] = "slot mdlSetDefaultPortDataTypes";
constexpr char kSlotDefaultComplex[] = "slot mdlSetDefaultPortComplexSignals";
constexpr char kSlotPropagation[] = "slot mdlInitializePropagationPass";

// Fills every method slot, the block's own ones included, with an entry of
// the host's.  The width slots hold width entries while bit 0 of sizes
// entry 31 is clear and dimension entries while it is set.
void fillEverySlot(SimStruct* S) {
  // The flags word must be set before this call, since it decides which member of the two width
  // slots is written. The structure must also have its record of further slots, which is
  // dereferenced below without a test.
  MethodSlots& m = S->methods;
  m.mdlInitializeSizes = structureEntry<kSlotSizes>;
  const bool dimensionCalls =
      (S->sizes[sizes::kFlags] & sizes::kFlagPortDimensionCalls) != 0;
  // The two kinds of entry take different arguments, so the member written has to match the kind
  // of call that the flags word allows. A mismatch would let a call go through a pointer of the
  // wrong type.
  if (dimensionCalls) {
    m.mdlSetInputPortWidth.dimensionInfo = portDimsEntry<kSlotInputDims>;
    m.mdlSetOutputPortWidth.dimensionInfo = portDimsEntry<kSlotOutputDims>;
  } else {
    m.mdlSetInputPortWidth.width = portValueEntry<kSlotInputWidth>;
    m.mdlSetOutputPortWidth.width = portValueEntry<kSlotOutputWidth>;
  }
  m.mdlSetInputPortDataType = portValueEntry<kSlotInputType>;
  m.mdlSetOutputPortDataType = portValueEntry<kSlotOutputType>;
  m.mdlInitializeSampleTimes = structureEntry<kSlotSampleTimes>;
  m.mdlSetInputPortSampleTime = sampleTimeEntry<kSlotInputTime>;
  m.mdlSetOutputPortSampleTime = sampleTimeEntry<kSlotOutputTime>;
  m.mdlSetWorkWidths = structureEntry<kSlotWorkWidths>;
  m.mdlInitializeConditions = structureEntry<kSlotConditions>;
  m.mdlStart = structureEntry<kSlotStart>;
  m.mdlCheckParameters = structureEntry<kSlotCheckParams>;
  m.mdlGetTimeOfNextVarHit = structureEntry<kSlotVarHit>;
  m.mdlOutputs = taskEntry<kSlotOutputs>;
  m.mdlUpdate = taskEntry<kSlotUpdate>;
  m.mdlDerivatives = structureEntry<kSlotDerivatives>;
  m.mdlZeroCrossings = structureEntry<kSlotZeroCrossings>;
  m.mdlTerminate = structureEntry<kSlotTerminate>;
  m.mdlSetInputPortComplexSignal = portValueEntry<kSlotInputComplex>;
  m.mdlSetOutputPortComplexSignal = portValueEntry<kSlotOutputComplex>;
  ExtraMethodSlots& x = *S->extraMethods;
  x.mdlSetInputPortFrameData = portValueEntry<kSlotFrameData>;
  x.mdlSetDefaultPortDimensionInfo = structureEntry<kSlotDefaultDims>;
  x.mdlSetDefaultPortDataTypes = structureEntry<kSlotDefaultTypes>;
  x.mdlSetDefaultPortComplexSignals = structureEntry<kSlotDefaultComplex>;
  x.mdlInitializePropagationPass = intArgEntry<kSlotPropagation>;
}

// A host structure with every slot filled and the call arguments set.
struct FilledHost {
  // The default flags word 0xF0 has bit 0 clear and some other bits set, so width calls are
  // allowed and dimension calls are not. A test of dimension calls has to pass a word with bit 0
  // set.
  explicit FilledHost(const frame::BlockDescription& block,
                      std::uint32_t flagsWord = 0xF0)
      : host(block.sfunctionName) {
    SimStruct* S = host.get();
    // The word is stored before fillEverySlot runs, because that function reads it to choose
    // between width and dimension entries.
    S->sizes[sizes::kFlags] = flagsWord;
    setSizeEntry(S, sizes::kCallArg, kCallArg);
    host.info().callValue = kCallValue;
    host.info().callSampleTime = kCallSampleTime;
    host.info().callOffsetTime = kCallOffsetTime;
    host.info().callDims = &callDims;
    fillEverySlot(S);
  }
  SimStruct* get() { return host.get(); }

  rigsim::HostInstance host;
  // The record points into itself, and the host's call information points to it. A copied or moved
  // FilledHost would still refer to the old object, so tests build it in place and pass it by
  // reference.
  DimensionRecord callDims = {5, 1, &callDims.width, 0};
};

// What one flag does: the call it makes (method null: none) and the message
// it reports (null: none).
struct FlagCase {
  // A double rather than an int, so that a row can hold a fractional flag such as 104.9.
  double flag;
  const char* method;
  std::vector<double> arguments;
  bool withCallDims;
  const char* message;
};

// The expected call of `row` on structure `S`, or none.
std::vector<MethodCall> expectedCalls(const FlagCase& row, SimStruct* S,
                                      const DimensionRecord* callDims) {
  // The result has at most one call, and it is compared with the whole log. A second call, a call
  // on another structure or a call with an extra argument therefore fails too.
  if (row.method == nullptr) return {};
  return {{row.method, S, row.arguments, row.withCallDims ? callDims : nullptr}};
}

// The log must have been reset before the gateway call, since calls left over from an earlier row
// would be counted here. A report is expected in errorStatus, and an error raised through the MEX
// layer is a failure even when the row expects a message.
void expectOutcome(const FlagCase& row, FilledHost& fixture,
                   const mexlayer::GatewayOutcome& outcome) {
  EXPECT_FALSE(outcome.raised) << outcome.message;
  EXPECT_EQ(probe::callLog(),
            expectedCalls(row, fixture.get(), &fixture.callDims));
  if (row.message == nullptr)
    EXPECT_EQ(fixture.get()->errorStatus, nullptr)
        << fixture.get()->errorStatus;
  else
    EXPECT_STREQ(fixture.get()->errorStatus, row.message);
}

class HostCallTest : public ::testing::TestWithParam<ProbeUnderTest> {
 protected:
  // This runs once per test, not once per row. Tests that loop over a table therefore reset the
  // log again inside the loop.
  void SetUp() override { probe::reset(); }
  const frame::BlockDescription& block() const { return *GetParam().block; }
  MexGateway gateway() const { return GetParam().gateway; }
};

// Every flag from 99 to 144 with every slot filled, bit 0 of entry 31
// clear, callArg 3.  Own methods run whatever the slot holds; slot entries
// get callArg and the call value from the structure.
std::vector<FlagCase> everyFlag(const frame::BlockDescription& block) {
  // The message for flag 103 is expected with either kind of handling. The block's choice decides
  // only whether its own method is called as well.
  const bool ownVarHit =
      block.varHitHandling == frame::VarHitHandling::CallOwnMethod;
  // A bare name such as "mdlOutputs" stands for the block's own method, and a name that starts
  // with "slot " for the host's entry. As all slots are filled, a frame that called the slot
  // instead of the own method would log the wrong name. In the fractional rows, 104.9 becomes 104
  // and runs mdlOutputs, whereas rounding to 105 would run mdlUpdate.
  return {
      {99, nullptr, {}, false, kInvalidFlag},
      {100, nullptr, {}, false, kInvalidFlag},
      {101, "mdlInitializeSampleTimes", {}, false, nullptr},
      {102, "mdlInitializeConditions", {}, false, nullptr},
      {103, ownVarHit ? "mdlGetTimeOfNextVarHit" : nullptr, {}, false, kVarHit},
      {104, "mdlOutputs", {0}, false, nullptr},
      {105, "mdlUpdate", {0}, false, nullptr},
      {106, "mdlDerivatives", {}, false, nullptr},
      {107, "mdlTerminate", {}, false, nullptr},
      {108, "mdlZeroCrossings", {}, false, nullptr},
      {109, nullptr, {}, false, kInvalidFlag},
      {110, nullptr, {}, false, kInvalidFlag},
      {111, kSlotWorkWidths, {}, false, nullptr},
      {112, kSlotCheckParams, {}, false, nullptr},
      {113, kSlotInputType, {kCallArg, kCallValue}, false, nullptr},
      {114, kSlotOutputType, {kCallArg, kCallValue}, false, nullptr},
      {115, kSlotInputWidth, {kCallArg, kCallValue}, false, nullptr},
      {116, kSlotOutputWidth, {kCallArg, kCallValue}, false, nullptr},
      {117, "mdlStart", {}, false, nullptr},
      {118, nullptr, {}, false, kInvalidFlag},
      {119, nullptr, {}, false, kInvalidFlag},
      {120, kSlotInputComplex, {kCallArg, kCallValue}, false, nullptr},
      {121, kSlotOutputComplex, {kCallArg, kCallValue}, false, nullptr},
      {122, kSlotInputTime, {kCallArg, kCallSampleTime, kCallOffsetTime},
       false, nullptr},
      {123, kSlotOutputTime, {kCallArg, kCallSampleTime, kCallOffsetTime},
       false, nullptr},
      {124, nullptr, {}, false, kInvalidFlag},
      {125, nullptr, {}, false, kInvalidFlag},
      {126, nullptr, {}, false,
       "Unexpected call to mdlSetInputPortDimensionInfo"},
      {127, nullptr, {}, false,
       "Unexpected call to mdlSetOutputPortDimensionInfo"},
      {128, kSlotFrameData, {kCallArg, kCallValue}, false, nullptr},
      {129, nullptr, {}, false, kInvalidFlag},
      {130, nullptr, {}, false, kInvalidFlag},
      {131, kSlotDefaultDims, {}, false, nullptr},
      {132, kSlotDefaultTypes, {}, false, nullptr},
      {133, kSlotDefaultComplex, {}, false, nullptr},
      {134, nullptr, {}, false, kInvalidFlag},
      {135, nullptr, {}, false, kInvalidFlag},
      {136, nullptr, {}, false, kInvalidFlag},
      {137, nullptr, {}, false, kInvalidFlag},
      {138, nullptr, {}, false, kInvalidFlag},
      {139, nullptr, {}, false, kInvalidFlag},
      {140, nullptr, {}, false, kInvalidFlag},
      {141, nullptr, {}, false, kInvalidFlag},
      {142, kSlotPropagation, {kCallArg}, false, nullptr},
      {143, nullptr, {}, false, kInvalidFlag},
      {144, nullptr, {}, false, kInvalidFlag},
      // The flag is truncated toward zero.
      {104.9, "mdlOutputs", {0}, false, nullptr},
      {-100.5, nullptr, {}, false, kInvalidFlag},
  };
}

TEST_P(HostCallTest, EachFlagRunsItsMethodOrReportsItsMessage) {
  for (const FlagCase& row : everyFlag(block())) {
    SCOPED_TRACE(testing::Message() << "flag " << row.flag);
    probe::reset();
    // Each row gets a fresh host, because an errorStatus left by one row would be taken for the
    // report of the next.
    FilledHost fixture(block());
    expectOutcome(row, fixture, hostCall(gateway(), fixture.get(), row.flag));
  }
}

// A block that has only mdlInitializeSizes.  Its missing methods end in
// their flag's report, whatever the host stored in the slots, instead of a
// call through a null entry.
void methodlessSizes(SimStruct* S) { probe::record({"mdlInitializeSizes", S, {}}); }

// The description needs a function that makes replies, but the test below checks only calls and
// reports, so a plain double matrix is enough.
mxArray* methodlessReply(std::size_t rows, std::size_t columns,
                         mxComplexity kind) {
  return mxCreateDoubleMatrix(rows, columns, kind);
}

constexpr frame::BlockDeclaration kMethodlessDeclaration =
    frame::reportingOnly(frame::ReportStyle::StoreOnly);

// The method list is filled by position: the sizes method first, then nine null entries, as many
// as the test below has rows. CallOwnMethod is chosen although that method is null, so that flag
// 103 meets a missing method and not a block that declines the call.
const frame::BlockDescription kMethodless = {
    "probe_methodless_sf", &kMethodlessDeclaration,
    frame::VarHitHandling::CallOwnMethod, methodlessReply,
    {methodlessSizes, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr}};

// A gateway has the fixed MEX signature with no room for a description, so this wrapper binds
// kMethodless to the frame's general gateway.
void methodlessGateway(int nlhs, mxArray* plhs[], int nrhs,
                       const mxArray* prhs[]) {
  frame::gateway(kMethodless, nlhs, plhs, nrhs, prhs);
}

// FilledHost still puts an entry in every slot. If the frame fell back on the host's entry for a
// missing own method, the log would hold a "slot " name and the row would fail.
TEST(MissingOwnMethod, ReportsUnexpectedCallAndCallsNothing) {
  const FlagCase rows[] = {
      {101, nullptr, {}, false, "Unexpected call to mdlInitializeSampleTimes"},
      {102, nullptr, {}, false, "Unexpected call to mdlInitializeConditions"},
      {103, nullptr, {}, false, kVarHit},
      {104, nullptr, {}, false, "Unexpected call to mdlOutputs"},
      {105, nullptr, {}, false, "Unexpected call to mdlUpdate"},
      {106, nullptr, {}, false, "Unexpected call to mdlDerivatives"},
      {107, nullptr, {}, false, "Unexpected call to mdlTerminate"},
      {108, nullptr, {}, false, "Unexpected call to mdlZeroCrossings"},
      {117, nullptr, {}, false, "Unexpected call to mdlStart"},
  };
  for (const FlagCase& row : rows) {
    SCOPED_TRACE(testing::Message() << "flag " << row.flag);
    probe::reset();
    FilledHost fixture(kMethodless);
    expectOutcome(row, fixture,
                  hostCall(methodlessGateway, fixture.get(), row.flag));
  }
}

// Emptying the slot that a row tests makes the row report, and nothing is
// called.
struct EmptySlotCase {
  int flag;
  // The lambdas in the table capture nothing, which is what lets them convert to this plain
  // function pointer.
  void (*emptySlot)(SimStruct* S);
  // This goes to FilledHost, so it also decides whether the width slots are filled with width or
  // dimension entries before one of them is emptied.
  std::uint32_t flagsWord;
  const char* message;
};

// For flags 102, 105, 106 and 117 the slot works as a gate. While it is filled the block's own
// method runs, not the entry in it, yet emptying it stops that method and gives the report. For
// the other rows the slot holds the very entry that would be called.
const EmptySlotCase kEmptySlots[] = {
    {102, [](SimStruct* S) { S->methods.mdlInitializeConditions = nullptr; },
     0, "Unexpected call to mdlInitializeConditions"},
    {105, [](SimStruct* S) { S->methods.mdlUpdate = nullptr; }, 0,
     "Unexpected call to mdlUpdate"},
    {106, [](SimStruct* S) { S->methods.mdlDerivatives = nullptr; }, 0,
     "Unexpected call to mdlDerivatives"},
    {111, [](SimStruct* S) { S->methods.mdlSetWorkWidths = nullptr; }, 0,
     "Unexpected call to mdlSetWorkWidths"},
    {112, [](SimStruct* S) { S->methods.mdlCheckParameters = nullptr; }, 0,
     "Unexpected call to mdlCheckParameters"},
    {113, [](SimStruct* S) { S->methods.mdlSetInputPortDataType = nullptr; },
     0, "Unexpected call to mdlSetInputPortDataType"},
    {114, [](SimStruct* S) { S->methods.mdlSetOutputPortDataType = nullptr; },
     0, "Unexpected call to mdlSetOutputPortDataType"},
    {115,
     [](SimStruct* S) { S->methods.mdlSetInputPortWidth.width = nullptr; }, 0,
     "Unexpected call to mdlSetInputPortWidth"},
    {116,
     [](SimStruct* S) { S->methods.mdlSetOutputPortWidth.width = nullptr; },
     0, "Unexpected call to mdlSetOutputPortWidth"},
    {117, [](SimStruct* S) { S->methods.mdlStart = nullptr; }, 0,
     "Unexpected call to mdlStart"},
    {120,
     [](SimStruct* S) { S->methods.mdlSetInputPortComplexSignal = nullptr; },
     0, "Unexpected call to mdlSetInputPortComplexSignal"},
    {121,
     [](SimStruct* S) { S->methods.mdlSetOutputPortComplexSignal = nullptr; },
     0, "Unexpected call to mdlSetOutputPortComplexSignal"},
    {122, [](SimStruct* S) { S->methods.mdlSetInputPortSampleTime = nullptr; },
     0, "Unexpected call to mdlSetInputPortSampleTime"},
    {123,
     [](SimStruct* S) { S->methods.mdlSetOutputPortSampleTime = nullptr; }, 0,
     "Unexpected call to mdlSetOutputPortSampleTime"},
    {126,
     [](SimStruct* S) {
       // The row needs bit 0 set. With the bit clear, flag 126 gives the same message even when
       // the slot is filled, as everyFlag shows, and the row would pass without testing the empty
       // slot.
       S->methods.mdlSetInputPortWidth.dimensionInfo = nullptr;
     },
     sizes::kFlagPortDimensionCalls,
     "Unexpected call to mdlSetInputPortDimensionInfo"},
    {127,
     [](SimStruct* S) {
       // As for flag 126, bit 0 has to be set so that the report can come only from the emptied
       // slot.
       S->methods.mdlSetOutputPortWidth.dimensionInfo = nullptr;
     },
     sizes::kFlagPortDimensionCalls,
     "Unexpected call to mdlSetOutputPortDimensionInfo"},
    {128,
     [](SimStruct* S) { S->extraMethods->mdlSetInputPortFrameData = nullptr; },
     0, "Unexpected call to mdlSetInputPortFrameData"},
    {131,
     [](SimStruct* S) {
       // Here the record of further slots stays and only one entry in it is null. The rows at the
       // end of the table remove the whole record, so both null tests are covered for each of
       // these flags.
       S->extraMethods->mdlSetDefaultPortDimensionInfo = nullptr;
     },
     0, "Unexpected call to mdlSetDefaultPortDimensionInfo"},
    {132,
     [](SimStruct* S) { S->extraMethods->mdlSetDefaultPortDataTypes = nullptr; },
     0, "Unexpected call to mdlSetDefaultPortDataTypes"},
    {133,
     [](SimStruct* S) {
       S->extraMethods->mdlSetDefaultPortComplexSignals = nullptr;
     },
     0, "Unexpected call to mdlSetDefaultPortComplexSignals"},
    {142,
     [](SimStruct* S) {
       S->extraMethods->mdlInitializePropagationPass = nullptr;
     },
     0, "Unexpected call to mdlInitializePropagationPass"},
    // A structure without the record of further slots has none of them.
    {128, [](SimStruct* S) { S->extraMethods = nullptr; }, 0,
     "Unexpected call to mdlSetInputPortFrameData"},
    {131, [](SimStruct* S) { S->extraMethods = nullptr; }, 0,
     "Unexpected call to mdlSetDefaultPortDimensionInfo"},
    {132, [](SimStruct* S) { S->extraMethods = nullptr; }, 0,
     "Unexpected call to mdlSetDefaultPortDataTypes"},
    {133, [](SimStruct* S) { S->extraMethods = nullptr; }, 0,
     "Unexpected call to mdlSetDefaultPortComplexSignals"},
    {142, [](SimStruct* S) { S->extraMethods = nullptr; }, 0,
     "Unexpected call to mdlInitializePropagationPass"},
};

TEST_P(HostCallTest, EmptySlotReportsItsRowAndCallsNothing) {
  for (const EmptySlotCase& row : kEmptySlots) {
    SCOPED_TRACE(testing::Message() << "flag " << row.flag);
    probe::reset();
    FilledHost fixture(block(), row.flagsWord);
    // The slot is emptied only after the fixture is complete. The constructor fills every slot,
    // and it would dereference the null pointer if the record of further slots were already gone.
    row.emptySlot(fixture.get());
    expectOutcome({static_cast<double>(row.flag), nullptr, {}, false,
                   row.message},
                  fixture, hostCall(gateway(), fixture.get(), row.flag));
  }
}

// Bit 0 of sizes entry 31 decides whether the shared width slots serve the
// width calls (bit clear) or the dimension-info calls (bit set); the other
// bits of the word play no part.
TEST_P(HostCallTest, Bit0OfEntry31ChoosesWidthOrDimensionCalls) {
  struct Case {
    std::uint32_t flagsWord;
    FlagCase row;
  };
  // The two words are complements: 0xFFFFFFFE has every bit but bit 0, and 0x00000001 has bit 0
  // alone. Each of the four flags appears under both words, with a call under one and a report
  // under the other, so a frame that looked at any other bit would fail. The dimension calls get
  // callArg and the host's record, but not the call value.
  const Case cases[] = {
      {0xFFFFFFFE, {115, kSlotInputWidth, {kCallArg, kCallValue}, false,
                    nullptr}},
      {0xFFFFFFFE, {116, kSlotOutputWidth, {kCallArg, kCallValue}, false,
                    nullptr}},
      {0xFFFFFFFE, {126, nullptr, {}, false,
                    "Unexpected call to mdlSetInputPortDimensionInfo"}},
      {0xFFFFFFFE, {127, nullptr, {}, false,
                    "Unexpected call to mdlSetOutputPortDimensionInfo"}},
      {0x00000001, {115, nullptr, {}, false,
                    "Unexpected call to mdlSetInputPortWidth"}},
      {0x00000001, {116, nullptr, {}, false,
                    "Unexpected call to mdlSetOutputPortWidth"}},
      {0x00000001, {126, kSlotInputDims, {kCallArg}, true, nullptr}},
      {0x00000001, {127, kSlotOutputDims, {kCallArg}, true, nullptr}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flag " << c.row.flag << " entry 31 0x"
                                    << std::hex << c.flagsWord);
    probe::reset();
    // The same word fills the slots and steers the frame, so the shared slot is never empty here.
    // The refused calls are thus refused because of the bit and not because of a null entry.
    FilledHost fixture(block(), c.flagsWord);
    expectOutcome(c.row, fixture,
                  hostCall(gateway(), fixture.get(), c.row.flag));
  }
}

// The outputs method gets -2 when callArg is -2 and 0 for anything else;
// the update method always gets 0.
TEST_P(HostCallTest, TaskArgumentComesFromCallArg) {
  struct Case {
    int flag;
    int callArg;
    const char* method;
    double task;
  };
  // The values -1 and INT_MIN show that -2 is matched exactly and that other negative values do
  // not pass through. The row {105, -2} shows that the exception belongs to the outputs method
  // alone.
  const Case cases[] = {
      {104, -2, "mdlOutputs", -2}, {104, -1, "mdlOutputs", 0},
      {104, 0, "mdlOutputs", 0},   {104, 3, "mdlOutputs", 0},
      {104, INT_MIN, "mdlOutputs", 0}, {105, -2, "mdlUpdate", 0},
      {105, 3, "mdlUpdate", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "flag " << c.flag << " callArg " << c.callArg);
    probe::reset();
    FilledHost fixture(block());
    // This replaces the callArg of 3 that the FilledHost constructor stored, so it has to come
    // after the fixture is built.
    setSizeEntry(fixture.get(), sizes::kCallArg, c.callArg);
    expectOutcome({static_cast<double>(c.flag), c.method, {c.task}, false,
                   nullptr},
                  fixture, hostCall(gateway(), fixture.get(), c.flag));
  }
}

// Any negative left-hand count makes a host call.
TEST_P(HostCallTest, EveryNegativeLeftHandCountIsAHostCall) {
  // INT_MIN is included because it has no positive counterpart in an int, and -2 because a test
  // for -1 alone would miss it.
  for (int nlhs : {-1, -2, INT_MIN}) {
    SCOPED_TRACE(testing::Message() << "nlhs " << nlhs);
    probe::reset();
    FilledHost fixture(block());
    // Flag 107 is valid and reports nothing, so the logged mdlTerminate call is the proof that the
    // count was taken as a host call.
    const auto flag = mexlayer::scalar(107);
    expectOutcome({107, "mdlTerminate", {}, false, nullptr}, fixture,
                  hostCall(gateway(), fixture.get(), flag.get(), 4, nlhs));
  }
}

// The flag is the first double of the fourth right-hand argument; a flag
// argument that has no such double, or none that fits an int, is an
// invalid flag, and so is a call with fewer than four right-hand arguments.
TEST_P(HostCallTest, FlagArgumentWithoutAUsableFirstDoubleIsInvalid) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    mexlayer::ArrayPtr flag;
    int nrhs;
    const char* method;
  };
  // Many of the rejected arguments would give 101, a valid flag, if they were read carelessly: the
  // character "e" has code 101, and 2^32 + 101 becomes 101 when cut to 32 bits. Such a mistake
  // would show as a call to mdlInitializeSampleTimes. The range has to be tested before the
  // conversion, because converting a double that does not fit an int is undefined in C++.
  Case cases[] = {
      {"three right-hand arguments", mexlayer::scalar(101), 3, nullptr},
      {"no right-hand argument", mexlayer::scalar(101), 0, nullptr},
      {"int8 101", testing_support::int8Matrix(1, 1, {101}), 4, nullptr},
      {"text", testing_support::charArray("e"), 4, nullptr},
      {"empty", mexlayer::realMatrix(0, 0), 4, nullptr},
      {"1-by-0", mexlayer::realMatrix(1, 0), 4, nullptr},
      {"NaN", mexlayer::scalar(nan), 4, nullptr},
      {"+Inf", mexlayer::scalar(inf), 4, nullptr},
      {"-Inf", mexlayer::scalar(-inf), 4, nullptr},
      {"2^31 + 101", mexlayer::scalar(2147483648.0 + 101), 4, nullptr},
      {"2^32 + 101", mexlayer::scalar(4294967296.0 + 101), 4, nullptr},
      {"-2^32 + 101", mexlayer::scalar(-4294967296.0 + 101), 4, nullptr},
      // Nothing but the first double is looked at.
      {"[101 7]", mexlayer::realMatrix(1, 2, {101, 7}), 4,
       "mdlInitializeSampleTimes"},
      {"complex 101", testing_support::complexMatrix(1, 1, {101}), 4,
       "mdlInitializeSampleTimes"},
      {"101 and five arguments", mexlayer::scalar(101), 5,
       "mdlInitializeSampleTimes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    probe::reset();
    FilledHost fixture(block());
    // The count comes from the case, so in the first two rows a valid flag 101 exists but lies
    // beyond the arguments that the gateway is told of.
    const auto outcome = hostCall(gateway(), fixture.get(), c.flag.get(),
                                  c.nrhs);
    expectOutcome({101, c.method, {}, false,
                   c.method == nullptr ? kInvalidFlag : nullptr},
                  fixture, outcome);
  }
}

// Without a structure there is nowhere to report: the call does nothing.
TEST_P(HostCallTest, WithoutAStructureNothingHappens) {
  // Flag 101 would run a method and 109 would report an invalid flag, so both ways of using the
  // structure are tried without one.
  for (int flag : {101, 109}) {
    SCOPED_TRACE(testing::Message() << "flag " << flag);
    const auto flagArray = mexlayer::scalar(flag);
    std::vector<const mxArray*> prhs(4, emptyArray());
    prhs[3] = flagArray.get();
    // The structure travels in element 1 of the left-hand array. It can be absent in two ways,
    // both tried below: no array at all, or an array whose element 1 is null.
    mxArray* lhs[2] = {nullptr, nullptr};
    probe::reset();
    auto outcome = mexlayer::callGateway(gateway(), -1, nullptr, 4,
                                         prhs.data());
    EXPECT_FALSE(outcome.raised) << outcome.message;
    outcome = mexlayer::callGateway(gateway(), -1, lhs, 4, prhs.data());
    EXPECT_FALSE(outcome.raised) << outcome.message;
    EXPECT_EQ(lhs[0], nullptr);
    // The log was reset before the first of the two calls, so this one check covers both of them.
    EXPECT_TRUE(probe::callLog().empty());
  }
}

// Element 0 of the left-hand array is neither read nor written.
TEST_P(HostCallTest, LeftHandElementZeroIsLeftAlone) {
  for (int flag : {101, 109}) {
    SCOPED_TRACE(testing::Message() << "flag " << flag);
    FilledHost fixture(block());
    int notAnArray = 0;
    // The sentinel points to a plain int and serves only for its address. The test never
    // dereferences it, and a gateway that treated it as an array would read memory that holds
    // none.
    auto* const sentinel = reinterpret_cast<mxArray*>(&notAnArray);
    // The host passes its structure in place of an array, so the pointer is cast here and has to
    // be in element 1.
    mxArray* plhs[2] = {sentinel, reinterpret_cast<mxArray*>(fixture.get())};
    const auto flagArray = mexlayer::scalar(flag);
    std::vector<const mxArray*> prhs(4, emptyArray());
    prhs[3] = flagArray.get();
    const auto outcome =
        mexlayer::callGateway(gateway(), -1, plhs, 4, prhs.data());
    EXPECT_FALSE(outcome.raised) << outcome.message;
    EXPECT_EQ(plhs[0], sentinel);
  }
}

// Each test of the suite runs once for either probe. The printed form of the parameter becomes
// part of the test name, so it has to differ between the two and may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(BothProbes, HostCallTest,
                         ::testing::Values(kClearing, kStoring),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace frame_tests
