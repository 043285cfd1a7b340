// BDF runs of both plants with each linear algebra CVODE can be given: the
// dense solver and the one chosen from the probed pattern (KLU for the
// distributed plant, dense for the lumped one).  The counters are the
// run's statistics: steps, derivative evaluations, solver resets, and the
// wall time per step.  --run_window=SECONDS sets the simulated span of
// every run.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "bench/run_window.h"
#include "host/block/block.h"
#include "host/solvers/integrator.h"
#include "host/io/input_signal.h"
#include "host/io/results.h"
#include "host/block/library.h"
#include "host/run/simulation.h"

namespace {

struct Plant {
  const char* name;
  const char* path;
  // The distributed plant restarts CVODE at about every other step: a
  // short span already takes seconds.
  double window;
};
const Plant kPlants[] = {
    {"Tarnwick_Rigs_sf", BLOCK_A_LIBRARY, 10.0},
    {"tamar_1998_rigblueprints_sf", BLOCK_B_LIBRARY, 0.005},
};

struct Choice {
  const char* name;
  rigsim::LinearAlgebraChoice choice;
};
const Choice kChoices[] = {
    {"dense", rigsim::LinearAlgebraChoice::Dense},
    {"automatic", rigsim::LinearAlgebraChoice::Automatic},
};

// The valve opened at 0.25 per second from closed, at rigsim's default
// tolerances.
constexpr const char* kInput = "0:0.25";
constexpr double kRelativeTolerance = 1e-8;
constexpr double kAbsoluteTolerance = 1e-10;

void runPlant(benchmark::State& state, const rigsim::BlockLibrary& library,
              double window, rigsim::LinearAlgebraChoice choice) {
  rigsim::RunSettings settings;
  settings.solver = rigsim::findSolver("bdf");
  settings.stopTime = window;
  settings.solverSettings.relativeTolerance = kRelativeTolerance;
  settings.solverSettings.absoluteTolerance = kAbsoluteTolerance;
  settings.solverSettings.linearAlgebra = choice;
  const auto input = rigsim::InputSignal::parse(kInput);
  rigsim::RunStatistics statistics;
  for (auto _ : state) {
    rigsim::LibraryBlock block(library, true);
    const auto columns =
        rigsim::describeOutputs(library.path(), block.outputWidths());
    const auto result =
        rigsim::simulate(block, library.fileName(), input, columns, settings);
    if (!result.stopMessage.empty()) {
      state.SkipWithError(result.stopMessage.c_str());
      return;
    }
    statistics = result.statistics;
  }
  state.counters["steps"] = static_cast<double>(statistics.steps);
  state.counters["evaluations"] =
      static_cast<double>(statistics.derivativeEvaluations);
  state.counters["resets"] = static_cast<double>(statistics.resets);
  state.counters["time_per_step"] = benchmark::Counter(
      static_cast<double>(statistics.steps),
      benchmark::Counter::kIsIterationInvariantRate |
          benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
  const double window = bench::takeRunWindow(argc, argv);
  if (window == bench::kMalformedWindow) {
    std::fprintf(stderr, "bench_linear_algebra: --run_window needs a number "
                         "of seconds >= 0\n");
    return 2;
  }
  std::vector<std::unique_ptr<rigsim::BlockLibrary>> libraries;
  try {
    for (const Plant& plant : kPlants)
      libraries.push_back(std::make_unique<rigsim::BlockLibrary>(plant.path));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_linear_algebra: %s\n", error.what());
    return 1;
  }
  for (std::size_t p = 0; p < std::size(kPlants); ++p)
    for (const Choice& choice : kChoices) {
      const double span = window > 0.0 ? window : kPlants[p].window;
      const std::string name = std::string(kPlants[p].name) + "/bdf/" +
                               choice.name + "/t=" + std::to_string(span);
      benchmark::RegisterBenchmark(
          name.c_str(),
          [&library = *libraries[p], span, &choice](benchmark::State& state) {
            runPlant(state, library, span, choice.choice);
          })
          ->Unit(benchmark::kMillisecond);
    }
  return bench::runBenchmarks(argc, argv);
}
