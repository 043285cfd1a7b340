// The library tamar_1998_rigblueprints_sf as a host loads it: a host
// structure of another name, its argument messages, and a simulation run
// driven by host calls.  The size reply itself, on the command line and on
// a host structure, is the trace's to check (tests/trace), bit for bit.
#include "tests/support/loaded_library.h"
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "block_b/model.h"
#include "frame/simstruct.h"
#include "host/block/instance.h"
#include "mex/platform.h"
#include "tests/support/arrays.h"
#include "tests/support/gateway_calls.h"

namespace block_b_tests {
namespace {

using mexlayer::ArrayPtr;
using rigsim::HostInstance;

const std::string kLabel =
    "MEX level2 S-function \"tamar_1998_rigblueprints_sf\"";

// Opens the library for each test and reaches the block only through its mexFunction entry point,
// as a host would. The helpers lead from raw size queries to host calls on an instance whose sizes
// are already declared.
class BlockBLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = testing_support::openLibrary(BLOCK_B_LIBRARY);
    ASSERT_NE(handle_, nullptr) << testing_support::libraryError();
    gateway_ = reinterpret_cast<MexGateway>(
        testing_support::librarySymbol(handle_, "mexFunction"));
    ASSERT_NE(gateway_, nullptr) << "no mexFunction in " << BLOCK_B_LIBRARY;
  }
  void TearDown() override {
    // TearDown runs even when SetUp failed, so the handle can still be null here.
    if (handle_ != nullptr) testing_support::closeLibrary(handle_);
  }

  using Reply = testing_support::SizeQueryResult;

  // A size query with the right-hand arguments `rhs`.
  Reply sizeQuery(std::vector<const mxArray*> rhs, int nlhs = 1) {
    return testing_support::sizeQuery(gateway_, nlhs, std::move(rhs));
  }
  Reply sizeQuery(const mxArray* second, const mxArray* flag) {
    return testing_support::sizeQuery(gateway_, second, flag);
  }

  mexlayer::GatewayOutcome hostCall(SimStruct* S, double flag) {
    return testing_support::hostCall(gateway_, S, flag);
  }

  static ArrayPtr addressOf(const SimStruct* S) {
    return testing_support::addressArgument(S);
  }

  // The host's size query, then the storage the block declared.
  void declareOnHost(HostInstance& host) {
    // The storage follows the counts that the query writes to the host, so the query must succeed
    // before anything is allocated.
    const Reply reply = testing_support::hostQuery(gateway_, host.get());
    ASSERT_FALSE(reply.outcome.raised) << reply.outcome.message;
    host.allocateDeclared();
  }

  const ArrayPtr empty_ = mexlayer::realMatrix(0, 0);
  void* handle_ = nullptr;
  MexGateway gateway_ = nullptr;
};

TEST_F(BlockBLibrary, HostQueryRefusesAStructureOfAnotherName) {
  HostInstance host("Tarnwick_Rigs_sf");
  const ArrayPtr address = addressOf(host.get());
  const ArrayPtr flag = mexlayer::scalar(0.0);
  const Reply reply = sizeQuery(address.get(), flag.get());
  ASSERT_TRUE(reply.outcome.raised);
  EXPECT_EQ(reply.outcome.message,
            "S-function name mismatch. Name in source is \"#define "
            "S_FUNCTION_NAME tamar_1998_rigblueprints_sf\", whereas name of "
            "the S-function MEX file is \"Tarnwick_Rigs_sf\". The source "
            "needs to be updated");
  // The refusal comes before the block registers its methods or declares a size, so the start
  // method is still null and the state count still 0.
  EXPECT_EQ(host.get()->methods.mdlStart, nullptr);
  EXPECT_EQ(sizeEntry(host.get(), sizes::kNumContStates), 0);
}

struct ArgumentCase {
  const char* name;
  int nlhs;
  int nrhs;
  // A factory rather than an array, so that each flag is made inside its test and not during
  // static initialisation.
  std::function<ArrayPtr()> flag;
  const char* message;  // with %s for the label
};

// GoogleTest prints a parameter with this operator; without it a failure would show the raw bytes
// of the struct.
std::ostream& operator<<(std::ostream& out, const ArgumentCase& c) {
  return out << c.name;
}

constexpr const char* kNotAnInteger =
    "The 4th right hand argument, FLAG, passed to %s must be an integer";

// The second row also fixes the order of the checks: with too few arguments and too many results,
// the arguments are reported. The flag 101 is an integer and passes that check, yet is refused
// here, where the second argument is empty; the run below sends it with a host structure and it is
// accepted.
const ArgumentCase kArgumentCases[] = {
    {"ThreeArguments", 1, 3, [] { return mexlayer::scalar(0.0); },
     "%s must be called with at least 4 right hand arguments"},
    {"ThreeArgumentsAndTwoResults", 2, 3, [] { return mexlayer::scalar(0.0); },
     "%s must be called with at least 4 right hand arguments"},
    {"TwoResults", 2, 4, [] { return mexlayer::scalar(0.0); },
     "%s called with too many left hand arguments"},
    {"FractionalFlag", 1, 4, [] { return mexlayer::scalar(0.5); }, kNotAnInteger},
    {"NaNFlag", 1, 4,
     [] { return mexlayer::scalar(std::numeric_limits<double>::quiet_NaN()); },
     kNotAnInteger},
    {"TwoElementFlag", 1, 4, [] { return mexlayer::realMatrix(1, 2); },
     kNotAnInteger},
    {"ComplexFlag", 1, 4, [] { return testing_support::complexMatrix(1, 1); },
     kNotAnInteger},
    {"TextFlag", 1, 4, [] { return testing_support::charArray("0"); },
     kNotAnInteger},
    {"Int8Flag", 1, 4, [] { return testing_support::int8Matrix(1, 1); },
     kNotAnInteger},
    {"HostFlag", 1, 4, [] { return mexlayer::scalar(101.0); },
     "Invalid flag passed to %s"},
};

