#include "host/analysis/operating_point.h"

#include <algorithm>

#include "host/base/errors.h"
#include "host/base/format.h"
#include "host/io/results.h"
#include "host/io/row_sink.h"
#include "host/run/block_run.h"
#include "host/run/simulation.h"

namespace rigsim {

OperatingState stateOfRunAt(const std::string& libraryPath,
                            const RunSettings& settings,
                            const InputSignal& input) {
  BlockRun run(libraryPath, settings, InputUse::Default);
  LastRowSink last(run.columns().size());
  const RunResult result = run.run(input, last);
  if (!result.stopMessage.empty())
    throw RunError("the run to t = " + formatNumber(settings.stopTime) +
                   " stopped at t = " + formatNumber(result.finalState.time) +
                   ": " + result.stopMessage);
  return result.finalState;
}

namespace {

// The block's signals that only a major step computes (its tasks fixed
// in minor steps) are not in the saved state: one major step at the point
// computes them, as the first major step of a run continued from the
// state does.  That step settles the modes as the run's own last step at
// the point settled them, so it leaves them as they were.
void settleAtPoint(Block& block, const OperatingState& point) {
  block.setTime(point.time);
  block.setSourceTime(point.time);
  block.setInput(point.input);
  std::copy(point.states.begin(), point.states.end(), block.states());
  block.outputs(true);
  block.update();
}

}  // namespace

LinearModel linearizeLibrary(const std::string& libraryPath,
                             const RunSettings& settings,
                             const OperatingState& point) {
  const std::unique_ptr<Block> block =
      openBlock(libraryPath, settings.solver->variableStep);
  std::vector<std::string> names;
  for (const OutputColumn& column :
       describeOutputs(block->path(), block->outputWidths()))
    names.push_back(column.name);
  startBlock(*block, &point);
  LinearModel model;
  try {
    settleAtPoint(*block, point);
    model = linearize(*block, point, names, settings.solverSettings);
  } catch (...) {
    block->terminate();
    throw;
  }
  block->terminate();
  return model;
}

}  // namespace rigsim
