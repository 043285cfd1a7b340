// What block A declares in mdlInitializeSizes, on a host instance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_a/model.h"
#include "host/block/instance.h"
#include "tests/support/service_log.h"

namespace {

using rigsim::HostInstance;

// Content the host left in entries and fields that the block may write, so
// that a test sees which of them the block wrote.
constexpr std::uint32_t kHostEntry = 0xA5A5u;
// All sixteen low bits are set, so any bit the block clears shows: clearing bits 0 and 1 must
// leave 0xFFFC.
constexpr std::uint32_t kHostModelFlags = 0xFFFFu;
constexpr int kHostDataType = 7;
// The low two bits are 10, the reverse of the 01 the block must leave, so the check needs both a
// set and a clear: 0xF6 becomes 0xF5.
constexpr std::uint32_t kHostOutputAttributes = 0xF6u;
// With all eight bits set, clearing bits 0 to 2 must leave 0xF8.
constexpr std::uint32_t kHostInputAttributes = 0xFFu;
constexpr int kHostFeedthrough = 5;

// Wraps the host's port-count service so that the port records it creates
// carry host content before the block describes them.
struct PortsWithHostContent {
  PortCountService service;
  void* context;
  SimStruct* S;

  // Static, so that it can stand in a plain service pointer; the wrapper object comes back through
  // the context argument. The host's service must run first, since the records filled here exist
  // only after it, and its result is passed on so that the block sees the real outcome.
  static int outputs(void* self, int count) {
    auto& w = *static_cast<PortsWithHostContent*>(self);
    const int stored = w.service(w.context, count);
    for (int p = 0; p < count; ++p) {
      w.S->outputPorts[p].attributes = kHostOutputAttributes;
      w.S->outputPorts[p].dataType = kHostDataType;
    }
    return stored;
  }
  static int inputs(void* self, int count) {
    auto& w = *static_cast<PortsWithHostContent*>(self);
    const int stored = w.service(w.context, count);
    for (int p = 0; p < count; ++p) {
      w.S->inputPorts[p].attributes = kHostInputAttributes;
      w.S->inputPorts[p].dataType = kHostDataType;
      w.S->inputPorts[p].directFeedthrough = kHostFeedthrough;
    }
    return stored;
  }
};

// A host instance as a host hands it to the size query, with the generic
// service switched on and its service calls logged.
class HostBeforeSizes {
 public:
  HostBeforeSizes() {
    SimStruct* S = host.get();
    for (int entry : {sizes::kNumDialogParams, sizes::kOptions,
                      sizes::kHostWord30})
      S->sizes[entry] = kHostEntry;
    host.info().modelFlags = kHostModelFlags;
    S->genericServiceSwitch = 1;
    // Each pair is saved before it is overwritten, or the wrapper would end up calling itself
    // without end. The log is built before this body runs, so the saved services are those S holds
    // once the log has taken the host.
    outputs = {S->outputPortCountService, S->outputPortCountContext, S};
    inputs = {S->inputPortCountService, S->inputPortCountContext, S};
    S->outputPortCountService = &PortsWithHostContent::outputs;
    // S now points into this object, so the object must stay where it was built while the block
    // runs.
    S->outputPortCountContext = &outputs;
    S->inputPortCountService = &PortsWithHostContent::inputs;
    S->inputPortCountContext = &inputs;
  }

