#include "host/block/block.h"
#include "host/block/remote_block.h"

namespace rigsim {

std::unique_ptr<Block> openBlock(const std::string& path,
                                 bool variableStepSolver) {
  constexpr const char* kWindows32Extension = ".mexw32";
  const std::string name = fileNameOf(path);
  const auto dot = name.find_last_of('.');
  if (dot != std::string::npos && name.substr(dot) == kWindows32Extension)
    return std::make_unique<RemoteBlock>(path, variableStepSolver);
  return std::make_unique<LibraryBlock>(std::make_unique<BlockLibrary>(path),
                                        variableStepSolver);
}

}  // namespace rigsim
