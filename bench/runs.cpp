// Whole runs of the plant's scenarios (plant/scenarios.txt, the
// demonstration job's among them) through rigsim's own library, for each
// block and each variable-step solver rigsim offers, set up as `rigsim run`
// sets them up (its defaults, its input syntax).  The statistics of the run
// are the counters: steps, derivative evaluations, zero crossings located,
// solver resets, reset requests honoured and skipped, changes of method
// (auto), and the wall time per derivative evaluation.
//
// A run covers its whole scenario, except the few that would take minutes,
// which cover the start of it (see kWindows).  --run_window=SECONDS sets
// the span of every run instead; --run_window=0 runs every one to its end.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "bench/run_window.h"
#include "host/block/block.h"
#include "host/program/command_line.h"
#include "host/base/format.h"
#include "host/solvers/integrator.h"
#include "host/io/input_signal.h"
#include "host/io/results.h"
#include "host/block/library.h"
#include "host/run/simulation.h"
#include "plant/scenarios.h"

namespace {

// The simulated seconds that a run of a library with a solver covers when
// it would take minutes to cover its whole scenario.
struct Window {
  const char* library;
  const char* solver;
  double seconds;
};
const Window kWindows[] = {
    // The lumped block is stiff once the valve opens: an explicit method
    // needs hundreds of thousands of steps per simulated second.
    {"Tarnwick_Rigs_sf", "dopri5", 0.2},
    {"Tarnwick_Rigs_sf", "bs32", 0.2},
};

// No window: the whole scenario.
constexpr double kWholeRun = 0.0;

double defaultWindow(const std::string& library, const std::string& solver) {
  for (const Window& window : kWindows)
    if (library == window.library && solver == window.solver)
      return window.seconds;
  return kWholeRun;
}

const char* const kLibraryPaths[] = {BLOCK_A_LIBRARY, BLOCK_B_LIBRARY};

// One benchmark: a library, a scenario, a solver and how far to run.
struct RunPlan {
  const rigsim::BlockLibrary* library;
  const plant::Scenario* scenario;
  std::string solver;
  double stopTime;
};

// The command `rigsim run` would be given for the plan, parsed by rigsim
// itself so that the run gets exactly its defaults.
rigsim::Command commandFor(const RunPlan& plan) {
  const std::string stop = rigsim::formatNumber(plan.stopTime);
  std::vector<const char*> args = {"rigsim",
                                   "run",
                                   plan.library->path().c_str(),
                                   "--solver",
                                   plan.solver.c_str(),
                                   "--input",
                                   plan.scenario->input.c_str(),
                                   "--stop",
                                   stop.c_str()};
  if (!plan.scenario->grid.empty()) {
    args.push_back("--dt");
    args.push_back(plan.scenario->grid.c_str());
  }
  return rigsim::parseCommandLine(static_cast<int>(args.size()), args.data());
}

void accumulate(rigsim::RunStatistics& total,
                const rigsim::RunStatistics& run) {
  total.steps += run.steps;
  total.derivativeEvaluations += run.derivativeEvaluations;
  total.zeroCrossings += run.zeroCrossings;
  total.resets += run.resets;
  total.resetRequestsHonoured += run.resetRequestsHonoured;
  total.resetRequestsSkipped += run.resetRequestsSkipped;
  total.solverSwitches += run.solverSwitches;
}

void setCounters(benchmark::State& state, const rigsim::RunStatistics& total) {
  using benchmark::Counter;
  const auto perRun = [](long value) {
    return Counter(static_cast<double>(value), Counter::kAvgIterations);
  };
  state.counters["steps"] = perRun(total.steps);
  state.counters["evaluations"] = perRun(total.derivativeEvaluations);
  state.counters["crossings"] = perRun(total.zeroCrossings);
  state.counters["resets"] = perRun(total.resets);
  state.counters["requests_honoured"] = perRun(total.resetRequestsHonoured);
  state.counters["requests_skipped"] = perRun(total.resetRequestsSkipped);
  state.counters["switches"] = perRun(total.solverSwitches);
  state.counters["time_per_eval"] =
      Counter(static_cast<double>(total.derivativeEvaluations),
              Counter::kIsRate | Counter::kInvert);
}

void runScenario(benchmark::State& state, const RunPlan& plan) {
  rigsim::RunStatistics total;
  try {
    const rigsim::Command command = commandFor(plan);
    const auto input = rigsim::InputSignal::parse(command.input);
    for (auto _ : state) {
      rigsim::LibraryBlock block(*plan.library, true);
      const auto columns =
          rigsim::describeOutputs(plan.library->path(), block.outputWidths());
      rigsim::LastRowSink last(columns.size());
      const rigsim::RunResult result = rigsim::simulate(
          block, plan.library->fileName(), input, columns, command.run, last);
      if (!result.stopMessage.empty()) {
        state.SkipWithError(result.stopMessage.c_str());
        return;
      }
      accumulate(total, result.statistics);
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  setCounters(state, total);
  state.SetLabel("t = 0 to " + rigsim::formatNumber(plan.stopTime) + " of " +
                 rigsim::formatNumber(plan.scenario->stopTime) + " s");
}

std::vector<RunPlan> planRuns(
    const std::vector<std::unique_ptr<rigsim::BlockLibrary>>& libraries,
    const std::vector<plant::Scenario>& scenarios, double windowGiven) {
  std::vector<RunPlan> plans;
  for (const auto& library : libraries)
    for (const plant::Scenario& scenario : scenarios)
      for (const rigsim::SolverInfo& solver : rigsim::solvers()) {
        // The blocks refuse fixed-step solvers before a run begins.
        if (!solver.variableStep) continue;
        const double window =
            windowGiven == bench::kNoWindowGiven
                ? defaultWindow(library->modelName(), solver.name)
                : windowGiven;
        const double stop = window > kWholeRun
                                ? std::min(window, scenario.stopTime)
                                : scenario.stopTime;
        plans.push_back({library.get(), &scenario, solver.name, stop});
      }
  return plans;
}

}  // namespace

int main(int argc, char** argv) {
  const double window = bench::takeRunWindow(argc, argv);
  if (window == bench::kMalformedWindow) {
    std::fprintf(stderr,
                 "bench_runs: --run_window needs a number of seconds >= 0\n");
    return 2;
  }
  std::vector<std::unique_ptr<rigsim::BlockLibrary>> libraries;
  std::vector<plant::Scenario> scenarios;
  try {
    for (const char* path : kLibraryPaths)
      libraries.push_back(std::make_unique<rigsim::BlockLibrary>(path));
    scenarios = plant::readScenarios(PLANT_SCENARIOS);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_runs: %s\n", error.what());
    return 1;
  }
  const std::vector<RunPlan> plans = planRuns(libraries, scenarios, window);
  for (const RunPlan& plan : plans)
    benchmark::RegisterBenchmark(
        (plan.library->modelName() + "/" + plan.scenario->name + "/" +
         plan.solver)
            .c_str(),
        [&plan](benchmark::State& state) { runScenario(state, plan); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  return bench::runBenchmarks(argc, argv);
}
