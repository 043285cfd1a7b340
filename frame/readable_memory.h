// Whether a range of this process's memory can be read, asked of the
// operating system without touching the memory itself.
#pragma once

#include <cstddef>

namespace frame {

// True when all `size` bytes from `address` on are mapped and readable
// now.  The memory is never dereferenced, so an unmapped address gives
// false instead of a fault.
bool isReadableMemory(const void* address, std::size_t size);

}  // namespace frame
