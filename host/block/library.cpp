#include "host/block/library.h"

#include <sys/stat.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cerrno>
#include <cstring>

#include "host/base/errors.h"

namespace rigsim {
namespace {

// The gateway's exported name differs between libraries: some carry the
// leading underscore of their platform's C naming, some do not.
constexpr const char* kGatewayNames[] = {"mexFunction", "_mexFunction"};

#if defined(_WIN32)
// The library loaded with LoadLibrary; null when it cannot be loaded.
void* loadLibrary(const std::string& path, std::string* reason) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr)
    *reason = "Windows error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
}
void* findSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(handle), name));
}
void unloadLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* loadLibrary(const std::string& path, std::string* reason) {
  // dlopen searches the library path for a bare name; a file name given on
  // the command line means that file.
  const std::string loadPath =
      path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW: an unresolved matrix or MEX call shows up here, not in the
  // middle of a run.  RTLD_LOCAL: each library keeps its own frame.
  void* handle = dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    *reason = error != nullptr ? error : "unknown reason";
  }
  return handle;
}
void* findSymbol(void* handle, const char* name) { return dlsym(handle, name); }
void unloadLibrary(void* handle) { dlclose(handle); }
#endif

}  // namespace

void requireRegularFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    throw LibraryError("cannot open block library " + path + ": " +
                       std::strerror(errno));
  if (!S_ISREG(info.st_mode))
    throw LibraryError("cannot open block library " + path +
                       ": not a regular file");
}


std::string fileNameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string modelNameOf(const std::string& path) {
  const std::string name = fileNameOf(path);
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

BlockLibrary::BlockLibrary(const std::string& path)
    : path_(path), fileName_(fileNameOf(path)), modelName_(modelNameOf(path)) {
  requireRegularFile(path_);
  std::string reason;
  handle_ = loadLibrary(path_, &reason);
  if (handle_ == nullptr)
    throw LibraryError(path_ + " is not a loadable block library: " + reason);
  for (const char* name : kGatewayNames) {
    void* symbol = findSymbol(handle_, name);
    if (symbol != nullptr) {
      gateway_ = reinterpret_cast<MexGateway>(symbol);
      return;
    }
  }
  unloadLibrary(handle_);
  handle_ = nullptr;
  throw LibraryError(path_ +
                     " exports no gateway (neither mexFunction nor "
                     "_mexFunction): it is not a block library");
}

BlockLibrary::~BlockLibrary() {
  if (handle_ != nullptr) unloadLibrary(handle_);
}

}  // namespace rigsim
