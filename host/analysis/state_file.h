// The saved-state file: an operating state written so that a later run,
// or a linear analysis, starts from it exactly.
//
// A text file of lines, each a key and its values; numbers as hexadecimal
// floating point, so that every bit survives:
//   rigsim-state 1
//   library NAME                  the library's file name
//   library-hash fnv1a64:HEX      the library file's content hash
//   time X / input X
//   states N X...
//   dwork NAME N X...             one line per work vector
//   checksum fnv1a64:HEX          over every byte before this line
// A file of another library (by name or by content), of another format
// version, or damaged, is refused with what is wrong.
#pragma once

#include <cstdint>
#include <string>

#include "host/run/operating_state.h"

namespace rigsim {

constexpr int kStateFileVersion = 1;

// FNV-1a, 64 bits, over the bytes of a file.  Throws UsageError when it
// cannot be read.
std::uint64_t fileContentHash(const std::string& path);

// Writes `state` of the library at `libraryPath`.  Throws OutputError.
void writeStateFile(const std::string& path, const std::string& libraryPath,
                    const OperatingState& state);

// Reads a state saved for the library at `libraryPath`.  Throws UsageError
// saying why the file is refused.
OperatingState readStateFile(const std::string& path,
                             const std::string& libraryPath);

}  // namespace rigsim
