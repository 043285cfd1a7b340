#include "host/library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "host/errors.h"

namespace rigsim {
namespace {

// The gateway's exported name differs between libraries: some carry the
// leading underscore of their platform's C naming, some do not.
constexpr const char* kGatewayNames[] = {"mexFunction", "_mexFunction"};

void requireRegularFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    throw LibraryError("cannot open block library " + path + ": " +
                       std::strerror(errno));
  if (!S_ISREG(info.st_mode))
    throw LibraryError("cannot open block library " + path +
                       ": not a regular file");
}

}  // namespace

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
  // dlopen searches the library path for a bare name; a file name given on
  // the command line means that file.
  const std::string loadPath =
      path_.find('/') == std::string::npos ? "./" + path_ : path_;
  // RTLD_NOW: an unresolved matrix or MEX call shows up here, not in the
  // middle of a run.  RTLD_LOCAL: each library keeps its own frame.
  handle_ = dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    throw LibraryError(path_ + " is not a loadable block library: " +
                       (reason != nullptr ? reason : "unknown reason"));
  }
  for (const char* name : kGatewayNames) {
    void* symbol = dlsym(handle_, name);
    if (symbol != nullptr) {
      gateway_ = reinterpret_cast<MexGateway>(symbol);
      return;
    }
  }
  dlclose(handle_);
  handle_ = nullptr;
  throw LibraryError(path_ +
                     " exports no gateway (neither mexFunction nor "
                     "_mexFunction): it is not a block library");
}

BlockLibrary::~BlockLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace rigsim
