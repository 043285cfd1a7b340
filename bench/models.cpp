// What a model costs over the block it wraps: the distributed plant run
// open loop from a table through rigsim's library path, the same run as a
// model of one table source and the library (the same steps: the ratio is
// the model's own cost), and the plant under a proportional governor with
// a speed sensor (other steps: compare the time per evaluation).  Then one
// evaluation (minor-step outputs and derivatives) of the governor's
// built-in blocks alone against one of the plant library alone.
#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench_main.h"
#include "host/io/input_signal.h"
#include "host/io/row_sink.h"
#include "host/model/model_block.h"
#include "host/model/model_file.h"
#include "host/run/block_run.h"

namespace {

const std::string kPlant = BLOCK_B_LIBRARY;
constexpr const char* kInput = "0:0.1,5:0";
constexpr double kStop = 20.0;

// The governor: the valve's rate from the speed error through a sensor
// with a lag.  With `plant` false the speed is a constant, so that the
// built-in blocks can be timed alone.
std::string governorModel(bool plant) {
  std::string text =
      "block setpoint constant value=12\n"
      "block sensor lag tau=0.1\n"
      "block error sum signs=+-\n"
      "block governor gain k=0.01\n"
      "connect setpoint -> error.in1\n"
      "connect sensor -> error.in2\n"
      "connect error -> governor\n"
      "record command = governor\n";
  if (plant)
    return text + "block plant library " + kPlant +
           "\nconnect plant.shaft_speed -> sensor\n"
           "connect governor -> plant\n"
           "record speed = plant.shaft_speed\n";
  return text + "block speed constant value=11\nconnect speed -> sensor\n";
}

std::string oneBlockModel() {
  return std::string("block source table points=") + kInput +
         "\nblock plant library " + kPlant +
         "\nconnect source -> plant\nrecord speed = plant.shaft_speed\n";
}

rigsim::RunSettings settings() {
  rigsim::RunSettings run;
  run.stopTime = kStop;
  return run;
}

void report(benchmark::State& state, const rigsim::RunStatistics& s,
            long runs) {
  state.counters["steps"] = static_cast<double>(s.steps) / runs;
  state.counters["evaluations"] =
      static_cast<double>(s.derivativeEvaluations) / runs;
  state.counters["time_per_eval"] = benchmark::Counter(
      static_cast<double>(s.derivativeEvaluations),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runs what `open` opens once per iteration with `input`, counting steps
// and evaluations.
template <typename Open>
void runRepeatedly(benchmark::State& state, const rigsim::InputSignal& input,
                   Open open) {
  rigsim::RunStatistics total;
  long runs = 0;
  for (auto _ : state) {
    rigsim::BlockRun run = open();
    rigsim::LastRowSink last(run.columns().size());
    const auto s = run.run(input, last).statistics;
    total.steps += s.steps;
    total.derivativeEvaluations += s.derivativeEvaluations;
    ++runs;
  }
  report(state, total, runs);
}

void runSpec(benchmark::State& state, const std::string& text) {
  const auto spec = rigsim::model::parseModelText(text, "", {});
  runRepeatedly(state, rigsim::InputSignal::parse("0"),
                [&] { return rigsim::BlockRun(spec, settings()); });
}

void openLoop(benchmark::State& state) {
  runRepeatedly(state, rigsim::InputSignal::parse(kInput), [] {
    return rigsim::BlockRun(kPlant, settings(), rigsim::InputUse::Given);
  });
}

// One minor-step evaluation of a block, started and at its initial state.
void evaluate(benchmark::State& state, rigsim::Block& block) {
  block.setTime(0.0);
  block.initializeSampleTimes();
  block.start();
  block.initializeConditions();
  block.setInput(0.05);
  block.outputs(true);
  block.update();
  for (auto _ : state) {
    block.setTime(1.0);
    block.outputs(false);
    block.derivatives();
    benchmark::DoNotOptimize(block.derivativeValues());
  }
  block.terminate();
}

void plantEvaluation(benchmark::State& state) {
  auto plant = rigsim::openBlock(kPlant, true);
  evaluate(state, *plant);
}

void builtinsEvaluation(benchmark::State& state) {
  rigsim::model::ModelBlock model(
      rigsim::model::parseModelText(governorModel(false), "", {}), true);
  evaluate(state, model);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("model/open_loop_library", openLoop)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("model/one_block_model", [](benchmark::State& s) {
    runSpec(s, oneBlockModel());
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("model/governed", [](benchmark::State& s) {
    runSpec(s, governorModel(true));
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("evaluation/plant_library", plantEvaluation);
  benchmark::RegisterBenchmark("evaluation/governor_builtins", builtinsEvaluation);
  return bench::runBenchmarks(argc, argv, [](const bench::KeepingReporter& kept) {
    const auto* open = kept.run("model/open_loop_library");
    const auto* one = kept.run("model/one_block_model");
    const auto* governed = kept.run("model/governed");
    const auto* plant = kept.run("evaluation/plant_library");
    const auto* builtins = kept.run("evaluation/governor_builtins");
    if (open && one)
      std::printf("one-block model / library run: %.3f (same steps)\n",
                  one->GetAdjustedRealTime() / open->GetAdjustedRealTime());
    if (open && governed)
      std::printf("governed / open loop, per evaluation: %.3f\n",
                  governed->counters.at("time_per_eval") /
                      open->counters.at("time_per_eval"));
    if (plant && builtins)
      std::printf("governor's built-in blocks / plant, per evaluation: %.3f\n",
                  builtins->GetAdjustedRealTime() / plant->GetAdjustedRealTime());
  });
}
