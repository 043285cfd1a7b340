// The stand-alone structure of a command-line size query, the reclaiming of
// its memory, its two port-count services, and the port-width
// registrations.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "tests/frame/gateway_calls.h"
#include "tests/frame/probe_block.h"
#include "tests/support/arrays.h"

namespace frame_tests {
namespace {

class StandaloneTest : public ::testing::TestWithParam<ProbeUnderTest> {
 protected:
  void SetUp() override { probe::reset(); }
  void TearDown() override { probe::reset(); }
  const frame::BlockDescription& block() const { return *GetParam().block; }
  MexGateway gateway() const { return GetParam().gateway; }
};

// What mdlInitializeSizes finds in a fresh stand-alone structure: it is its
// own root, simMode is 1, both names designate the block's constant name,
// the dialog parameters are the caller's arrays themselves, only the two
// port-count services are present (with the structure as context), sizes
// entry 19 holds the marker, and everything else is zero.
TEST_P(StandaloneTest, FreshStructureHoldsExactlyWhatTheQueryGives) {
  const auto p1 = mexlayer::scalar(1);
  const auto p2 = mexlayer::realMatrix(2, 2);
  const auto p3 = testing_support::charArray("three");
  const std::vector<std::vector<const mxArray*>> parameterLists = {
      {}, {p1.get()}, {p1.get(), p2.get(), p3.get()}};
  for (const auto& parameters : parameterLists) {
    SCOPED_TRACE(testing::Message() << parameters.size() << " parameters");
    bool inspected = false;
    probe::initializeSizesAction = [&](SimStruct* S) {
      inspected = true;
      ASSERT_NE(S->mdlInfo, nullptr);
      SimStruct expected;
      std::memset(&expected, 0, sizeof expected);
      expected.modelName = block().sfunctionName;
      expected.path = block().sfunctionName;
      expected.root = S;
      expected.sizes[sizes::kVersionMarker] = sizes::kVersion;
      expected.inputPortCountService = frame::standaloneInputPortCount;
      expected.inputPortCountContext = S;
      expected.outputPortCountService = frame::standaloneOutputPortCount;
      expected.outputPortCountContext = S;
      expected.givenParamCount = static_cast<int>(parameters.size());
      expected.givenParams = S->givenParams;
      expected.mdlInfo = S->mdlInfo;
      EXPECT_EQ(std::memcmp(&expected, S, sizeof expected), 0);
      EXPECT_EQ(S->modelName, block().sfunctionName);
      EXPECT_EQ(S->givenParamCount, static_cast<int>(parameters.size()));

      RunTimeInfo expectedInfo;
      std::memset(&expectedInfo, 0, sizeof expectedInfo);
      expectedInfo.simMode = kSimModeSizesOnly;
      EXPECT_EQ(std::memcmp(&expectedInfo, S->mdlInfo, sizeof expectedInfo),
                0);
      EXPECT_EQ(S->mdlInfo->simMode, 1);

      if (parameters.empty()) {
        EXPECT_EQ(S->givenParams, nullptr);
      } else {
        ASSERT_NE(S->givenParams, nullptr);
        for (std::size_t i = 0; i < parameters.size(); ++i)
          EXPECT_EQ(S->givenParams[i], parameters[i]) << "parameter " << i;
      }
    };
    const auto flag = mexlayer::scalar(0);
    const auto result =
        sizeQuery(gateway(), emptyArray(), flag.get(), parameters);
    EXPECT_FALSE(result.outcome.raised) << result.outcome.message;
    EXPECT_TRUE(inspected);
  }
}

// The frame's own services serve the block's declarations: ports appear
// zero-filled, and the registrations succeed without registering anything,
// so every width stays 0 and the block reaches its clean end.
TEST_P(StandaloneTest, BlockDeclaresItsPortsThroughTheFramesServices) {
  bool inspected = false;
  probe::initializeSizesAction = [&](SimStruct* S) {
    probe::declareProbeSizes(S);
    inspected = true;
    EXPECT_EQ(sizeEntry(S, sizes::kNumInputPorts), 1);
    EXPECT_EQ(sizeEntry(S, sizes::kNumOutputPorts), 2);
    EXPECT_EQ(S->sizes[sizes::kOptions], sizes::kBlockOptions);
    ASSERT_NE(S->inputPorts, nullptr);
    ASSERT_NE(S->outputPorts, nullptr);
    const InputPortRecord noInput{};
    EXPECT_EQ(std::memcmp(&S->inputPorts[0], &noInput, sizeof noInput), 0);
    const OutputPortRecord noOutput{};
    for (int port = 0; port < 2; ++port)
      EXPECT_EQ(std::memcmp(&S->outputPorts[port], &noOutput, sizeof noOutput),
                0)
          << "output port " << port;
  };
  const auto result = commandLineQuery(gateway());
  EXPECT_FALSE(result.outcome.raised) << result.outcome.message;
  EXPECT_TRUE(inspected);
}

// The structure and everything hung on it come from mxCalloc, and the
// layer reclaims all of it when the call ends, also when the call ends in
// an error raised after the structure was built.
TEST_P(StandaloneTest, CallocMemoryIsReclaimedWhenTheCallEnds) {
  struct Case {
    const char* name;
    int parameters;
    bool raiseInSizes;
  };
  const Case cases[] = {
      {"plain query", 0, false},
      {"with two parameters", 2, false},
      {"error raised in mdlInitializeSizes", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = mexlayer::liveCallocBlocks();
    std::size_t during = 0;
    probe::initializeSizesAction = [&](SimStruct* S) {
      probe::declareProbeSizes(S);
      during = mexlayer::liveCallocBlocks();
      if (c.raiseInSizes) mexErrMsgTxt("probe failure");
    };
    const std::vector<const mxArray*> parameters(
        static_cast<std::size_t>(c.parameters), emptyArray());
    const auto flag = mexlayer::scalar(0);
    const auto result =
        sizeQuery(gateway(), emptyArray(), flag.get(), parameters);
    EXPECT_EQ(result.outcome.raised, c.raiseInSizes);
    if (c.raiseInSizes) {
      EXPECT_EQ(result.outcome.message, "probe failure");
    }
    EXPECT_GT(during, before) << "the stand-alone structure is not mxCalloc'd";
    EXPECT_EQ(mexlayer::liveCallocBlocks(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(BothProbes, StandaloneTest,
                         ::testing::Values(kClearing, kStoring),
                         ::testing::PrintToStringParamName());

// The number of dialog parameters is the right-hand count less four, and
// none below five arguments.
TEST(StandaloneStructure, ParameterCountFollowsTheRightHandCount) {
  std::vector<const mxArray*> prhs(6, emptyArray());
  const std::pair<int, int> cases[] = {{0, 0}, {3, 0}, {4, 0}, {5, 1}, {6, 2}};
  for (const auto& [nrhs, parameters] : cases) {
    SCOPED_TRACE(testing::Message() << "nrhs " << nrhs);
    runInsideCall([&, nrhs = nrhs, parameters = parameters] {
      const SimStruct* S =
          frame::createStandaloneStructure(probe::kStoringProbe, nrhs,
                                           prhs.data());
      EXPECT_EQ(S->givenParamCount, parameters);
      EXPECT_EQ(S->givenParams == nullptr, parameters == 0);
    });
  }
}

// The stand-alone port-count services, on a structure whose other port
// kind and flags word carry values of their own that must stay.
struct PortCountCase {
  const char* name;
  bool input;
  int count;
  int result;
  bool stored;      // count in entry 3 or 2 and bit 1 of entry 31 set
  bool allocated;   // a new port array of `count` records
};

const PortCountCase kPortCountCases[] = {
    {"input 3", true, 3, 1, true, true},
    {"input 0", true, 0, 1, true, false},
    {"input -1", true, -1, 0, false, false},
    {"output 3", false, 3, 1, true, true},
    {"output 0", false, 0, 1, true, false},
    {"output -1", false, -1, 0, false, false},
};

TEST(StandalonePortCount, StoresTheCountAndAllocatesTheRecords) {
  constexpr std::uint32_t kFlagsBefore = 0x00010101;  // bit 1 clear
  constexpr std::int32_t kCountBefore = 5;
  for (const PortCountCase& c : kPortCountCases) {
    SCOPED_TRACE(c.name);
    InputPortRecord oldInputs[1] = {};
    OutputPortRecord oldOutputs[1] = {};
    SimStruct S{};
    S.sizes[sizes::kFlags] = kFlagsBefore;
    setSizeEntry(&S, sizes::kNumInputPorts, kCountBefore);
    setSizeEntry(&S, sizes::kNumOutputPorts, kCountBefore);
    S.inputPorts = oldInputs;
    S.outputPorts = oldOutputs;
    const int entry = c.input ? sizes::kNumInputPorts : sizes::kNumOutputPorts;
    const int otherEntry =
        c.input ? sizes::kNumOutputPorts : sizes::kNumInputPorts;

    runInsideCall([&] {
      const std::size_t before = mexlayer::liveCallocBlocks();
      const int result = c.input ? frame::standaloneInputPortCount(&S, c.count)
                                 : frame::standaloneOutputPortCount(&S, c.count);
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(sizeEntry(&S, entry), c.stored ? c.count : kCountBefore);
      EXPECT_EQ(S.sizes[sizes::kFlags],
                c.stored ? kFlagsBefore | sizes::kFlagPortCountStored
                         : kFlagsBefore);
      EXPECT_EQ(sizeEntry(&S, otherEntry), kCountBefore);
      EXPECT_EQ(mexlayer::liveCallocBlocks() - before, c.allocated ? 1u : 0u);

      const void* ports = c.input ? static_cast<const void*>(S.inputPorts)
                                  : static_cast<const void*>(S.outputPorts);
      const void* oldPorts = c.input ? static_cast<const void*>(oldInputs)
                                     : static_cast<const void*>(oldOutputs);
      const void* otherPorts =
          c.input ? static_cast<const void*>(S.outputPorts)
                  : static_cast<const void*>(S.inputPorts);
      const void* otherOldPorts =
          c.input ? static_cast<const void*>(oldOutputs)
                  : static_cast<const void*>(oldInputs);
      EXPECT_EQ(otherPorts, otherOldPorts);
      if (!c.allocated) {
        EXPECT_EQ(ports, oldPorts);
        return;
      }
      ASSERT_NE(ports, oldPorts);
      ASSERT_NE(ports, nullptr);
      const std::size_t bytes =
          static_cast<std::size_t>(c.count) *
          (c.input ? sizeof(InputPortRecord) : sizeof(OutputPortRecord));
      const std::vector<unsigned char> zeros(bytes, 0);
      EXPECT_EQ(std::memcmp(ports, zeros.data(), bytes), 0);
    });
  }
}

// Port-width registration: the record handed to the port-dimension service
// holds the width, numDims 1 and dims pointing at its own width; the
// registration returns exactly what the service returns.  Without the
// service of its port kind it returns 1 and calls nothing.
struct SeenRecord {
  bool called = false;
  const SimStruct* structure = nullptr;
  int port = 0;
  int width = 0;
  int numDims = 0;
  bool dimsAtOwnWidth = false;
  int dims0 = 0;
  int reserved = -1;
};

SeenRecord seenInput;
SeenRecord seenOutput;
int serviceResult = 1;

int keep(SeenRecord& seen, SimStruct* S, int port, DimensionRecord* record) {
  seen.called = true;
  seen.structure = S;
  seen.port = port;
  seen.width = record->width;
  seen.numDims = record->numDims;
  seen.dimsAtOwnWidth = record->dims == &record->width;
  seen.dims0 = record->dims != nullptr ? record->dims[0] : 0;
  seen.reserved = record->reserved;
  return serviceResult;
}
int keepInput(SimStruct* S, int port, DimensionRecord* record) {
  return keep(seenInput, S, port, record);
}
int keepOutput(SimStruct* S, int port, DimensionRecord* record) {
  return keep(seenOutput, S, port, record);
}

TEST(PortWidthRegistration, HandsTheServiceAOneDimensionalRecord) {
  struct Case {
    const char* name;
    bool input;
    bool withService;
    int serviceResult;
    int width;
    int expected;
  };
  const Case cases[] = {
      {"input, service accepts", true, true, 1, 2, 1},
      {"input, service refuses", true, true, 0, 2, 0},
      {"input, service returns 7", true, true, 7, 9, 7},
      {"input, service returns -1", true, true, -1, 0, -1},
      {"input, no input service", true, false, 0, 2, 1},
      {"output, service accepts", false, true, 1, 4, 1},
      {"output, service refuses", false, true, 0, 4, 0},
      {"output, service returns 7", false, true, 7, 1, 7},
      {"output, no output service", false, false, 0, 4, 1},
  };
  constexpr int kPort = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seenInput = {};
    seenOutput = {};
    serviceResult = c.serviceResult;
    RunTimeInfo info{};
    SimStruct S{};
    S.mdlInfo = &info;
    // The other kind's service is present; it must not be asked.
    info.inputPortDimsService = c.input && !c.withService ? nullptr : keepInput;
    info.outputPortDimsService =
        !c.input && !c.withService ? nullptr : keepOutput;
    const int result = c.input ? frame::registerInputPortWidth(&S, kPort, c.width)
                               : frame::registerOutputPortWidth(&S, kPort, c.width);
    EXPECT_EQ(result, c.expected);
    const SeenRecord& seen = c.input ? seenInput : seenOutput;
    const SeenRecord& other = c.input ? seenOutput : seenInput;
    EXPECT_FALSE(other.called);
    EXPECT_EQ(seen.called, c.withService);
    if (!c.withService) continue;
    EXPECT_EQ(seen.structure, &S);
    EXPECT_EQ(seen.port, kPort);
    EXPECT_EQ(seen.width, c.width);
    EXPECT_EQ(seen.numDims, 1);
    EXPECT_TRUE(seen.dimsAtOwnWidth);
    EXPECT_EQ(seen.dims0, c.width);
    EXPECT_EQ(seen.reserved, 0);
  }
}

}  // namespace
}  // namespace frame_tests
