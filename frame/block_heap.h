// The C heap calls through which a block takes and returns its BlockData.
//
// Blocks allocate from the C heap (not the host allocator), so that their
// record outlives any single gateway call.  Each block keeps one BlockHeap
// and allocates only through it; tests swap in a heap that fails at a
// chosen allocation to exercise the blocks' failure paths.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace frame {

struct BlockHeap {
  void* (*allocate)(std::size_t bytes);
  void* (*allocateZeroed)(std::size_t count, std::size_t elementSize);
  void (*release)(void* block);
};

inline constexpr BlockHeap kCHeap = {&std::malloc, &std::calloc, &std::free};

}  // namespace frame
