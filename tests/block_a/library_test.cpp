// Tarnwick_Rigs_sf.mex as a host sees it: loaded by file name, called only
// through its exported gateway.
#include "tests/support/loaded_library.h"
#include <gtest/gtest.h>

#include <string>

#include "host/block/instance.h"
#include "mex/platform.h"
#include "tests/support/gateway_calls.h"

// This program offers the reply call under its older name, as a process
// with an older matrix library does; the library must bind it.  (The test
// program exports its symbols, so this definition wins over the layer's.)
// A Windows library binds it at import from libmx.dll instead, which no
// program can take over; its import table test shows that binding.
#if !defined(_WIN32)
namespace {
int olderNameCalls = 0;
}
extern "C" mxArray* mxCreateDoubleMatrix_700(size_t rows, size_t columns,
                                             mxComplexity kind) {
  ++olderNameCalls;
  return mxCreateDoubleMatrix(rows, columns, kind);
}
#endif

namespace {

using mexlayer::ArrayPtr;
using rigsim::HostInstance;


class BlockALibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    handle = testing_support::openLibrary(BLOCK_A_LIBRARY);
    ASSERT_NE(handle, nullptr) << testing_support::libraryError();
    gateway = reinterpret_cast<MexGateway>(
        testing_support::librarySymbol(handle, "_mexFunction"));
  }
  static void TearDownTestSuite() {
    if (handle != nullptr) testing_support::closeLibrary(handle);
    handle = nullptr;
  }

  void SetUp() override { ASSERT_NE(gateway, nullptr); }

  // A size query from the command line: Tarnwick_Rigs_sf([], [], [], 0, ...).
  mexlayer::GatewayOutcome commandLineQuery(int extraArguments,
                                            mxArray** reply) {
    const ArrayPtr flag = mexlayer::scalar(0.0);
    const ArrayPtr extra = mexlayer::scalar(1.0);
    const std::vector<const mxArray*> parameters(
        static_cast<std::size_t>(extraArguments), extra.get());
    auto result = testing_support::sizeQuery(
        gateway, testing_support::emptyArray(), flag.get(), parameters);
    *reply = result.reply.release();
    return result.outcome;
  }

  // A size query on a host structure handed in as [address; marker].
  mexlayer::GatewayOutcome hostQuery(SimStruct* S, ArrayPtr* reply) {
    auto result = testing_support::hostQuery(gateway, S);
    *reply = std::move(result.reply);
    return result.outcome;
  }

  // A host call with `flag`: the structure travels in left-hand element 1.
  void hostCall(SimStruct* S, double flag) {
    const auto outcome = testing_support::hostCall(gateway, S, flag);
    ASSERT_FALSE(outcome.raised) << outcome.message;
  }

  static void* handle;
  static MexGateway gateway;
};

void* BlockALibrary::handle = nullptr;
MexGateway BlockALibrary::gateway = nullptr;

// The values of the reply are the trace's to check (tests/trace), bit for
// bit; this test sees that the library answers through the reply call the
// process offers under its older name.
TEST_F(BlockALibrary, CommandLineQueryRepliesThroughTheOlderCall) {
  for (int extra : {0, 2}) {
    SCOPED_TRACE(std::to_string(extra) + " extra arguments");
#if !defined(_WIN32)
    olderNameCalls = 0;
#endif
    mxArray* reply = nullptr;
    const auto outcome = commandLineQuery(extra, &reply);
    ArrayPtr owned(reply);
    ASSERT_FALSE(outcome.raised) << outcome.message;
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(mxGetM(reply), 38u);
    EXPECT_EQ(mxGetN(reply), 1u);
    EXPECT_FALSE(mxIsComplex(reply));
#if !defined(_WIN32)
    EXPECT_EQ(olderNameCalls, 1);
#endif
    EXPECT_EQ(mexlayer::liveCallocBlocks(), 0u);
  }
}

