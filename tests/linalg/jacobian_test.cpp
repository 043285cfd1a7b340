// The linear algebra of the implicit solvers on both plants: the sparsity
// pattern probed at the start against the Jacobian differenced column by
// column at points the run reaches later, the grouped-column Jacobian
// against the column-by-column one, and whole runs with KLU against the
// same runs solved dense.
#include <gtest/gtest.h>

#include <nvector/nvector_serial.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "block_a/model.h"
#include "block_b/model.h"
#include "block_b/wiring.h"
#include "host/block/block.h"
#include "host/solvers/integrator.h"
#include "host/io/input_signal.h"
#include "host/io/results.h"
#include "host/solvers/jacobian.h"
#include "host/block/library.h"
#include "host/run/simulation.h"
#include "host/solvers/sundials_handles.h"

namespace {

using rigsim::Evaluation;

struct Plant {
  const char* library;
  int valveOpeningState;
  rigsim::LinearAlgebraKind expectedKind;
};

const Plant kPlants[] = {
    {"Tarnwick_Rigs_sf.mex", block_a::state::kValveOpening,
     rigsim::LinearAlgebraKind::Dense},
    {"tamar_1998_rigblueprints_sf.mex", block_b::state::kValveOpening,
     rigsim::LinearAlgebraKind::SparseKlu},
};

std::string libraryPath(const char* name) {
  return std::string(RIG_LIBRARY_DIR) + "/" + name;
}

// The block as an implicit solver sees it, the way a run drives it: the
// state loaded, outputs of a minor step, then the derivatives, a disabled
// state held.
class BlockSystem final : public rigsim::OdeSystem {
 public:
  BlockSystem(rigsim::Block& block, double input)
      : block_(block), input_(input) {}
  int stateCount() const override { return block_.stateCount(); }
  int zeroCrossingCount() const override { return 0; }
  Evaluation derivatives(double t, const double* x, double* dx) override {
    block_.setTime(t);
    block_.setInput(input_);
    std::copy(x, x + stateCount(), block_.states());
    block_.outputs(false);
    block_.derivatives();
    for (int i = 0; i < stateCount(); ++i)
      dx[i] = block_.stateDisabled(i) ? 0.0 : block_.derivativeValues()[i];
    return Evaluation::Ok;
  }
  Evaluation zeroCrossings(double, const double*, double*) override {
    return Evaluation::Ok;
  }

 private:
  rigsim::Block& block_;
  double input_;
};

// A started block, moved to an operating point by a major step there: the
// valve opening set, every other state as the block starts it.
struct PlantAt {
  rigsim::BlockLibrary library;
  rigsim::LibraryBlock block;
  BlockSystem system;
  double t;
  std::vector<double> x;

