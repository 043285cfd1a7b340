// A block library loaded into rigsim: a shared library that exports one
// gateway and binds its matrix and MEX calls to our platform layer.
#pragma once

#include <string>

#include "mex/mex_api.h"

namespace rigsim {

// The file name of a library path, without directory.
std::string fileNameOf(const std::string& path);
// That file name without its extension: the S-function name the host
// structure carries into the size query.
std::string modelNameOf(const std::string& path);

// Throws LibraryError naming `path` unless it is a regular file, so that a
// directory or a device is refused before anything tries to load it.
void requireRegularFile(const std::string& path);

class BlockLibrary {
 public:
  // Loads the library at `path`; throws LibraryError when the file is
  // missing, is not a loadable library, or exports no gateway.
  explicit BlockLibrary(const std::string& path);
  ~BlockLibrary();
  BlockLibrary(const BlockLibrary&) = delete;
  BlockLibrary& operator=(const BlockLibrary&) = delete;

  const std::string& path() const { return path_; }
  // The file name without directory and extension: the S-function name the
  // host structure carries into the size query.
  const std::string& modelName() const { return modelName_; }
  // The file name without directory, for messages.
  const std::string& fileName() const { return fileName_; }
  MexGateway gateway() const { return gateway_; }

 private:
  std::string path_;
  std::string fileName_;
  std::string modelName_;
  void* handle_ = nullptr;
  MexGateway gateway_ = nullptr;
};

}  // namespace rigsim
