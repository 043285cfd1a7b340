/*
 * Resolves both gateways with dlopen and dlsym on the first request and then serves references
 * into one static table; the handles are never closed, so the gateways stay callable.
 */
#include "tests/fuzz/block_libraries.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace fuzzing {
namespace {

struct LibraryFile {
  const char* path;
  const char* name;
  const char* gatewayName;
};

constexpr LibraryFile kLibraryFiles[] = {
    {BLOCK_A_LIBRARY, "Tarnwick_Rigs_sf", "_mexFunction"},
    {BLOCK_B_LIBRARY, "tamar_1998_rigblueprints_sf", "mexFunction"},
};
constexpr std::size_t kLibraryCount =
    sizeof kLibraryFiles / sizeof kLibraryFiles[0];

BlockLibrary load(const LibraryFile& file) {
  void* handle = dlopen(file.path, RTLD_NOW | RTLD_LOCAL);
  // A failed dlopen skips dlsym, so dlerror below still describes the call that failed.
  void* gateway = handle != nullptr ? dlsym(handle, file.gatewayName) : nullptr;
  if (gateway == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", file.path, dlerror());
    std::abort();
  }
  return {file.name, reinterpret_cast<MexGateway>(gateway)};
}

}  // namespace

const BlockLibrary& blockLibrary(std::uint8_t choice) {
  static const BlockLibrary libraries[kLibraryCount] = {
      load(kLibraryFiles[0]), load(kLibraryFiles[1])};
  // Any byte is a valid choice: 5 % 2 gives the second library.
  return libraries[choice % kLibraryCount];
}

}  // namespace fuzzing
