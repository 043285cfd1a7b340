// The input CSV reader: any bytes as the file's contents.  The file is
// either refused with a usage error or gives a signal that answers at any
// time; any other exception, and every fault, is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/base/errors.h"
#include "host/io/input_signal.h"
#include "tests/fuzz/empty_directory.h"

namespace {
constexpr const char* kFile = "input.csv";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::enterEmptyDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes,
                                      std::size_t size) {
  std::FILE* file = std::fopen(kFile, "wb");
  if (file == nullptr || std::fwrite(bytes, 1, size, file) != size ||
      std::fclose(file) != 0)
    std::abort();
  try {
    const auto signal = rigsim::InputSignal::parse(kFile);
    for (double t : signal.breakpoints()) signal.valueAt(t);
    for (double t : {-1.0, 0.0, 0.5, 1e300}) signal.valueAt(t);
    signal.describe();
  } catch (const rigsim::UsageError&) {
  }
  return 0;
}
