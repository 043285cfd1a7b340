#include "host/run/simulation.h"

#include <chrono>

#include "host/base/errors.h"
#include "host/run/recorder.h"
#include "host/run/stepper.h"

namespace rigsim {
namespace {

// Terminates a block whose run ends by an error that goes on; the error
// that ended it is the one the user needs to see.
void terminateQuietly(Block& block) {
  try {
    block.terminate();
  } catch (const RunError&) {
  }
}

// Sample times, start and initial conditions.  A block that fails to start
// is terminated before the error goes on.
void startBlock(Block& block) {
  try {
    block.setTime(0.0);
    block.initializeSampleTimes();
    block.requireServedSampleTimes();
    block.start();
    block.initializeConditions();
  } catch (...) {
    terminateQuietly(block);
    throw;
  }
}

}  // namespace

RunResult simulate(Block& block, const std::string& libraryName,
                   const InputSignal& input,
                   const std::vector<OutputColumn>& columns,
                   const RunSettings& settings, RowSink& rows) {
  const auto started = std::chrono::steady_clock::now();
  RunResult result;
  Recorder recorder(libraryName, block.outputElementCount(), columns,
                    settings.outputInterval, settings.stopTime, rows);
  Stepper stepper(block, libraryName, input, settings, recorder,
                  result.statistics);
  startBlock(block);
  try {
    stepper.run();
  } catch (const RunError& error) {
    result.stopMessage = error.what();
  } catch (const RunCancelled&) {
    terminateQuietly(block);
    throw;
  }
  try {
    block.terminate();
  } catch (const RunError& error) {
    if (result.stopMessage.empty()) result.stopMessage = error.what();
  }
  result.statistics.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
          .count();
  return result;
}

RunResult simulate(Block& block, const std::string& libraryName,
                   const InputSignal& input,
                   const std::vector<OutputColumn>& columns,
                   const RunSettings& settings) {
  TableSink rows(columns);
  RunResult result = simulate(block, libraryName, input, columns, settings, rows);
  result.table = rows.takeTable();
  return result;
}

}  // namespace rigsim
