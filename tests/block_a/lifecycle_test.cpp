// Sample times, start, initial conditions, terminate and the
// variable-sample-time answer of block A.
#include <gtest/gtest.h>

#include <cstring>

#include "block_a/model.h"
#include "block_a/parameters.h"
#include "frame/frame.h"
#include "tests/block_a/block_fixture.h"

namespace {

using block_a::BlockData;
using block_a_test::RecordingHeap;
// Before the start, and after it with the initial state loaded.
using BlockAStart = block_a_test::DeclaredBlock;
using BlockAStarted = block_a_test::StartedBlock;

// Leaves bit 12 clear, so a test can add that bit and see that it alone is removed.
constexpr std::uint32_t kOtherModelFlags = 0x0F0Fu;

BlockData* blockDataOf(SimStruct* S) {
  return static_cast<BlockData*>(S->userData);
}

std::uint32_t checksumWord(SimStruct* S, int i) {
  return S->sizes[sizes::kChecksum0 + i];
}

TEST_F(BlockAStart, SampleTimesAreContinuousWithOffsetsZeroAndOne) {
  EXPECT_EQ(S()->sampleTimes[0], 0.0);
  EXPECT_EQ(S()->offsetTimes[0], 0.0);
  EXPECT_EQ(S()->sampleTimes[1], 0.0);
  EXPECT_EQ(S()->offsetTimes[1], 1.0);
}

TEST_F(BlockAStart, StartAllocatesBlockDataThenTheByteBlockAndSetsChecksums) {
  // Installed after the fixture's constructor has declared the block, so the record holds the
  // requests of mdlStart alone.
  RecordingHeap heap;
  block_a::kBlock.methods.mdlStart(S());

  EXPECT_EQ(S()->root->errorStatus, nullptr);
  const auto& a = heap.allocations();
  // Fatal on a mismatch, because the checks below index entries 0 to 3.
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].bytes, sizeof(BlockData));
  EXPECT_EQ(a[1].bytes, 11 * sizeof(double));
  EXPECT_EQ(a[2].bytes, 3 * sizeof(double));
  EXPECT_TRUE(a[2].zeroed);
  EXPECT_EQ(a[3].bytes, 6u);

  BlockData* data = blockDataOf(S());
  ASSERT_EQ(static_cast<void*>(data), a[0].block);
  EXPECT_EQ(static_cast<void*>(data->signals), a[1].block);
  EXPECT_EQ(static_cast<void*>(data->discShadow), a[2].block);
  EXPECT_EQ(static_cast<void*>(S()->zcBytes), a[3].block);
  // The signals are checked by value, not by how they were requested, so start may clear them in
  // either way.
  for (int k = 0; k < 11; ++k) EXPECT_EQ(data->signals[k], 0.0) << "B" << k;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(data->discShadow[i], 0.0);
  // The record is shared, not copied.
  EXPECT_EQ(data->params, block_a::kParameters);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(checksumWord(S(), i), block_a::kModelChecksum[i]);

  // Terminate comes before the host's free, so that the byte block is the one allocation left to
  // compare.
  block_a::kBlock.methods.mdlTerminate(S());
  // Everything but the byte block, which the host frees.
  EXPECT_EQ(heap.unreleased(), std::vector<void*>{S()->zcBytes});
  // DeclaredBlock has no teardown of its own, so a test that starts the block must free the byte
  // block itself.
  heap.hostFrees(S());
}

