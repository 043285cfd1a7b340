// The errors that rigsim reports to its user.  Each carries a message meant
// for a person; main() prints it on stderr and exits non-zero.
#pragma once

#include <stdexcept>
#include <string>

namespace rigsim {

// A mistake in how rigsim was called or in a file it was given: nothing has
// run and nothing has been written.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A library that cannot be loaded or does not speak the protocol.
struct LibraryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A run that stopped: a block's own error message, a solver failure, or a
// value that is not finite.  Results up to the stop are kept.
struct RunError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A run ended because its caller asked it to stop (RunSettings::shouldStop):
// not an end of the run's own, so no RunError, and it leaves the run and
// any study it is part of.  The block is terminated on the way out.
struct RunCancelled : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A result file that could not be written.
struct OutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace rigsim