  PlantAt(const Plant& plant, double time, double valveOpening, double input)
      : library(libraryPath(plant.library)),
        block(library, true),
        system(block, input),
        t(time) {
    block.setTime(0.0);
    block.initializeSampleTimes();
    block.start();
    block.initializeConditions();
    block.states()[plant.valveOpeningState] = valveOpening;
    block.setTime(t);
    block.setInput(input);
    block.outputs(true);
    block.update();
    block.takeResetRequest();
    x.assign(block.states(), block.states() + block.stateCount());
  }
};

// The operating points a run passes through: the start (valve shut), the
// valve half open while it opens, fully open, and half shut while it
// closes.
struct OperatingPoint {
  double t, valveOpening, input;
};
const OperatingPoint kLaterPoints[] = {
    {2.0, 0.5, 0.25}, {5.0, 1.0, 0.0}, {20.0, 0.5, -0.05}};

// The Jacobian at (t, x) differenced one column at a time: column j of the
// result, row i at [j * n + i].
std::vector<double> columnByColumn(rigsim::OdeSystem& system, double t,
                                   std::vector<double> x,
                                   const std::vector<double>& increments) {
  const int n = system.stateCount();
  std::vector<double> f0(n), f1(n), jacobian(n * n);
  EXPECT_EQ(system.derivatives(t, x.data(), f0.data()), Evaluation::Ok);
  for (int j = 0; j < n; ++j) {
    const double saved = x[j];
    x[j] += increments[j];
    const double moved = x[j] - saved;
    EXPECT_EQ(system.derivatives(t, x.data(), f1.data()), Evaluation::Ok);
    x[j] = saved;
    for (int i = 0; i < n; ++i) jacobian[j * n + i] = (f1[i] - f0[i]) / moved;
  }
  return jacobian;
}

// Increments of the size an implicit solver's difference uses, relative to
// each state (and to 1 for a state at zero).
std::vector<double> incrementsFor(const std::vector<double>& x, double size) {
  std::vector<double> increments;
  for (double v : x) increments.push_back(size * std::max(std::fabs(v), 1.0));
  return increments;
}

TEST(SparsityPattern, ProbedAtStartCoversTheJacobianThroughoutTheRun) {
  for (const Plant& plant : kPlants) {
    SCOPED_TRACE(plant.library);
    PlantAt start(plant, 0.0, 0.0, 0.25);
    const rigsim::SparsityPattern pattern =
        rigsim::probeSparsity(start.system, start.t, start.x.data());
    const int n = start.block.stateCount();
    ASSERT_EQ(pattern.size(), n);
    for (int j = 0; j < n; ++j) EXPECT_TRUE(pattern.contains(j, j));
    // The pattern is the Jacobian's, not the whole matrix: a probe that saw
    // every row move would make it so.
    EXPECT_LT(pattern.nonZeros(), n * n);

    std::vector<OperatingPoint> points = {{0.0, 0.0, 0.25}};
    points.insert(points.end(), std::begin(kLaterPoints),
                  std::end(kLaterPoints));
    for (const OperatingPoint& point : points) {
      PlantAt later(plant, point.t, point.valveOpening, point.input);
      for (double size : {1e-9, 1e-6}) {
        const auto jacobian = columnByColumn(
            later.system, later.t, later.x, incrementsFor(later.x, size));
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i)
            if (jacobian[j * n + i] != 0.0) {
              EXPECT_TRUE(pattern.contains(i, j))
                  << "dF" << i << "/dx" << j << " = " << jacobian[j * n + i]
                  << " at t = " << point.t;
            }
      }
    }
  }
}

TEST(SparsityPattern, TheDistributedPlantIsAChainOfSegmentsAndNodes) {
  PlantAt start(kPlants[1], 0.0, 0.0, 0.25);
  const rigsim::SparsityPattern pattern =
      rigsim::probeSparsity(start.system, start.t, start.x.data());
  // A pipe segment's flow moves with its two end heads and itself, a node's
  // head with the flows in and out: a few entries per column, never a full
  // one, and few enough groups that a Jacobian costs a handful of
  // evaluations instead of one per state.
  EXPECT_LT(pattern.nonZeros(), 4 * pattern.size());
  EXPECT_LE(rigsim::groupColumns(pattern).size(), 8u);
}

TEST(GroupedColumns, ShareNoRowAndCoverEveryColumnOnce) {
  for (const Plant& plant : kPlants) {
    SCOPED_TRACE(plant.library);
    PlantAt start(plant, 0.0, 0.0, 0.25);
    const auto pattern =
        rigsim::probeSparsity(start.system, start.t, start.x.data());
    const auto groups = rigsim::groupColumns(pattern);
    std::vector<int> seen(pattern.size(), 0);
    for (const auto& group : groups) {
      std::vector<int> rowUse(pattern.size(), 0);
      for (int j : group) {
        ++seen[j];
        for (int i : pattern.rowsOfColumn[j]) EXPECT_EQ(++rowUse[i], 1);
      }
    }
    for (int count : seen) EXPECT_EQ(count, 1);
  }
}