class BlockBLibraryArguments
    : public BlockBLibrary,
      public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(BlockBLibraryArguments, RaiseTheirMessageWithTheBlockLabel) {
  const ArgumentCase& c = GetParam();
  const ArrayPtr flag = c.flag();
  std::vector<const mxArray*> rhs = {empty_.get(), empty_.get(), empty_.get(),
                                     flag.get()};
  // Cutting four arguments to three drops the flag, so those cases end at the count check.
  rhs.resize(static_cast<std::size_t>(c.nrhs));
  const Reply reply = sizeQuery(rhs, c.nlhs);
  ASSERT_TRUE(reply.outcome.raised);
  std::string expected = c.message;
  // Swaps the two characters of %s for the label; each message in the table holds exactly one.
  expected.replace(expected.find("%s"), 2, kLabel);
  EXPECT_EQ(reply.outcome.message, expected);
  EXPECT_EQ(reply.reply, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockBLibraryArguments,
                         ::testing::ValuesIn(kArgumentCases),
                         [](const auto& caseInfo) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, which is why the case names have no spaces.
                           return std::string(caseInfo.param.name);
                         });

// A short run through host calls alone: start at rest, open the valve at
// the commanded rate 0.5, and end.
TEST_F(BlockBLibrary, RunsThroughHostCalls) {
  HostInstance host(block_b::kSfunctionName);
  declareOnHost(host);
  SimStruct* S = host.get();
  // Each call builds on the one before, so the test stops at the first error. 117 is the start
  // call, the one that fails under a fixed-step solver in the last test.
  for (double flag : {101.0, 117.0, 102.0}) {
    ASSERT_FALSE(hostCall(S, flag).raised);
    ASSERT_EQ(host.errorStatus(), nullptr) << "flag " << flag;
  }
  EXPECT_EQ(S->offsetTimes[1], 1.0);
  EXPECT_EQ(host.states()[0], 413.0);
  EXPECT_EQ(S->sizes[sizes::kChecksum0], block_b::kModelChecksum[0]);

  host.input() = 0.5;
  host.setStep(true, true);
  hostCall(S, 104.0);
  hostCall(S, 105.0);
  hostCall(S, 106.0);
  hostCall(S, 108.0);
  EXPECT_EQ(host.errorStatus(), nullptr);
  EXPECT_EQ(host.output(0)[0], 413.0);
  EXPECT_EQ(host.dworkElement<std::int32_t>(1), 2);  // leaving the lower limit
  EXPECT_EQ(host.info().solverNeedsReset, 1);
  EXPECT_EQ(host.derivatives()[6], 0.5);
  EXPECT_EQ(host.disabled()[6], 0);
  EXPECT_EQ(host.zeroCrossings()[2], 0.0);
  // 0.5, 1.0 and their difference -0.5 are exact in binary, so an exact comparison is fit here.
  EXPECT_EQ(host.zeroCrossings()[4], 0.5 - 1.0);

  // 107 ends the run and must leave no user data behind.
  hostCall(S, 107.0);
  EXPECT_EQ(S->userData, nullptr);
  EXPECT_EQ(host.errorStatus(), nullptr);
}

TEST_F(BlockBLibrary, ReportsByStoringTheMessageOnly) {
  HostInstance host(block_b::kSfunctionName);
  declareOnHost(host);
  // All bits are set, so that any flag these calls cleared would show.
  host.info().modelFlags = ~0u;
  const struct {
    double flag;
    const char* message;
  } cases[] = {
      {103.0,
       "To have a variable sample time, you must define "
       "MDL_GET_TIME_OF_NEXT_VAR_HIT and add a mdlGetTimeOfNextVarHit routine"},
      {109.0, "Invalid flag encountered in simulink.c"},
      {111.0, "Unexpected call to mdlSetWorkWidths"},
  };
  for (const auto& c : cases) {
    // Without this, a message left by the previous case could be taken for this one's.
    host.get()->errorStatus = nullptr;
    hostCall(host.get(), c.flag);
    EXPECT_STREQ(host.errorStatus(), c.message) << "flag " << c.flag;
    EXPECT_EQ(host.info().modelFlags, ~0u) << "flag " << c.flag;
  }
}

TEST_F(BlockBLibrary, RefusesToStartUnderAFixedStepSolver) {
  HostInstance host(block_b::kSfunctionName);
  declareOnHost(host);
  // Changed after the size query and before the start, so the refusal must come from the start
  // call.
  host.setVariableStepSolver(false);
  hostCall(host.get(), 117.0);
  EXPECT_STREQ(host.errorStatus(), block_b::message::kFixedStepSolver);
  EXPECT_EQ(host.get()->userData, nullptr);
  // The end call must also cope with a block whose start was refused and whose user data is null.
  hostCall(host.get(), 107.0);
}

}  // namespace
}  // namespace block_b_tests
