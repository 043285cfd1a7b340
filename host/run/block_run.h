// The one way a block library is run, whoever asks (the command line, the
// Python module, each run of a sweep): the library opened with the backend
// its kind needs, the input checked to apply, the outputs described from
// the library's .outputs file, then simulated.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/block/block.h"
#include "host/io/input_signal.h"
#include "host/io/results.h"
#include "host/io/row_sink.h"
#include "host/run/run_settings.h"
#include "host/run/simulation.h"

namespace rigsim {

// Whether the caller gave the run an input of its own, which a block
// without an input port cannot take.
enum class InputUse { Default, Given };

// Throws UsageError when an input was given to a block without an input
// port.
void requireInputApplies(const Block& block, InputUse input);

// A block opened for one run and its outputs described, ready to run.
class BlockRun {
 public:
  // Opens the library at `libraryPath` for the solver of `settings` and
  // checks the input against it.  Throws LibraryError for a library that
  // cannot be loaded or used, UsageError for an input that does not apply.
  BlockRun(const std::string& libraryPath, const RunSettings& settings,
           InputUse input);

  const Block& block() const { return *block_; }
  const std::vector<OutputColumn>& columns() const { return columns_; }

  // Initializes the block's sample times and terminates it, all that a
  // description of the block (`rigsim info`) needs besides its declaration.
  void initializeSampleTimesOnly();

  // Starts and runs the block once, handing each row to `rows`, as
  // simulate does: an error while starting throws RunError, an error
  // during the run ends it early with its message in the result.
  RunResult run(const InputSignal& input, RowSink& rows);

 private:
  RunSettings settings_;
  std::unique_ptr<Block> block_;
  std::vector<OutputColumn> columns_;
};

}  // namespace rigsim
