// The kit's start and terminate for a block without signals or held signs,
// on a heap that answers an empty request with null (as the C standard
// allows): the start must not take that for a failed allocation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "frame/block_kit.h"
#include "tests/support/host_structure.h"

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
    testing_support::HostStructure host("stateless_sf");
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

}  // namespace
}  // namespace frame_tests
