/*
 * Replaces the block's heap table with functions that log every request and release in one static
 * record, and drives the block's methods in the order a host run uses. Building a RecordingHeap
 * empties the record and installs the table; destroying it puts the C heap back. The fixtures run
 * sizes, storage and sample times, then start and initial conditions, and their teardown undoes
 * the start.
 */
#include "tests/block_a/block_fixture.h"

#include <algorithm>
#include <cstdlib>

namespace block_a_test {

namespace {

// The heap functions are plain function pointers, so the record they keep
// is static; one RecordingHeap is installed at a time.
struct HeapRecord {
  int failing = 0;
  std::vector<Allocation> allocations;
  std::vector<void*> releases;
};
HeapRecord& record() {
  static HeapRecord r;
  return r;
}

void* take(std::size_t bytes, bool zeroed) {
  HeapRecord& r = record();
  void* block = nullptr;
  // The request being served is number size + 1: with failing = 2 the call made while one entry is
  // logged gets null. The default 0 matches no request.
  if (static_cast<int>(r.allocations.size()) + 1 != r.failing)
    block = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
  r.allocations.push_back({bytes, zeroed, block});
  return block;
}

void* allocate(std::size_t bytes) { return take(bytes, false); }
void* allocateZeroed(std::size_t count, std::size_t size) {
  return take(count * size, true);
}
void release(void* block) {
  record().releases.push_back(block);
  std::free(block);
}

}  // namespace

RecordingHeap::RecordingHeap(int failing) {
  record() = HeapRecord{failing, {}, {}};
  block_a::heap = frame::BlockHeap{&allocate, &allocateZeroed, &release};
}

RecordingHeap::~RecordingHeap() { block_a::heap = frame::kCHeap; }

const std::vector<Allocation>& RecordingHeap::allocations() const {
  return record().allocations;
}

const std::vector<void*>& RecordingHeap::releases() const {
  return record().releases;
}

std::vector<void*> RecordingHeap::unreleased() const {
  std::vector<void*> live;
  for (const Allocation& a : record().allocations) {
    const auto& released = record().releases;
    if (a.block != nullptr &&
        std::find(released.begin(), released.end(), a.block) == released.end())
      live.push_back(a.block);
  }
  return live;
}

void RecordingHeap::hostFrees(SimStruct* S) {
  if (S->zcBytes == nullptr) return;
  // Logged by hand because this free() bypasses release(); otherwise unreleased() would go on
  // listing the block.
  record().releases.push_back(S->zcBytes);
  std::free(S->zcBytes);
  S->zcBytes = nullptr;
}

DeclaredBlock::DeclaredBlock() {
  block_a::kBlock.methods.mdlInitializeSizes(S());
  host.allocateDeclared();
  block_a::kBlock.methods.mdlInitializeSampleTimes(S());
}

StartedBlock::StartedBlock() {
  block_a::kBlock.methods.mdlStart(S());
  block_a::mdlInitializeConditions(S());
}

StartedBlock::~StartedBlock() {
  // The heap member outlives this body, so the block's releases are still recorded.
  block_a::kBlock.methods.mdlTerminate(S());
  heap.hostFrees(S());
}

void StartedBlock::outputs(bool major, bool hit) {
  host.setStep(major, hit);
  block_a::mdlOutputs(S(), 0);
}

void StartedBlock::setStates(std::initializer_list<double> x) {
  std::copy(x.begin(), x.end(), host.states());
}

}  // namespace block_a_test
