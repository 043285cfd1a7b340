// A run of one block: the protocol's time steps driven by a solver, from
// time 0 to the stop time, with the outputs collected on the way.
#pragma once

#include <string>
#include <vector>

#include "host/block/block.h"
#include "host/run/run_settings.h"
#include "host/io/input_signal.h"
#include "host/io/results.h"
#include "host/io/row_sink.h"

namespace rigsim {

struct RunResult {
  // The rows, from the form of simulate that keeps them in memory; empty
  // when they went to a sink.
  ResultTable table;
  RunStatistics statistics;
  // Why the run stopped before its stop time; empty when it got there.
  std::string stopMessage;
  // The state at the last major step (the stop time, or where the run
  // stopped), for a later run to start from.
  OperatingState finalState;
};

// Sample times, start and initial conditions, and over those the saved
// state `initial` when not null.  A block that fails to start is
// terminated before the error goes on.
void startBlock(Block& block, const OperatingState* initial);

// Starts the block (sample times, start, initial conditions, then the
// saved state of `settings` when it has one) and runs it,
// handing each row of outputs to `rows` as soon as it is known (one value
// per column of `columns`).  An error while starting throws RunError
// before any row; an error during the run ends it early, the rows up to
// then handed over.  The block is terminated in either case.
RunResult simulate(Block& block, const std::string& libraryName,
                   const InputSignal& input,
                   const std::vector<OutputColumn>& columns,
                   const RunSettings& settings, RowSink& rows);

// The same with the rows kept in memory, in the result's table.
RunResult simulate(Block& block, const std::string& libraryName,
                   const InputSignal& input,
                   const std::vector<OutputColumn>& columns,
                   const RunSettings& settings);

}  // namespace rigsim
