#include "host/run/block_run.h"

#include "host/base/errors.h"
#include "host/model/model_block.h"
#include "host/model/model_file.h"

namespace rigsim {

void requireInputApplies(const Block& block, InputUse input) {
  if (input == InputUse::Given && block.inputElementCount() == 0)
    throw UsageError(block.fileName() +
                     " has no input port; an input does not apply");
}

bool isModelFile(const std::string& path) {
  const std::string extension = ".model";
  return path.size() > extension.size() &&
         path.compare(path.size() - extension.size(), extension.size(),
                      extension) == 0;
}

BlockRun::BlockRun(const std::string& path, const RunSettings& settings,
                   InputUse input, const std::map<std::string, double>& values)
    : settings_(settings) {
  if (isModelFile(path)) {
    auto model = std::make_unique<model::ModelBlock>(
        model::readModelFile(path, values), settings.solver->variableStep);
    columns_ = model->columns();
    block_ = std::move(model);
    requireInputApplies(*block_, input);
  } else {
    block_ = openBlock(path, settings.solver->variableStep);
    requireInputApplies(*block_, input);
    columns_ = describeOutputs(block_->path(), block_->outputWidths());
  }
}

BlockRun::BlockRun(const model::ModelSpec& spec, const RunSettings& settings)
    : settings_(settings) {
  auto model =
      std::make_unique<model::ModelBlock>(spec, settings.solver->variableStep);
  columns_ = model->columns();
  block_ = std::move(model);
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
