// rigsim's command line: the bytes split at NUL into the arguments after
// the program's name.  A command line is either refused with a usage error
// or accepted; any other exception, and every fault, is a finding.
#include <cstdint>
#include <string>
#include <vector>

#include "host/program/command_line.h"
#include "host/base/errors.h"
#include "tests/fuzz/empty_directory.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::enterEmptyDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes,
                                      std::size_t size) {
  const auto* text = reinterpret_cast<const char*>(bytes);
  if (fuzzing::reachesOutside(text, size)) return 0;
  std::vector<std::string> arguments(1, "rigsim");
  std::string argument;
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] == '\0') {
      arguments.push_back(argument);
      argument.clear();
    } else {
      argument += text[i];
    }
  }
  if (size > 0) arguments.push_back(argument);
  std::vector<const char*> argv;
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  try {
    rigsim::parseCommandLine(static_cast<int>(arguments.size()), argv.data());
  } catch (const rigsim::UsageError&) {
  }
  return 0;
}