TEST_F(BlockALibrary, HostStructureOfAnotherNameIsRefused) {
  HostInstance host("Tarnwick_Rigs");
  ArrayPtr reply;
  const auto outcome = hostQuery(host.get(), &reply);
  EXPECT_TRUE(outcome.raised);
  EXPECT_EQ(outcome.message,
            "S-function name mismatch. Name in source is \"#define "
            "S_FUNCTION_NAME Tarnwick_Rigs_sf\", whereas name of the "
            "S-function MEX file is \"Tarnwick_Rigs\". The source needs to be "
            "updated");
  EXPECT_EQ(host.get()->methods.mdlStart, nullptr);
}

// One run of the host protocol through the gateway: the library's own
// methods answer every flag.
TEST_F(BlockALibrary, RunsTheHostProtocolFromStartToTerminate) {
  HostInstance host("Tarnwick_Rigs_sf");
  SimStruct* S = host.get();
  ArrayPtr reply;
  ASSERT_FALSE(hostQuery(S, &reply).raised);
  host.allocateDeclared();
  host.input() = 0.5;

  for (double flag : {101.0, 117.0, 102.0}) hostCall(S, flag);
  ASSERT_EQ(S->errorStatus, nullptr);
  EXPECT_EQ(S->offsetTimes[1], 1.0);
  EXPECT_NE(S->userData, nullptr);
  EXPECT_NE(S->zcBytes, nullptr);
  EXPECT_NE(S->sizes[sizes::kChecksum0], 0u);
  EXPECT_EQ(host.states()[3], 2327.920156310037);

  host.setStep(true, true);
  for (double flag : {104.0, 105.0, 106.0, 108.0}) hostCall(S, flag);
  EXPECT_EQ(S->errorStatus, nullptr);
  EXPECT_EQ(host.output(0)[0], 413.0);
  EXPECT_EQ(host.output(3)[0], 3825900.0);
  EXPECT_EQ(host.dworkElement<std::int32_t>(1), 2);  // leaving the lower limit
  EXPECT_EQ(host.info().solverNeedsReset, 1);
  EXPECT_EQ(host.derivatives()[6], 0.5);
  EXPECT_EQ(host.zeroCrossings()[1], -1.0);

  hostCall(S, 107.0);
  EXPECT_EQ(S->userData, nullptr);
  EXPECT_EQ(S->errorStatus, nullptr);
}

// Failures of host calls are reported with bit 12 of the model flags
// cleared first, by the frame and by the block alike.
struct ReportedCall {
  double flag;
  bool fixedStep;
  const char* message;
};

const ReportedCall kReportedCalls[] = {
    {103.0, false,
     "To have a variable sample time, you must define "
     "MDL_GET_TIME_OF_NEXT_VAR_HIT and add a mdlGetTimeOfNextVarHit routine"},
    {117.0, true,
     "This Real-Time Workshop generated S-Function cannot be used in a "
     "simulation with a solver type of fixed-step because this S-Function "
     "was created from a model with solver type of variable-step solver and "
     "it has continuous time blocks. See the Solver page of the simulation "
     "parameters dialog."},
    {109.0, false, "Invalid flag encountered in simulink.c"},
    {111.0, false, "Unexpected call to mdlSetWorkWidths"},
};

TEST_F(BlockALibrary, ReportsClearBit12OfTheModelFlagsFirst) {
  for (const ReportedCall& c : kReportedCalls) {
    SCOPED_TRACE(c.message);
    HostInstance host("Tarnwick_Rigs_sf");
    SimStruct* S = host.get();
    ArrayPtr reply;
    ASSERT_FALSE(hostQuery(S, &reply).raised);
    host.allocateDeclared();
    host.setVariableStepSolver(!c.fixedStep);
    host.info().modelFlags = 0xFFFFFFFFu;

    hostCall(S, c.flag);
    EXPECT_STREQ(S->errorStatus, c.message);
    EXPECT_EQ(host.info().modelFlags, ~(1u << 12));
    EXPECT_EQ(S->userData, nullptr);
  }
}

}  // namespace
