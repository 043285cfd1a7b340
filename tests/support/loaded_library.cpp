#include "tests/support/loaded_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace testing_support {

#if defined(_WIN32)
void* openLibrary(const char* path) {
  return reinterpret_cast<void*>(LoadLibraryA(path));
}

void* librarySymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(handle), name));
}

void closeLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

std::string libraryError() {
  return "Windows error " + std::to_string(GetLastError());
}
#else
void* openLibrary(const char* path) {
  // RTLD_LOCAL: each library keeps its own frame, as in a real host.
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* librarySymbol(void* handle, const char* name) {
  return dlsym(handle, name);
}

void closeLibrary(void* handle) { dlclose(handle); }

std::string libraryError() {
  const char* reason = dlerror();
  return reason != nullptr ? reason : "unknown reason";
}
#endif

}  // namespace testing_support
