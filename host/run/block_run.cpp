#include "host/run/block_run.h"

#include "host/base/errors.h"

namespace rigsim {

void requireInputApplies(const Block& block, InputUse input) {
  if (input == InputUse::Given && block.inputElementCount() == 0)
    throw UsageError(block.fileName() +
                     " has no input port; an input does not apply");
}

BlockRun::BlockRun(const std::string& libraryPath, const RunSettings& settings,
                   InputUse input)
    : settings_(settings),
      block_(openBlock(libraryPath, settings.solver->variableStep)) {
  requireInputApplies(*block_, input);
  columns_ = describeOutputs(block_->path(), block_->outputWidths());
}

void BlockRun::initializeSampleTimesOnly() {
  block_->setTime(0.0);
  block_->initializeSampleTimes();
  block_->terminate();
}

RunResult BlockRun::run(const InputSignal& input, RowSink& rows) {
  return simulate(*block_, block_->fileName(), input, columns_, settings_,
                  rows);
}

}  // namespace rigsim
