// Block B's declarations and lifecycle: the size declaration and its early
// exits, sample times, start with its failures, initial conditions and
// terminate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "block_b/model.h"
#include "block_b/parameters.h"
#include "block_b/wiring.h"
#include "frame/frame.h"
#include "host/block/instance.h"
#include "tests/block_b/block_instance.h"
#include "tests/support/service_log.h"

namespace block_b_tests {
namespace {

using rigsim::HostInstance;
using rigsim::Service;

// ---------------------------------------------------------------------------
// Sizes

// The host's port-count services, wrapped so that each new port record
// starts with every attribute bit set: the block's bit changes then show.
PortCountService hostInputCount = nullptr;
// Each wrapper has its own saved pointer because the two host services are replaced and forwarded
// to separately.
PortCountService hostOutputCount = nullptr;

// The host's own service runs first and its result is handed back unchanged. Record 0 is touched
// only when the service reported success for at least one port, so a refused or empty declaration
// leaves the port array alone.
int inputCountWithAttributesSet(void* context, int count) {
  const int result = hostInputCount(context, count);
  if (result != 0 && count > 0)
    static_cast<SimStruct*>(context)->inputPorts[0].attributes = ~0u;
  return result;
}

// Same scheme as the input side. Filling happens inside the count call, so the bits are set before
// the block goes on to edit the attributes of the port it has just declared.
int outputCountWithAttributesSet(void* context, int count) {
  const int result = hostOutputCount(context, count);
  if (result != 0 && count > 0)
    static_cast<SimStruct*>(context)->outputPorts[0].attributes = ~0u;
  return result;
}

// Call this once per instance and before mdlInitializeSizes. The current services are saved before
// being replaced; a second call on the same structure would save the wrappers themselves, and each
// would then call itself without end.
void setAllAttributesOnNewPorts(SimStruct* S) {
  hostInputCount = S->inputPortCountService;
  hostOutputCount = S->outputPortCountService;
  S->inputPortCountService = &inputCountWithAttributesSet;
  S->outputPortCountService = &outputCountWithAttributesSet;
}

// A count service reports failure by returning 0. Since this function takes the place of the
// logged service, a failed count leaves no entry in the log.
int failingPortCount(void*, int) { return 0; }

// A value in entry 7 that the block would overwrite with 0.
constexpr std::uint32_t kUntouched = 0xdeadu;

// The log is attached before the wrappers go in, so the count calls still reach it through them.
TEST(BlockBSizes, DeclaresStatesPortsModesAndOptions) {
  HostInstance host(block_b::kSfunctionName);
  testing_support::ServiceLog log(host);
  SimStruct* S = host.get();
  setAllAttributesOnNewPorts(S);
  block_b::kBlock.methods.mdlInitializeSizes(S);

  // The order is part of the expectation: the output port is declared completely before the input
  // port, and the work vectors come last. Every list in kEarlyExits is a leading part of this one.
  EXPECT_EQ(log.calls(),
            (std::vector<std::string>{"out 1", "outdims 0 9", "in 1",
                                      "indims 0 1", "dwork 27"}));
  EXPECT_EQ(sizeEntry(S, sizes::kNumContStates), 51);
  EXPECT_EQ(sizeEntry(S, sizes::kNumSampleTimes), 2);
  EXPECT_EQ(sizeEntry(S, sizes::kNumDialogParams), 0);
  EXPECT_EQ(sizeEntry(S, sizes::kNumNonsampledZCs), 30);
  EXPECT_EQ(sizeEntry(S, sizes::kHostWord30), 1);
  EXPECT_EQ(S->sizes[sizes::kOptions], 0x900u);
  // The checksum belongs to mdlStart, which BlockBStart checks; declaring the sizes must leave
  // these entries at zero.
  for (int e = sizes::kChecksum0; e < sizes::kChecksum0 + 4; ++e)
    EXPECT_EQ(S->sizes[e], 0u) << "checksum entry " << e;

  const OutputPortRecord& out = S->outputPorts[0];
  EXPECT_EQ(out.width, 9);
  EXPECT_EQ(out.dataType, 0);
  // Only bit 1 may change. Because the wrapper had set all bits, a plain assignment to the word
  // would fail here just as a wrong bit would.
  EXPECT_EQ(out.attributes, ~0u & ~2u);
  const InputPortRecord& in = S->inputPorts[0];
  EXPECT_EQ(in.width, 1);
  EXPECT_EQ(in.dataType, 0);
  EXPECT_EQ(in.directFeedthrough, 1);
  // The input port has its three lowest bits cleared, and the rest must survive.
  EXPECT_EQ(in.attributes, ~0u & ~7u);

  for (int n = 0; n < 27; ++n) {
    EXPECT_EQ(S->dWork[n].width, 1);
    EXPECT_EQ(S->dWork[n].dataType, 10);
    EXPECT_STREQ(S->dWork[n].name, ("DWORK" + std::to_string(n)).c_str());
  }
}

// A host instance with its service calls logged.
struct LoggedHost {
  // The host has to stay declared before the log: members are initialised in declaration order,
  // and the log is built from the host.
  HostInstance host{block_b::kSfunctionName};
  testing_support::ServiceLog log{host};
};

// Where mdlInitializeSizes stops, and what it has declared by then.
struct EarlyExit {
  const char* name;
  // Runs on a logged instance just before mdlInitializeSizes and plants the one condition that
  // ends the declaration early.
  std::function<void(LoggedHost&)> prepare;
  std::vector<std::string> serviceCalls;
  // Becomes true once the input port has been declared, so it is false for the first four cases
  // and true from the work-vector failures onwards.
  bool hostWord30Set;
  bool modeVectorsDescribed;  // DWork records and entry 7
  const char* message;        // errorStatus afterwards
};

// Makes a failing case print its name rather than the raw bytes of the structure.
std::ostream& operator<<(std::ostream& out, const EarlyExit& c) {
  return out << c.name;
}

// The test compares errorStatus as a pointer, so the prepared error and the expected one must be
// this same constant.
constexpr const char* kEarlierError = "an earlier error of the model";

// Two kinds of failure look different in the log. A service that is replaced or null leaves no
// entry, while a refused one is logged first: "dwork 27" appears when the count is refused but is
// absent when the service is null.
const EarlyExit kEarlyExits[] = {
    {"OutputPortCountFails",
     [](LoggedHost& h) {
       h.host.get()->outputPortCountService = &failingPortCount;
     },
     {}, false, false, nullptr},
    {"NoOutputPortCountService",
     [](LoggedHost& h) { h.host.get()->outputPortCountService = nullptr; },
     {}, false, false, nullptr},
    {"OutputPortWidthFails",
     [](LoggedHost& h) {
       // Both width services refuse, yet the block must stop at the output width; the expected log
       // therefore ends before "in 1".
       h.log.refuse({Service::InputPortDims, Service::OutputPortDims});
     },
     {"out 1", "outdims 0 9"}, false, false, nullptr},
    {"InputPortCountFails",
     [](LoggedHost& h) {
       h.host.get()->inputPortCountService = &failingPortCount;
     },
     {"out 1", "outdims 0 9"}, false, false, nullptr},
    {"DWorkCountFails",
     [](LoggedHost& h) { h.log.refuse({Service::DWorkCount}); },
     {"out 1", "outdims 0 9", "in 1", "indims 0 1", "dwork 27"}, true, false,
     nullptr},
    {"NoDWorkCountService",
     [](LoggedHost& h) { h.host.get()->dWorkCountService = nullptr; },
     {"out 1", "outdims 0 9", "in 1", "indims 0 1"}, true, false, nullptr},
    {"DialogParameterGiven",
     [](LoggedHost& h) { h.host.get()->givenParamCount = 1; },
     {"out 1", "outdims 0 9", "in 1", "indims 0 1", "dwork 27"}, true, true,
     nullptr},
    {"ErrorAlreadyPending",
     [](LoggedHost& h) { h.host.get()->errorStatus = kEarlierError; },
     {"out 1", "outdims 0 9", "in 1", "indims 0 1", "dwork 27"}, true, true,
     kEarlierError},
};

class BlockBSizesEarlyExit : public ::testing::TestWithParam<EarlyExit> {};

// The counts of states, sample times and zero crossings are expected in every case, even when the
// very first service fails, so the block has to write them before it declares a port.
TEST_P(BlockBSizesEarlyExit, StopsSilentlyWithoutTheOptionsWord) {
  const EarlyExit& c = GetParam();
  LoggedHost h;
  SimStruct* S = h.host.get();
  S->sizes[sizes::kNumDialogParams] = kUntouched;
  c.prepare(h);
  block_b::kBlock.methods.mdlInitializeSizes(S);

  EXPECT_EQ(h.log.calls(), c.serviceCalls);
  EXPECT_EQ(sizeEntry(S, sizes::kNumContStates), 51);
  EXPECT_EQ(sizeEntry(S, sizes::kNumSampleTimes), 2);
  EXPECT_EQ(sizeEntry(S, sizes::kNumNonsampledZCs), 30);
  EXPECT_EQ(sizeEntry(S, sizes::kHostWord30), c.hostWord30Set ? 1 : 0);
  // Entry 7 tells how far the block came: still 0xdead if it stopped before describing the work
  // vectors, 0 if it got past them.
  EXPECT_EQ(S->sizes[sizes::kNumDialogParams],
            c.modeVectorsDescribed ? 0u : kUntouched);
  // The names are read only where the records were described. Index 26 is the last of the 27, so
  // its name shows that the loop ran to its end.
  if (c.modeVectorsDescribed) {
    EXPECT_STREQ(S->dWork[26].name, "DWORK26");
  }
  // The options word is the mark of a complete declaration: 0x900 in the full run, 0 after every
  // early exit.
  EXPECT_EQ(S->sizes[sizes::kOptions], 0u);
  EXPECT_EQ(S->errorStatus, c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockBSizesEarlyExit,
                         ::testing::ValuesIn(kEarlyExits),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

TEST(BlockBSampleTimes, ContinuousAndFixedInMinorSteps) {
  HostInstance host(block_b::kSfunctionName);
  block_b::kBlock.methods.mdlInitializeSizes(host.get());
  // The time arrays are sized from what mdlInitializeSizes declared, so the allocation has to
  // follow it and precede the sample times.
  host.allocateDeclared();
  // These two entries are expected to become 0.0. Starting them at 9.0 proves that the block
  // writes them instead of relying on zeroed memory.
  host.get()->sampleTimes[1] = host.get()->offsetTimes[0] = 9.0;
  block_b::kBlock.methods.mdlInitializeSampleTimes(host.get());
  EXPECT_EQ(host.get()->sampleTimes[0], 0.0);
  EXPECT_EQ(host.get()->sampleTimes[1], 0.0);
  EXPECT_EQ(host.get()->offsetTimes[0], 0.0);
  EXPECT_EQ(host.get()->offsetTimes[1], 1.0);
}

// ---------------------------------------------------------------------------
// Start and terminate, on a heap that counts and can fail one allocation.

struct CountingHeap {
  static inline int allocations = 0;  // attempts
  // Attempts are numbered from 1, because the counter is raised before the comparison; 0 can
  // therefore never match.
  static inline int failAt = 0;       // attempt that fails; 0: none
  // Blocks handed out and not yet released. A failed attempt does not count, so 0 after terminate
  // means that nothing leaked.
  static inline int live = 0;

  static void* allocate(std::size_t bytes) {
    if (++allocations == failAt) return nullptr;
    ++live;
    // Filled, so that the zero fill of the block shows.
    void* block = std::malloc(bytes);
    std::memset(block, 0xa5, bytes);
    return block;
  }
  // Shares the attempt counter with allocate, so failAt = 2 hits the second request whichever of
  // the two functions receives it.
  static void* allocateZeroed(std::size_t count, std::size_t size) {
    if (++allocations == failAt) return nullptr;
    ++live;
    return std::calloc(count, size);
  }
  // A null pointer may be released, as with free, and must not lower the live count.
  static void release(void* block) {
    if (block != nullptr) --live;
    std::free(block);
  }
};

class BlockBStart : public ::testing::Test {
 protected:
  // The counters are static and outlive a test, so they are reset here. The sizes come before
  // allocateDeclared, which needs the declared counts, and both come before any mdlStart.
  void SetUp() override {
    CountingHeap::allocations = CountingHeap::failAt = CountingHeap::live = 0;
    block_b::heap = {&CountingHeap::allocate, &CountingHeap::allocateZeroed,
                     &CountingHeap::release};
    block_b::kBlock.methods.mdlInitializeSizes(S());
    host.allocateDeclared();
  }
  // block_b::heap is global; without this, later tests would go on using the counting heap.
  void TearDown() override { block_b::heap = frame::kCHeap; }

  SimStruct* S() { return host.get(); }
  // Null until mdlStart has hung its data on the structure, and null again after mdlTerminate.
  block_b::BlockData* data() {
    return static_cast<block_b::BlockData*>(S()->userData);
  }
  bool checksumWritten() {
    for (int i = 0; i < 4; ++i)
      if (S()->sizes[sizes::kChecksum0 + i] != block_b::kModelChecksum[i])
        return false;
    return true;
  }

  HostInstance host{block_b::kSfunctionName};
};

TEST_F(BlockBStart, AllocatesZeroedSignalsAndShadowAndWritesTheChecksum) {
  block_b::kBlock.methods.mdlStart(S());
  ASSERT_EQ(host.errorStatus(), nullptr);
  ASSERT_NE(data(), nullptr);
  EXPECT_EQ(data()->params, block_b::parameterRecord());
  for (int k = 0; k < block_b::kSignalCount; ++k)
    EXPECT_EQ(data()->signals[k], 0.0) << "B[" << k << "]";
  for (int slot = 0; slot < block_b::kHeldSignCount; ++slot)
    EXPECT_EQ(data()->discShadow[slot], 0.0) << "slot " << slot;
  EXPECT_TRUE(checksumWritten());
  // The three are the block data, the signals and the shadow. The parameters are not among them:
  // params points at the shared record, as the pointer comparison above shows.
  EXPECT_EQ(CountingHeap::live, 3);

  block_b::kBlock.methods.mdlTerminate(S());
  EXPECT_EQ(S()->userData, nullptr);
  EXPECT_EQ(CountingHeap::live, 0);
  // A second terminate finds userData null and must release nothing; a double release would take
  // the live count below zero.
  block_b::kBlock.methods.mdlTerminate(S());
  EXPECT_EQ(CountingHeap::live, 0);
}

TEST_F(BlockBStart, RefusesAFixedStepSolverBeforeAnyAllocation) {
  host.setVariableStepSolver(false);
  block_b::kBlock.methods.mdlStart(S());
  EXPECT_STREQ(host.errorStatus(), block_b::message::kFixedStepSolver);
  EXPECT_EQ(S()->userData, nullptr);
  // This counts attempts rather than live blocks, so memory taken and given back before the
  // refusal would show as well.
  EXPECT_EQ(CountingHeap::allocations, 0);
  EXPECT_FALSE(checksumWritten());
  block_b::kBlock.methods.mdlTerminate(S());
  EXPECT_EQ(CountingHeap::live, 0);
}

// What is hung on the structure after allocation n failed.
struct AllocationFailure {
  int failAt;
  // The three flags say which pointers are set after the failure; blockData stands for userData
  // itself.
  bool blockData;
  bool signals;
  bool params;
};

std::ostream& operator<<(std::ostream& out, const AllocationFailure& c) {
  return out << "allocation " << c.failAt << " fails";
}

// Takes WithParamInterface rather than TestWithParam, since BlockBStart already brings the
// ::testing::Test base and a second one would be ambiguous.
class BlockBStartAllocationFailure
    : public BlockBStart,
      public ::testing::WithParamInterface<AllocationFailure> {};

TEST_P(BlockBStartAllocationFailure, KeepsWhatWasMadeForTerminate) {
  const AllocationFailure& c = GetParam();
  CountingHeap::failAt = c.failAt;
  block_b::kBlock.methods.mdlStart(S());

  EXPECT_STREQ(host.errorStatus(),
               "memory allocation error in RTW generated S-Function");
  EXPECT_FALSE(checksumWritten());
  // An ASSERT, because the checks that follow dereference data().
  ASSERT_EQ(data() != nullptr, c.blockData);
  if (c.blockData) {
    EXPECT_EQ(data()->signals != nullptr, c.signals);
    EXPECT_EQ(data()->params != nullptr, c.params);
    // The shadow is the last of the three allocations, so it is missing whichever one fails.
    EXPECT_EQ(data()->discShadow, nullptr);
  }
  // Terminate has to cope with each half-built state: no block data at all, block data without
  // signals, or everything but the shadow.
  block_b::kBlock.methods.mdlTerminate(S());
  EXPECT_EQ(S()->userData, nullptr);
  EXPECT_EQ(CountingHeap::live, 0);
}

// When allocation 3 fails, params is already set although the shadow is not, so the record is hung
// on the structure between the second and third allocations.
INSTANTIATE_TEST_SUITE_P(EachAllocation, BlockBStartAllocationFailure,
                         ::testing::Values(AllocationFailure{1, false, false, false},
                                           AllocationFailure{2, true, false, false},
                                           AllocationFailure{3, true, true, true}),
                         [](const auto& caseInfo) {
                           return "Allocation" +
                                  std::to_string(caseInfo.param.failAt);
                         });

TEST(BlockBVariableHit, ReportsThatThereIsNoVariableSampleTime) {
  HostInstance host(block_b::kSfunctionName);
  // With all bits set beforehand, any flag that the method cleared would show in the last check.
  host.info().modelFlags = ~0u;
  block_b::kBlock.methods.mdlGetTimeOfNextVarHit(host.get());
  EXPECT_STREQ(host.errorStatus(), frame::messages::kVariableSampleTime);
  EXPECT_EQ(host.info().modelFlags, ~0u);
}

// ---------------------------------------------------------------------------
// Initial conditions and start presets

// x[i] loads from P[kInitialEntry[i]].
constexpr int kInitialEntry[block_b::kStateCount] = {
    0,   1,   3,   6,   9,   11,  17,  24,  27,  29,  32,  34,  37,
    39,  42,  44,  47,  49,  52,  57,  60,  63,  66,  69,  72,  75,
    78,  81,  84,  93,  96,  98,  101, 103, 106, 109, 112, 114, 117,
    120, 124, 127, 130, 133, 136, 139, 142, 145, 148, 151, 155};

// A record in which every entry differs from every other.
Record distinctRecord() {
  // Entry k holds 1000 + k, so a wrong load names its source: 1007 where 1006 was expected means
  // that entry 7 was read instead of entry 6.
  Record record{};
  for (std::size_t k = 0; k < record.size(); ++k)
    record[k] = 1000.0 + static_cast<double>(k);
  return record;
}

TEST(BlockBInitialConditions, LoadTheBuiltInInitialState) {
  // No initial conditions are requested here, so the instance must come with them already loaded.
  BlockInstance block;
  const int downstreamNodes[] = {3, 8, 9, 12, 13, 16, 17, 19, 21, 23, 25, 27};
  const int upstreamNodes[] = {30, 31, 34, 36, 37, 39, 40, 42, 44, 46, 48};
  // One head, 12 downstream nodes and 11 upstream nodes are filled in below; the remaining 27 of
  // the 51 states must start at exactly zero.
  std::vector<double> expected(block_b::kStateCount, 0.0);
  expected[0] = 413.0;
  for (int i : downstreamNodes) expected[static_cast<std::size_t>(i)] = 0.941560456569828;
  for (int i : upstreamNodes) expected[static_cast<std::size_t>(i)] = 5.717978481193288;
  for (int i = 0; i < block_b::kStateCount; ++i)
    EXPECT_EQ(block.x(i), expected[static_cast<std::size_t>(i)]) << "x[" << i << "]";
}

TEST(BlockBInitialConditions, ReloadEveryStateFromItsEntryAndNothingElse) {
  BlockInstance block;
  const Record record = distinctRecord();
  block.useRecord(record);
  // The record has no negative entry, so a state that was skipped would still read -1.0.
  for (int i = 0; i < block_b::kStateCount; ++i) block.x(i) = -1.0;
  // The mode and the signal get values that a reset would destroy; both must survive the reload.
  block.dwork(1) = 3;
  block.B(40) = 0.5;
  block.initialConditions();
  for (int i = 0; i < block_b::kStateCount; ++i)
    EXPECT_EQ(block.x(i), record[static_cast<std::size_t>(kInitialEntry[i])])
        << "x[" << i << "]";
  EXPECT_EQ(block.dwork(1), 3);
  EXPECT_EQ(block.B(40), 0.5);
}

// Each preset copy starts as the initial value of the flow that the outputs
// copy into it, and the 24 presets are exactly the flow copies.
TEST(BlockBStartPresets, CarryTheInitialValuesOfTheCopiedFlows) {
  BlockInstance block;
  const Record record = distinctRecord();
  block.useRecord(record);
  block.initialConditions();
  block.outputs(StepKind::MajorWithHit);
  std::vector<int> presetSignals;
  for (const block_b::StartPreset& preset : block_b::kStartPresets) {
    // The flow's state was loaded from the record and then copied into this signal, so equality
    // proves that the preset names the same entry as the state. Distinct entries keep a swapped
    // pair from passing.
    EXPECT_EQ(block.B(preset.signal), record[static_cast<std::size_t>(preset.entry)])
        << "B[" << preset.signal << "]";
    presetSignals.push_back(preset.signal);
  }
  // Sorting frees the check from the order of the preset table, while a missing, extra or repeated
  // signal still fails it.
  std::sort(presetSignals.begin(), presetSignals.end());
  EXPECT_EQ(presetSignals,
            (std::vector<int>{0,  1,  8,  11, 13, 16, 18, 21, 28, 32, 36, 40,
                              44, 55, 58, 60, 64, 67, 74, 78, 82, 86, 90, 95}));
}

}  // namespace
}  // namespace block_b_tests