  HostInstance host{"Tarnwick_Rigs_sf"};
  testing_support::ServiceLog log{host};
  PortsWithHostContent outputs{}, inputs{};
};

// The calls of a complete run, in order: one port count, a width and a generic call for each of
// nine outputs, then four more, 1 + 18 + 4 = 23 in all.
std::vector<std::string> fullServiceSequence() {
  std::vector<std::string> calls = {"out 9"};
  for (int i = 0; i < 9; ++i) {
    calls.push_back("outdims " + std::to_string(i) + " 1");
    calls.push_back("generic 130 " + std::to_string(i));
  }
  for (const char* call : {"in 1", "indims 0 1", "generic 129 0", "dwork 4"})
    calls.push_back(call);
  return calls;
}

TEST(BlockASizes, DeclaresStatesPortsSampleTimesWorkVectorsAndOptions) {
  HostBeforeSizes h;
  SimStruct* S = h.host.get();
  block_a::kBlock.methods.mdlInitializeSizes(S);

  EXPECT_EQ(h.log.calls(), fullServiceSequence());
  EXPECT_EQ(sizeEntry(S, sizes::kNumContStates), 7);
  EXPECT_EQ(sizeEntry(S, sizes::kNumOutputPorts), 9);
  EXPECT_EQ(sizeEntry(S, sizes::kNumInputPorts), 1);
  EXPECT_EQ(sizeEntry(S, sizes::kNumSampleTimes), 2);
  EXPECT_EQ(sizeEntry(S, sizes::kNumDialogParams), 0);
  EXPECT_EQ(sizeEntry(S, sizes::kNumNonsampledZCs), 6);
  // 2304 is 2048 + 256, bits 11 and 8, and must replace the seeded 0xA5A5 whole; merging the two
  // would give 0xADA5.
  EXPECT_EQ(S->sizes[sizes::kOptions], 2304u);
  EXPECT_EQ(sizeEntry(S, sizes::kHostWord30), 1);
  for (int entry = sizes::kChecksum0; entry < sizes::kChecksum0 + 4; ++entry)
    EXPECT_EQ(S->sizes[entry], 0u) << "checksum entry " << entry;
  // Bits 0 and 1 of the block's own model flags are cleared, no other.
  EXPECT_EQ(h.host.info().modelFlags, kHostModelFlags & ~3u);

  // The two low attribute bits become 01; the host's other bits stay.
  for (int p = 0; p < 9; ++p) {
    const OutputPortRecord& port = S->outputPorts[p];
    SCOPED_TRACE("output " + std::to_string(p));
    EXPECT_EQ(port.width, 1);
    EXPECT_EQ(port.dataType, kDataTypeDouble);
    EXPECT_EQ(port.attributes, (kHostOutputAttributes & ~3u) | 1u);
    EXPECT_EQ(port.sampleTime, 0.0);
    EXPECT_EQ(port.offsetTime, 0.0);
  }
  // Bits 0 to 2 are cleared; the outputs never read the input, and the
  // feedthrough flag stays as the host set it.
  const InputPortRecord& in = S->inputPorts[0];
  EXPECT_EQ(in.width, 1);
  EXPECT_EQ(in.dataType, kDataTypeDouble);
  EXPECT_EQ(in.attributes, kHostInputAttributes & ~7u);
  EXPECT_EQ(in.directFeedthrough, kHostFeedthrough);
  EXPECT_EQ(in.sampleTime, 0.0);
  EXPECT_EQ(in.offsetTime, 0.0);

  const char* names[] = {"DWORK0", "DWORK1", "DWORK2", "DWORK3"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(S->dWork[i].name, names[i]);
    EXPECT_EQ(S->dWork[i].width, 1);
    EXPECT_EQ(S->dWork[i].dataType, kDWorkTypeInt32);
  }
}

// In sizes-only mode the ports must keep the 7 that the wrapper stored as data type. The service
// switch is turned off after the fixture turned it on, so the same run also shows that the block
// obeys it.
TEST(BlockASizes, SizesOnlyModeKeepsPortDataTypesAndNoSwitchMeansNoGenericCalls) {
  HostBeforeSizes h;
  SimStruct* S = h.host.get();
  h.host.info().simMode = kSimModeSizesOnly;
  S->genericServiceSwitch = 0;
  block_a::kBlock.methods.mdlInitializeSizes(S);

  for (int p = 0; p < 9; ++p)
    EXPECT_EQ(S->outputPorts[p].dataType, kHostDataType) << "output " << p;
  EXPECT_EQ(S->inputPorts[0].dataType, kHostDataType);
  // A backward search from position 0 can match only at the start, so this tests for a prefix.
  for (const std::string& call : h.log.calls())
    EXPECT_EQ(call.rfind("generic", 0), std::string::npos) << call;
  EXPECT_EQ(S->sizes[sizes::kOptions], 2304u);
}

// Where mdlInitializeSizes stops, and what it has declared by then.
struct StopCase {
  const char* name;
  // Runs after the fixture is built, so it can replace the wrappers or make the log refuse a call.
  void (*arrange)(HostBeforeSizes& h);
  const char* lastServiceCall;  // null: no service of the host was called
  int outputPortsDescribed;
  bool inputDescribed;
  bool word30Set;
  bool workVectorsDescribed;
  bool dialogCountSet;
  bool optionsSet;
};

// Reports failure without creating records. It takes the place of the logged service, so the log
// ends at the call before it.
int failingPortCount(void*, int) { return 0; }

// The rows follow the order in which the block declares things, so going down the table an
// expected flag only turns from false to true. The last two rows stop after the dialog count but
// before the options.
const StopCase kStopCases[] = {
    {"output port count fails",
     [](HostBeforeSizes& h) {
       h.host.get()->outputPortCountService = &failingPortCount;
     },
     nullptr, 0, false, false, false, false, false},
    {"output port count service missing",
     [](HostBeforeSizes& h) { h.host.get()->outputPortCountService = nullptr; },
     nullptr, 0, false, false, false, false, false},
    {"first width registration fails",
     [](HostBeforeSizes& h) {
       // A refused call is still logged, hence "outdims 0 1" as the last call although no output
       // gets described.
       h.log.refuse({rigsim::Service::InputPortDims,
                     rigsim::Service::OutputPortDims});
     },
     "outdims 0 1", 0, false, false, false, false, false},
    {"input port count fails",
     [](HostBeforeSizes& h) {
       h.host.get()->inputPortCountService = &failingPortCount;
     },
     "generic 130 8", 9, false, false, false, false, false},
    {"DWork count fails",
     [](HostBeforeSizes& h) { h.log.refuse({rigsim::Service::DWorkCount}); },
     "dwork 4", 9, true, true, false, false, false},
    {"DWork count service missing",
     [](HostBeforeSizes& h) { h.host.get()->dWorkCountService = nullptr; },
     "generic 129 0", 9, true, true, false, false, false},
    {"one dialog parameter given",
     [](HostBeforeSizes& h) { h.host.get()->givenParamCount = 1; }, "dwork 4",
     9, true, true, true, true, false},
    {"an error already pending",
     [](HostBeforeSizes& h) { h.host.get()->errorStatus = "earlier error"; },
     "dwork 4", 9, true, true, true, true, false},
};

TEST(BlockASizes, StopsAtAFailedServiceKeepingWhatWasDeclared) {
  for (const StopCase& c : kStopCases) {
    SCOPED_TRACE(c.name);
    HostBeforeSizes h;
    c.arrange(h);
    SimStruct* S = h.host.get();
    block_a::kBlock.methods.mdlInitializeSizes(S);

    // The counts before the first service are always declared.
    EXPECT_EQ(sizeEntry(S, sizes::kNumContStates), 7);
    EXPECT_EQ(sizeEntry(S, sizes::kNumSampleTimes), 2);
    EXPECT_EQ(sizeEntry(S, sizes::kNumNonsampledZCs), 6);
    // Calling back() on an empty vector is undefined, so an unexpectedly empty log gets its own
    // failure.
    if (c.lastServiceCall == nullptr)
      EXPECT_TRUE(h.log.calls().empty());
    else if (!h.log.calls().empty())
      EXPECT_EQ(h.log.calls().back(), c.lastServiceCall);
    else
      ADD_FAILURE() << "no service was called";

    // With no port array the loop does not run. Otherwise the data type marks progress: seeded as
    // 7, it becomes double only once the block describes the port. When the first width is
    // refused, all nine records exist and must still hold 7.
    for (int p = 0; S->outputPorts != nullptr && p < 9; ++p)
      EXPECT_EQ(S->outputPorts[p].dataType == kDataTypeDouble,
                p < c.outputPortsDescribed)
          << "output " << p;
    EXPECT_EQ(S->inputPorts != nullptr &&
                  S->inputPorts[0].dataType == kDataTypeDouble,
              c.inputDescribed);
    EXPECT_EQ(S->sizes[sizes::kHostWord30], c.word30Set ? 1u : kHostEntry);
    EXPECT_EQ(S->dWork != nullptr && S->dWork[0].name != nullptr,
              c.workVectorsDescribed);
    // An entry not reached still holds 0xA5A5, which tells it from a declared 0.
    EXPECT_EQ(S->sizes[sizes::kNumDialogParams],
              c.dialogCountSet ? 0u : kHostEntry);
    EXPECT_EQ(S->sizes[sizes::kOptions], c.optionsSet ? 2304u : kHostEntry);
  }
}

}  // namespace
