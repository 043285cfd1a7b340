// The clearing probe built as a real block library and loaded by file
// name, so that the exported gateway and the library's own copy of the
// frame are exercised as a host meets them.  The library's log is out of
// reach here; what its methods do shows in the structure instead.
#include "tests/support/loaded_library.h"
#include <gtest/gtest.h>

#include <utility>

#include "host/block/instance.h"
#include "tests/frame/gateway_calls.h"
#include "tests/support/service_log.h"

namespace frame_tests {
namespace {

// Must equal the sfunctionName of the clearing probe: a structure with another name is refused in
// the size query.
constexpr const char* kLibraryName = "probe_clearing_sf";

// Loads the library anew for each test. A failed ASSERT in SetUp skips the test body but TearDown
// still runs, so the handle is checked for null there.
class LoadedLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = testing_support::openLibrary(PROBE_LIBRARY);
    ASSERT_NE(handle_, nullptr) << testing_support::libraryError();
    gateway_ = reinterpret_cast<MexGateway>(
        testing_support::librarySymbol(handle_, "_mexFunction"));
    ASSERT_NE(gateway_, nullptr) << "no _mexFunction in " << PROBE_LIBRARY;
  }
  void TearDown() override {
    if (handle_ != nullptr) testing_support::closeLibrary(handle_);
  }
  void* handle_ = nullptr;
  MexGateway gateway_ = nullptr;
};

TEST_F(LoadedLibraryTest, ExportsOnlyItsOwnGatewayName) {
  EXPECT_EQ(testing_support::librarySymbol(handle_, "mexFunction"), nullptr);
}

TEST_F(LoadedLibraryTest, CommandLineQueryRepliesTheDeclaredSizes) {
  const auto result = commandLineQuery(gateway_, 0);
  ASSERT_FALSE(result.outcome.raised) << result.outcome.message;
  ASSERT_NE(result.reply, nullptr);
  // A fatal check, because the vector below is built from raw pointers and could read past the end
  // of a shorter reply.
  ASSERT_EQ(mxGetM(result.reply.get()), 38u);
  const double* rows = mxGetPr(result.reply.get());
  const std::vector<double> expected = probeCommandLineSizes();
  EXPECT_EQ(std::vector<double>(rows, rows + sizes::kCount), expected);
}

TEST_F(LoadedLibraryTest, RaisesSizeQueryErrorsWithItsLabel) {
  const auto flag = mexlayer::scalar(101);
  auto result = sizeQuery(gateway_, emptyArray(), flag.get());
  EXPECT_TRUE(result.outcome.raised);
  EXPECT_EQ(result.outcome.message,
            "Invalid flag passed to MEX level2 S-function \"probe_clearing_sf\"");

  // The host's own name differs from the compiled one, so the query raises and the message quotes
  // both.
  rigsim::HostInstance host("other_sf");
  result = hostQuery(gateway_, host.get());
  EXPECT_TRUE(result.outcome.raised);
  EXPECT_EQ(result.outcome.message,
            "S-function name mismatch. Name in source is \"#define "
            "S_FUNCTION_NAME probe_clearing_sf\", whereas name of the "
            "S-function MEX file is \"other_sf\". The source needs to be "
            "updated");
}

// A host's whole round: the size query on its structure, then host calls.
TEST_F(LoadedLibraryTest, HostStructureIsServedThroughTheExportedGateway) {
  rigsim::HostInstance host(kLibraryName);
  testing_support::ServiceLog log(host);
  SimStruct* S = host.get();
  const auto query = hostQuery(gateway_, S);
  ASSERT_FALSE(query.outcome.raised) << query.outcome.message;
  // The count is declared before the widths of its ports, in the order of declareProbeSizes: one
  // input of width 2, then outputs of widths 1 and 4.
  EXPECT_EQ(log.calls(),
            (std::vector<std::string>{"in 1", "indims 0 2", "out 2",
                                      "outdims 0 1", "outdims 1 4"}));
  EXPECT_EQ(S->inputPorts[0].width, 2);
  EXPECT_EQ(S->outputPorts[1].width, 4);
  EXPECT_NE(S->methods.mdlOutputs, nullptr);
  EXPECT_EQ(mxGetPr(query.reply.get())[sizes::kOptions], 2304 + 8192);
  host.allocateDeclared();

  for (const auto& [callArg, task] : {std::pair{-2, -2.0}, {3, 0.0}}) {
    SCOPED_TRACE(testing::Message() << "callArg " << callArg);
    // 99 is neither expected value, so it would survive only if mdlOutputs did not write. A call
    // argument of -2 arrives as task -2, while 3 arrives as 0.
    host.output(0)[0] = 99;
    setSizeEntry(S, sizes::kCallArg, callArg);
    EXPECT_FALSE(hostCall(gateway_, S, 104).raised);
    EXPECT_EQ(host.output(0)[0], task);
    EXPECT_EQ(host.errorStatus(), nullptr);
  }

  // With all bits set, the single cleared one shows: 0xFFFFFFFF without bit 12 (0x1000) is
  // 0xFFFFEFFF. The unknown flag is not raised but left in the error status.
  host.info().modelFlags = 0xFFFFFFFF;
  EXPECT_FALSE(hostCall(gateway_, S, 109).raised);
  EXPECT_STREQ(host.errorStatus(), "Invalid flag encountered in simulink.c");
  EXPECT_EQ(host.info().modelFlags, 0xFFFFEFFFu);

  // The status still holds the message of flag 109, so the changed text shows a fresh report, here
  // from mdlGetTimeOfNextVarHit, as the probe is set to CallOwnMethod.
  EXPECT_FALSE(hostCall(gateway_, S, 103).raised);
  EXPECT_STREQ(host.errorStatus(), frame::messages::kVariableSampleTime);
}

}  // namespace
}  // namespace frame_tests