// The solver's own matrix, filled by the grouped differences, against the
// Jacobian differenced column by column with the same increments.
TEST(GroupedColumns, DifferenceEqualsTheColumnByColumnJacobian) {
  const rigsim::Context context = rigsim::makeContext();
  for (const Plant& plant : kPlants)
    for (const OperatingPoint& point : kLaterPoints) {
      SCOPED_TRACE(std::string(plant.library) + " at t = " +
                   std::to_string(point.t));
      PlantAt at(plant, point.t, point.valveOpening, point.input);
      const int n = at.block.stateCount();
      const rigsim::Vector y(N_VNew_Serial(n, context.get()));
      const rigsim::Vector fy(N_VClone(y.get()));
      const rigsim::Vector work(N_VClone(y.get()));
      std::copy(at.x.begin(), at.x.end(), N_VGetArrayPointer(y.get()));
      rigsim::JacobianSolver solver(at.system, at.t, at.x.data(), y.get(),
                                    rigsim::LinearAlgebraChoice::Dense,
                                    context.get());
      ASSERT_EQ(at.system.derivatives(at.t, at.x.data(),
                                      N_VGetArrayPointer(fy.get())),
                Evaluation::Ok);
      const auto increments = incrementsFor(at.x, 1e-8);
      ASSERT_EQ(solver.difference(at.t, y.get(), fy.get(), increments.data(),
                                  work.get(), solver.matrix()),
                Evaluation::Ok);
      const auto expected =
          columnByColumn(at.system, at.t, at.x, increments);
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          EXPECT_EQ(SUNDenseMatrix_Column(solver.matrix(), j)[i],
                    expected[j * n + i])
              << "dF" << i << "/dx" << j;
      // The state is left as it was found.
      for (int j = 0; j < n; ++j)
        EXPECT_EQ(N_VGetArrayPointer(y.get())[j], at.x[j]);
    }
}

TEST(LinearAlgebra, ChosenFromThePatternDenseForTheLumpedPlantKluForTheDistributed) {
  for (const Plant& plant : kPlants) {
    SCOPED_TRACE(plant.library);
    PlantAt start(plant, 0.0, 0.0, 0.25);
    EXPECT_EQ(rigsim::chooseLinearAlgebra(rigsim::probeSparsity(
                  start.system, start.t, start.x.data())),
              plant.expectedKind);
  }
}

struct PlantRun {
  const char* library;
  const char* input;
  double stop;
};

rigsim::RunResult simulate(const PlantRun& run, rigsim::LinearAlgebraChoice choice) {
  const rigsim::BlockLibrary library(libraryPath(run.library));
  rigsim::LibraryBlock block(library, true);
  rigsim::RunSettings settings;
  settings.solver = rigsim::findSolver("bdf");
  settings.stopTime = run.stop;
  settings.outputInterval = run.stop / 20;
  settings.solverSettings.relativeTolerance = 1e-8;
  settings.solverSettings.absoluteTolerance = 1e-10;
  settings.solverSettings.linearAlgebra = choice;
  const auto columns =
      rigsim::describeOutputs(library.path(), block.outputWidths());
  return rigsim::simulate(block, library.fileName(),
                          rigsim::InputSignal::parse(run.input), columns,
                          settings);
}

// Both plants opening, each solved with KLU and dense: the same rows to
// well within the tolerance, each output measured against its range.
TEST(LinearAlgebra, KluRunsAgreeWithDenseRuns) {
  const PlantRun runs[] = {
      {"tamar_1998_rigblueprints_sf.mex", "0:0.25", 0.003},
      {"Tarnwick_Rigs_sf.mex", "0:1,0.5:-1", 1.0},
  };
  for (const PlantRun& run : runs) {
    SCOPED_TRACE(run.library);
    const auto dense = simulate(run, rigsim::LinearAlgebraChoice::Dense);
    const auto klu = simulate(run, rigsim::LinearAlgebraChoice::SparseKlu);
    ASSERT_EQ(dense.stopMessage, "");
    ASSERT_EQ(klu.stopMessage, "");
    ASSERT_EQ(klu.table.time, dense.table.time);
    const std::size_t outputs = dense.table.rows.front().size();
    for (std::size_t k = 0; k < outputs; ++k) {
      double low = dense.table.rows.front()[k], high = low, worst = 0.0;
      for (std::size_t r = 0; r < dense.table.rows.size(); ++r) {
        low = std::min(low, dense.table.rows[r][k]);
        high = std::max(high, dense.table.rows[r][k]);
        worst = std::max(worst, std::fabs(klu.table.rows[r][k] -
                                          dense.table.rows[r][k]));
      }
      EXPECT_LE(worst, 1e-5 * std::max(high - low, 1e-12)) << "output " << k;
    }
  }
}

}  // namespace
