// The --input text: a number, a table T0:V0,T1:V1,... or (here never
// existing) a file name.  A text is either refused with a usage error or
// gives a signal that answers at any time; any other exception, and every
// fault, is a finding.
#include <cstdint>
#include <string>

#include "host/base/errors.h"
#include "host/io/input_signal.h"
#include "tests/fuzz/empty_directory.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::enterEmptyDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes,
                                      std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  if (fuzzing::reachesOutside(text.data(), text.size())) return 0;
  try {
    const auto signal = rigsim::InputSignal::parse(text);
    for (double t : signal.breakpoints()) signal.valueAt(t);
    for (double t : {-1.0, 0.0, 0.5, 1e300}) signal.valueAt(t);
    signal.describe();
  } catch (const rigsim::UsageError&) {
  }
  return 0;
}
