// The kit's start and terminate for a block without signals or held signs,
// on a heap that answers an empty request with null (as the C standard
// allows): the start must not take that for a failed allocation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "frame/block_kit.h"
#include "host/block/instance.h"

namespace frame_tests {
namespace {

std::vector<std::size_t> takenBytes;
int released = 0;

void* allocateNullWhenEmpty(std::size_t bytes) {
  takenBytes.push_back(bytes);
  return bytes == 0 ? nullptr : std::malloc(bytes);
}
void* allocateZeroedNullWhenEmpty(std::size_t count, std::size_t size) {
  takenBytes.push_back(count * size);
  return count * size == 0 ? nullptr : std::calloc(count, size);
}
void countedRelease(void* block) {
  ++released;
  std::free(block);
}

frame::BlockHeap strictHeap = {&allocateNullWhenEmpty,
                               &allocateZeroedNullWhenEmpty, &countedRelease};

const double kRecord[1] = {2.5};
const double* record() { return kRecord; }

frame::BlockDeclaration stateless(int signalCount, int shadowCount) {
  frame::BlockDeclaration declaration =
      frame::reportingOnly(frame::ReportStyle::StoreOnly);
  declaration.checksum[0] = 0xfeedu;
  declaration.heap = &strictHeap;
  declaration.parameters = &record;
  declaration.signalCount = signalCount;
  declaration.shadowCount = shadowCount;
  declaration.allocationMessage = "allocation failed";
  return declaration;
}

TEST(BlockKitStart, EmptyBuffersAreNullMembersNotFailures) {
  struct Case {
    int signals;
    int shadow;
  };
  for (const Case c : {Case{0, 0}, Case{3, 0}, Case{0, 2}}) {
    SCOPED_TRACE(testing::Message() << c.signals << " signals, " << c.shadow
                                    << " shadow entries");
    takenBytes.clear();
    released = 0;
    const frame::BlockDeclaration declaration = stateless(c.signals, c.shadow);
    rigsim::HostInstance host("stateless_sf");
    SimStruct* S = host.get();

    EXPECT_TRUE(frame::startBlock(S, declaration));
    EXPECT_EQ(S->errorStatus, nullptr);
    ASSERT_NE(S->userData, nullptr);
    const frame::BlockData& data = frame::blockData(S);
    EXPECT_EQ(data.signals != nullptr, c.signals > 0);
    EXPECT_EQ(data.discShadow != nullptr, c.shadow > 0);
    EXPECT_EQ(data.params, kRecord);
    EXPECT_EQ(S->sizes[sizes::kChecksum0], 0xfeedu);
    // No empty request reached the heap.
    for (std::size_t bytes : takenBytes) EXPECT_NE(bytes, 0u);

    frame::terminateBlock(S, declaration);
    EXPECT_EQ(S->userData, nullptr);
    EXPECT_EQ(released, static_cast<int>(takenBytes.size()));
  }
}

void* refuseAllocation(std::size_t) { return nullptr; }
void* refuseZeroedAllocation(std::size_t, std::size_t) { return nullptr; }
void neverReleased(void*) { ADD_FAILURE() << "nothing was allocated"; }
frame::BlockHeap exhaustedHeap = {&refuseAllocation, &refuseZeroedAllocation,
                                  &neverReleased};

// A start that fails always leaves an error for the host (the block's own
// text, or the kit's when it declared none): without one the host would
// go on calling methods that expect BlockData.
TEST(BlockKitStart, EveryFailedStartReportsWhy) {
  struct Case {
    const char* name;
    bool variableStep;
    bool heapExhausted;
    const char* declaredMessage;
    const char* expected;
  };
  const Case cases[] = {
      {"fixed step, declared text", false, false, "no fixed step here",
       "no fixed step here"},
      {"fixed step, no text", false, false, nullptr,
       frame::kit_messages::kNeedsVariableStepSolver},
      {"heap exhausted, declared text", true, true, "out of memory",
       "out of memory"},
      {"heap exhausted, no text", true, true, nullptr,
       frame::kit_messages::kBlockDataNotAllocated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame::BlockDeclaration declaration = stateless(2, 1);
    if (c.heapExhausted) declaration.heap = &exhaustedHeap;
    declaration.fixedStepMessage = c.declaredMessage;
    declaration.allocationMessage = c.declaredMessage;
    rigsim::HostInstance host("stateless_sf");
    host.setVariableStepSolver(c.variableStep);
    SimStruct* S = host.get();

    EXPECT_FALSE(frame::startBlock(S, declaration));
    ASSERT_NE(host.errorStatus(), nullptr);
    EXPECT_STREQ(host.errorStatus(), c.expected);
    EXPECT_EQ(S->userData, nullptr);
    frame::terminateBlock(S, declaration);
  }
}

}  // namespace
}  // namespace frame_tests