TEST_F(BlockAStart, FixedStepSolverIsRefusedWithNothingAllocated) {
  RecordingHeap heap;
  host.setVariableStepSolver(false);
  // The flags go in as 0x1F0F and must come out as 0x0F0F: bit 12 cleared, the rest untouched.
  info().modelFlags = kOtherModelFlags | kModelFlagBit12;
  block_a::kBlock.methods.mdlStart(S());

  EXPECT_STREQ(S()->errorStatus, block_a::message::kFixedStepSolver);
  EXPECT_EQ(info().modelFlags, kOtherModelFlags);
  EXPECT_TRUE(heap.allocations().empty());
  EXPECT_EQ(S()->userData, nullptr);
  EXPECT_EQ(S()->zcBytes, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(checksumWord(S(), i), 0u);

  // After a refused start userData is null, and terminate has to accept that without releasing
  // anything.
  block_a::kBlock.methods.mdlTerminate(S());
  EXPECT_TRUE(heap.releases().empty());
  EXPECT_EQ(S()->userData, nullptr);
}

// What a start that fails at one allocation leaves on the structure.
struct AllocationFailure {
  int failing;  // 1 = the first allocation
  // Which pointers are set after the failure; the last three are compared only when the block data
  // exists.
  bool blockData, signals, params, discShadow;
};

// The parameter pointer needs no allocation, but it is set only once the signals exist: row 2
// lacks it, while row 3 has it although the shadow failed.
const AllocationFailure kAllocationFailures[] = {
    {1, false, false, false, false},
    {2, true, false, false, false},
    {3, true, true, true, false},
    {4, true, true, true, true},
};

TEST_F(BlockAStart, FailedAllocationLeavesWhatWasAllocatedForTerminate) {
  for (const AllocationFailure& f : kAllocationFailures) {
    SCOPED_TRACE("allocation " + std::to_string(f.failing) + " fails");
    RecordingHeap heap(f.failing);
    // All rows share one host instance, so the message of the previous row must be cleared or it
    // would satisfy the check below.
    S()->errorStatus = nullptr;
    info().modelFlags = kOtherModelFlags | kModelFlagBit12;
    block_a::kBlock.methods.mdlStart(S());

    EXPECT_STREQ(S()->errorStatus, block_a::message::kAllocation);
    EXPECT_EQ(info().modelFlags, kOtherModelFlags);
    // Start stops at the first failure: with failing = 2 the record holds one good block and one
    // null entry, and no third request.
    EXPECT_EQ(heap.allocations().size(), static_cast<std::size_t>(f.failing));
    EXPECT_EQ(S()->zcBytes, nullptr);
    // The checksums stay zero even when only the last allocation fails, so they mark a start that
    // completed.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(checksumWord(S(), i), 0u);
    BlockData* data = blockDataOf(S());
    ASSERT_EQ(data != nullptr, f.blockData);
    if (data != nullptr) {
      EXPECT_EQ(data->signals != nullptr, f.signals);
      EXPECT_EQ(data->params != nullptr, f.params);
      EXPECT_EQ(data->discShadow != nullptr, f.discShadow);
      // The pointer is tested in the loop condition because row 2 leaves block data without
      // signals.
      for (int k = 0; data->signals != nullptr && k < 11; ++k)
        EXPECT_EQ(data->signals[k], 0.0) << "B" << k;
    }

    block_a::kBlock.methods.mdlTerminate(S());
    // Unlike after a full start, nothing is left for the host, since no row obtains the byte
    // block. The next row relies on this clean end.
    EXPECT_TRUE(heap.unreleased().empty());
    EXPECT_EQ(S()->userData, nullptr);
  }
}

// The fixture has already loaded the states once. The test overwrites the mode, one signal and all
// seven states, then loads again to see which of them change.
TEST_F(BlockAStarted, InitialConditionsLoadTheStatesAndNothingElse) {
  host.dworkElement<std::int32_t>(block_a::dwork::kValveOpeningMode) = 3;
  data().signals[block_a::signal::kCurrentRate] = 7.5;
  // No expected value is -1, so a state the load skipped would show.
  std::fill(host.states(), host.states() + 7, -1.0);
  block_a::mdlInitializeConditions(S());

  const double expected[7] = {413.0, 0.0, 0.0, 2327.920156310037,
                              0.0,   0.0, 0.0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(host.states()[i], expected[i]) << i;
  EXPECT_EQ(host.dworkElement<std::int32_t>(block_a::dwork::kValveOpeningMode),
            3);
  EXPECT_EQ(signal(block_a::signal::kCurrentRate), 7.5);
}

TEST_F(BlockAStarted, TwoInstancesShareTheOneParameterRecord) {
  rigsim::HostInstance other("Tarnwick_Rigs_sf");
  block_a::kBlock.methods.mdlInitializeSizes(other.get());
  other.allocateDeclared();
  block_a::kBlock.methods.mdlStart(other.get());

  EXPECT_EQ(blockDataOf(other.get())->params, data().params);
  EXPECT_NE(blockDataOf(other.get())->signals, data().signals);
  // The fixture's destructor ends only its own instance, so the second one is terminated and freed
  // here, while the shared recording heap is still installed.
  block_a::kBlock.methods.mdlTerminate(other.get());
  heap.hostFrees(other.get());
}

TEST_F(BlockAStarted, ASecondTerminateDoesNothing) {
  block_a::kBlock.methods.mdlTerminate(S());
  const std::size_t releases = heap.releases().size();
  // The signals, the shadow and the block data; the byte block is left to the host.
  EXPECT_EQ(releases, 3u);
  EXPECT_EQ(S()->userData, nullptr);

  // The fixture's destructor terminates yet again, so a repeated call must find the null userData
  // and release nothing twice.
  block_a::kBlock.methods.mdlTerminate(S());
  EXPECT_EQ(heap.releases().size(), releases);
  EXPECT_EQ(S()->userData, nullptr);
}

TEST_F(BlockAStarted, VariableSampleTimeRequestIsAnsweredWithTheError) {
  info().modelFlags = kOtherModelFlags | kModelFlagBit12;
  // Kept to show that the error leaves the block data attached, where the terminate in the
  // fixture's destructor still needs to find it.
  void* userData = S()->userData;
  block_a::kBlock.methods.mdlGetTimeOfNextVarHit(S());

  EXPECT_STREQ(S()->errorStatus, frame::messages::kVariableSampleTime);
  EXPECT_EQ(info().modelFlags, kOtherModelFlags);
  EXPECT_EQ(S()->userData, userData);
}

}  // namespace
