// The readability test behind the size query's structure-address check.
// Linux copies the range through the kernel, which answers a bad address
// with an error instead of a fault; Windows asks for the protection of
// every region that the range spans.
#include "frame/readable_memory.h"

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#endif

namespace frame {

#if defined(_WIN32)

namespace {

bool isReadableProtection(DWORD protect) {
  if ((protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
  const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY |
                         PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                         PAGE_EXECUTE_WRITECOPY;
  return (protect & readable) != 0;
}

}  // namespace

bool isReadableMemory(const void* address, std::size_t size) {
  auto at = reinterpret_cast<std::uintptr_t>(address);
  const std::uintptr_t end = at + size;
  if (end < at) return false;
  while (at < end) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<const void*>(at), &region,
                     sizeof region) == 0)
      return false;
    if (region.State != MEM_COMMIT || !isReadableProtection(region.Protect))
      return false;
    at = reinterpret_cast<std::uintptr_t>(region.BaseAddress) +
         region.RegionSize;
  }
  return true;
}

#else

namespace {

// The same question put as a write of the range into a pipe, for a kernel
// or a sandbox that refuses process_vm_readv: the kernel reads the range
// and answers EFAULT if it cannot.  The range must fit the pipe's buffer,
// so that the write never blocks.
bool pipeAcceptsMemory(const void* address, std::size_t size) {
  int ends[2];
  if (pipe(ends) != 0) return false;
  const ssize_t written = write(ends[1], address, size);
  close(ends[0]);
  close(ends[1]);
  return written == static_cast<ssize_t>(size);
}

}  // namespace

// The range is copied piece by piece into a small buffer on the stack,
// which keeps the test free of heap allocations.
bool isReadableMemory(const void* address, std::size_t size) {
  unsigned char piece[256];
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  for (std::size_t offset = 0; offset < size; offset += sizeof piece) {
    const std::size_t length = std::min(sizeof piece, size - offset);
    iovec local = {piece, length};
    iovec remote = {reinterpret_cast<void*>(start + offset), length};
    const ssize_t copied =
        process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (copied < 0 && (errno == ENOSYS || errno == EPERM))
      return pipeAcceptsMemory(address, size);
    if (copied != static_cast<ssize_t>(length)) return false;
  }
  return true;
}

#endif

}  // namespace frame
