// Fixtures of the block tests: a heap that records and can fail the block's
// allocations, and a host instance with block A declared or started on it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "block_a/model.h"
#include "host/block/instance.h"

namespace block_a_test {

// One allocation the block asked for.
struct Allocation {
  std::size_t bytes;
  bool zeroed;
  void* block;  // null when the heap made it fail
};

// A heap that delegates to the C heap, records every allocation and
// release, and makes the allocation numbered `failing` (1 = the first) fail.
class RecordingHeap {
 public:
  explicit RecordingHeap(int failing = 0);
  ~RecordingHeap();
  RecordingHeap(const RecordingHeap&) = delete;
  RecordingHeap& operator=(const RecordingHeap&) = delete;

  const std::vector<Allocation>& allocations() const;
  const std::vector<void*>& releases() const;
  // Blocks handed out and not released through the heap.
  std::vector<void*> unreleased() const;
  // The host's release of the zero-crossing byte block (it uses free()),
  // which leaves the slot empty.
  void hostFrees(SimStruct* S);
};

// Block A declared on a host instance, with the declared storage allocated.
class DeclaredBlock : public ::testing::Test {
 protected:
  DeclaredBlock();

  SimStruct* S() { return host.get(); }
  RunTimeInfo& info() { return host.info(); }

  rigsim::HostInstance host{"Tarnwick_Rigs_sf"};
};

// Block A started (variable-step solver) with its initial state loaded; the
// test ends as a host run does: terminate, then free the byte block.
class StartedBlock : public DeclaredBlock {
 protected:
  StartedBlock();
  ~StartedBlock() override;

  block_a::BlockData& data() {
    return *static_cast<block_a::BlockData*>(S()->userData);
  }
  double signal(int k) { return data().signals[k]; }
  double output(int port) { return host.output(port)[0]; }
  double& stateOf(int i) { return host.states()[i]; }
  std::int32_t& valveMode() {
    return host.dworkElement<std::int32_t>(block_a::dwork::kValveOpeningMode);
  }
  int resetRequested() { return info().solverNeedsReset; }

  // One outputs call in a major or minor step, with or without a hit.
  void outputs(bool major, bool hit);
  void setStates(std::initializer_list<double> x);

  RecordingHeap heap;
};

}  // namespace block_a_test
