// Models end to end through rigsim: a model of one table source and one
// library is the library's own run, closed loops against answers known in
// closed form, corners located, and every model that cannot run refused
// before it starts with its file and line.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "host/block/block.h"
#include "host/io/results.h"
#include "tests/host/rigsim_runner.h"

namespace hosttest {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The last line rigsim printed on stdout with the statistics, without its
// wall time, which differs from run to run.
std::string statistics(const std::string& out) {
  const auto at = out.rfind("steps ");
  if (at == std::string::npos) return "";
  const auto wall = out.find(", wall time", at);
  return out.substr(at, wall - at);
}

struct SameAsLibraryCase {
  std::string library;
  std::string table;
  std::string stop;
  std::vector<std::string> options;
};

void PrintTo(const SameAsLibraryCase& c, std::ostream* os) {
  *os << c.library << " --input " << c.table;
}

class ModelOfOneLibrary : public testing::TestWithParam<SameAsLibraryCase> {};

// The model and the library's own run give the same file, byte for byte,
// and the same statistics: the model adds nothing to what the solver sees.
TEST_P(ModelOfOneLibrary, GivesTheLibrarysOwnRunByteForByte) {
  const SameAsLibraryCase& c = GetParam();
  Scratch scratch;
  std::vector<std::string> direct = {"--stop", c.stop, "--input", c.table,
                                     "--out", "direct.csv"};
  direct.insert(direct.end(), c.options.begin(), c.options.end());
  const Outcome library = runRigsim(scratch, c.library, direct);
  ASSERT_EQ(library.status, 0) << library.err;

  std::string model = "block source table points=" + c.table +
                      "\nblock plant library " + libraryPath(c.library) +
                      "\nconnect source -> plant\n";
  const std::string outputs =
      readFile(libraryPath(c.library.substr(0, c.library.rfind('.')) +
                           ".outputs"));
  std::istringstream lines(outputs);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::string name = line.substr(0, line.find('\t'));
    const std::string rest = line.substr(line.find('\t') + 1);
    const std::string unit = rest.substr(0, rest.find('\t'));
    model += "record " + name + " [" + unit + "] = plant." + name + "\n";
  }
  scratch.write("one.model", model);
  std::vector<std::string> viaModel = {"--stop", c.stop, "--out", "model.csv"};
  viaModel.insert(viaModel.end(), c.options.begin(), c.options.end());
  const Outcome modelRun = runRigsimOn(scratch, scratch.path("one.model"), viaModel);
  ASSERT_EQ(modelRun.status, 0) << modelRun.err;
  EXPECT_EQ(readFile(scratch.path("model.csv")), readFile(scratch.path("direct.csv")));
  EXPECT_EQ(statistics(modelRun.out), statistics(library.out));
}

INSTANTIATE_TEST_SUITE_P(
    Plants, ModelOfOneLibrary,
    testing::Values(
        SameAsLibraryCase{"Tarnwick_Rigs_sf.mex", "0:0.5,2:-0.1,4:0.25,6:-0.1", "8", {}},
        SameAsLibraryCase{"tamar_1998_rigblueprints_sf.mex", "0:0.25,6:0,10:-0.05", "14",
                          {"--dt", "0.05"}},
        SameAsLibraryCase{"bouncing_ball_sf.mex", "0:0,1:5", "3", {"--solver", "bdf"}}),
    [](const auto& tested) { return caseName(tested.param.library); });

rigsim::ResultTable runModel(const Scratch& scratch, const std::string& text,
                             const std::vector<std::string>& options) {
  scratch.write("loop.model", text);
  std::vector<std::string> args = options;
  args.insert(args.end(), {"--out", "loop.csv"});
  const Outcome run = runRigsimOn(scratch, scratch.path("loop.model"), args);
  EXPECT_EQ(run.status, 0) << run.err;
  return rigsim::readResults(scratch.path("loop.csv"));
}

// A PI controller (kp = ki = 1) around a first-order lag (tau = 1): the
// open loop is 1/s, so the closed loop follows a unit set-point as
// 1 - exp(-t), and the controller's output is 1 for every t.
TEST(ModelLoops, PiAroundALagFollowsTheClosedForm) {
  Scratch scratch;
  const auto table = runModel(scratch,
                              "block setpoint constant value=1\n"
                              "block error sum signs=+-\n"
                              "block pi pid kp=1 ki=1\n"
                              "block plant lag tau=1\n"
                              "connect setpoint -> error.in1\n"
                              "connect plant -> error.in2\n"
                              "connect error -> pi\n"
                              "connect pi -> plant\n"
                              "record y = plant\n"
                              "record u = pi\n",
                              {"--stop", "5", "--dt", "0.25", "--rtol", "1e-10",
                               "--atol", "1e-12"});
  const auto y = column(table, "y");
  const auto u = column(table, "u");
  ASSERT_EQ(table.time.size(), 21u);
  for (std::size_t i = 0; i < table.time.size(); ++i) {
    EXPECT_NEAR(y[i], 1.0 - std::exp(-table.time[i]), 1e-8) << table.time[i];
    EXPECT_NEAR(u[i], 1.0, 1e-8) << table.time[i];
  }
}

// A ramp through a saturation: the corner at t = 0.5 is located by the
// solver, so a major step lies on it and the output is flat after it.
TEST(ModelLoops, SaturationCornerIsLocated) {
  Scratch scratch;
  const auto table = runModel(scratch,
                              "block r ramp start=0 slope=1\n"
                              "block s saturation lower=-1 upper=0.5\n"
                              "block i integrator\n"
                              "connect r -> s\n"
                              "connect s -> i\n"
                              "record limited = s\n"
                              "record area = i\n",
                              {"--stop", "1", "--solver", "dopri5"});
  double nearest = 1.0;
  for (double t : table.time) nearest = std::min(nearest, std::fabs(t - 0.5));
  EXPECT_LT(nearest, 1e-9);
  // The area under min(t, 0.5) up to t = 1: 0.125 + 0.25.
  EXPECT_NEAR(column(table, "area").back(), 0.375, 1e-9);
}

// A proportional governor around the distributed plant, through a speed
// sensor with a lag: rigsim's model against the same loop integrated here
// by classical Runge-Kutta with a step of 1e-4 s, the library driven
// directly through its host calls (a major step after every step, so that
// its held signs and valve limits refresh as they would).
class GovernedPlantReference {
 public:
  static constexpr double kGain = 0.01, kSetpoint = 10.0, kSensorLag = 0.1;

  GovernedPlantReference()
      : plant_(rigsim::openBlock(libraryPath("tamar_1998_rigblueprints_sf.mex"),
                                 true)) {
    plant_->setTime(0.0);
    plant_->initializeSampleTimes();
    plant_->start();
    plant_->initializeConditions();
    n_ = plant_->stateCount();
    x_.assign(plant_->states(), plant_->states() + n_);
    x_.push_back(0.0);  // the sensor's reading
    outputs_.resize(static_cast<std::size_t>(plant_->outputElementCount()));
    majorStep(0.0);
  }
  ~GovernedPlantReference() { plant_->terminate(); }

  // Runs to `t`, a whole number of steps on.
  void runTo(double t) {
    const double h = 1e-4;
    while (t_ < t - h / 2) {
      step(h);
      t_ += h;
      majorStep(t_);
    }
  }
  double speed() const { return outputs_[4]; }
  double opening() const { return outputs_[8]; }

 private:
  double command(const double* x) const {
    return kGain * (kSetpoint - x[n_]);
  }
  // The loop's right-hand side at (t, x) into dx, as a minor step.
  void slope(double t, const std::vector<double>& x, std::vector<double>& dx) {
    plant_->setTime(t);
    std::copy(x.begin(), x.begin() + n_, plant_->states());
    plant_->setInput(command(x.data()));
    plant_->outputs(false);
    plant_->derivatives();
    plant_->copyOutputs(outputs_.data());
    dx.assign(plant_->derivativeValues(), plant_->derivativeValues() + n_);
    dx.push_back((outputs_[4] - x[n_]) / kSensorLag);
  }
  void step(double h) {
    std::vector<double> k1, k2, k3, k4, y(x_.size());
    const auto at = [&](const std::vector<double>& k, double f) {
      for (std::size_t i = 0; i < x_.size(); ++i) y[i] = x_[i] + f * h * k[i];
      return y;
    };
    slope(t_, x_, k1);
    slope(t_ + h / 2, at(k1, 0.5), k2);
    slope(t_ + h / 2, at(k2, 0.5), k3);
    slope(t_ + h, at(k3, 1.0), k4);
    for (std::size_t i = 0; i < x_.size(); ++i)
      x_[i] += h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
  }
  void majorStep(double t) {
    plant_->setTime(t);
    std::copy(x_.begin(), x_.begin() + n_, plant_->states());
    plant_->setInput(command(x_.data()));
    plant_->outputs(true);
    plant_->copyOutputs(outputs_.data());
    plant_->update();
    static_cast<void>(plant_->takeResetRequest());
    std::copy(plant_->states(), plant_->states() + n_, x_.begin());
  }

  std::unique_ptr<rigsim::Block> plant_;
  int n_ = 0;
  double t_ = 0.0;
  std::vector<double> x_;
  std::vector<double> outputs_;
};

TEST(ModelLoops, GovernedPlantFollowsAnIndependentReference) {
  Scratch scratch;
  const auto table = runModel(
      scratch,
      "block plant library " + libraryPath("tamar_1998_rigblueprints_sf.mex") +
          "\nblock setpoint constant value=10\n"
          "block sensor lag tau=0.1\n"
          "block error sum signs=+-\n"
          "block governor gain k=0.01\n"
          "connect plant.shaft_speed -> sensor\n"
          "connect setpoint -> error.in1\n"
          "connect sensor -> error.in2\n"
          "connect error -> governor\n"
          "connect governor -> plant\n"
          "record speed = plant.shaft_speed\n"
          "record opening = plant.valve_opening\n",
      {"--stop", "8", "--dt", "1", "--rtol", "1e-11", "--atol", "1e-12"});
  GovernedPlantReference reference;
  const auto speed = column(table, "speed");
  const auto opening = column(table, "opening");
  ASSERT_EQ(table.time.size(), 9u);
  for (std::size_t i = 1; i < table.time.size(); ++i) {
    reference.runTo(table.time[i]);
    SCOPED_TRACE(table.time[i]);
    EXPECT_NEAR(speed[i], reference.speed(), 1e-6 * std::fabs(reference.speed()));
    EXPECT_NEAR(opening[i], reference.opening(), 1e-7);
  }
  // The loop is closing: the valve has opened and the speed has risen.
  EXPECT_GT(opening.back(), 0.15);
  EXPECT_GT(speed.back(), 5.0);
}

// Three instances of one library in one model, each with its own
// structure: two driven alike agree to the last bit, and each level
// follows its own input, not another instance's.
TEST(ModelLoops, InstancesOfOneLibraryKeepTheirOwnStates) {
  Scratch scratch;
  const std::string ball = libraryPath("bouncing_ball_sf.mex");
  const auto table = runModel(scratch,
                              "block slow table points=0:0.2\n"
                              "block fast table points=0:0.5\n"
                              "block a library " + ball + "\n"
                              "block b library " + ball + "\n"
                              "block c library " + ball + "\n"
                              "connect slow -> a\n"
                              "connect fast -> b\n"
                              "connect slow -> c\n"
                              "record a_level = a.level\n"
                              "record b_level = b.level\n"
                              "record c_level = c.level\n"
                              "record a_height = a.height\n"
                              "record c_height = c.height\n",
                              {"--stop", "3", "--dt", "0.5", "--rtol", "1e-10",
                               "--atol", "1e-12"});
  EXPECT_EQ(column(table, "a_level"), column(table, "c_level"));
  EXPECT_EQ(column(table, "a_height"), column(table, "c_height"));
  const auto a = column(table, "a_level");
  const auto b = column(table, "b_level");
  for (std::size_t i = 0; i < table.time.size(); ++i) {
    // The level integrates the input from 0.5 and is held at 1.
    EXPECT_NEAR(a[i], std::min(0.5 + 0.2 * table.time[i], 1.0), 1e-9);
    EXPECT_NEAR(b[i], std::min(0.5 + 0.5 * table.time[i], 1.0), 1e-9);
  }
}

// A model without a state (sources and math alone) still runs: the
// solvers are given a state that never moves.
TEST(ModelLoops, ModelWithoutStatesRuns) {
  Scratch scratch;
  const auto table = runModel(scratch,
                              "block r ramp start=1 slope=2\n"
                              "block g gain k=3\n"
                              "connect r -> g\n"
                              "record y = g\n",
                              {"--stop", "2", "--dt", "0.5"});
  EXPECT_EQ(column(table, "y"), (std::vector<double>{0, 0, 0, 3, 6}));
}

struct BadModel {
  std::string what;
  std::string text;
  std::string message;
};

void PrintTo(const BadModel& c, std::ostream* os) { *os << c.what; }

class BadModels : public testing::TestWithParam<BadModel> {};

// Each refused before the run: exit 2, the file and line named, nothing
// written.
TEST_P(BadModels, AreRefusedBeforeTheRun) {
  const BadModel& c = GetParam();
  Scratch scratch;
  scratch.write("bad.model", c.text);
  const Outcome run =
      runRigsimOn(scratch, scratch.path("bad.model"), {"--out", "never.csv"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  for (const std::string& file : scratch.files())
    EXPECT_EQ(file.find("never"), std::string::npos) << file;
}

const std::string kSource = "block c constant value=1\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, BadModels,
    testing::Values(
        BadModel{"unknown built-in", "block g gain k=2\nblock q quux\n",
                 "bad.model:2:"},
        BadModel{"unknown library", kSource + "block p library /no/such.mex\n",
                 "bad.model:2: block p: no block library /no/such.mex"},
        BadModel{"unknown port", kSource + "block g gain k=2\nconnect c.nope -> g\nrecord y = g\n",
                 "bad.model:3: c.nope: block c has no output port or element named nope"},
        BadModel{"unknown block", kSource + "block g gain k=2\nconnect d -> g\nrecord y = g\n",
                 "bad.model:3: no block named d"},
        BadModel{"input left unconnected", kSource + "block g gain k=2\nrecord y = g\n",
                 "bad.model:2: input g.in is not connected"},
        BadModel{"two drivers", kSource + "block d constant value=2\nblock g gain k=2\n"
                     "connect c -> g\nconnect d -> g\nrecord y = g\n",
                 "bad.model:5: g is driven twice"},
        BadModel{"widths differ", kSource + "block m mux inputs=2\nblock g gain k=2\n"
                     "connect c -> m.in1\nconnect c -> m.in2\nconnect m -> g\nrecord y = g\n",
                 "bad.model:6: m has 2 elements, but g takes 1"},
        BadModel{"algebraic loop", kSource + "block s sum signs=+-\nblock g gain k=2\n"
                     "connect c -> s.in1\nconnect g -> s.in2\nconnect s -> g\nrecord y = g\n",
                 "bad.model:2: algebraic loop: s.out -> g.in, g.out -> s.in2"},
        BadModel{"impossible parameter", "block l lag tau=-1\n", "bad.model:1: block l:"},
        BadModel{"placeholder without a value", "block g constant value={k}\nrecord y = g\n",
                 "bad.model:1:"}),
    [](const auto& tested) { return caseName(tested.param.what); });

}  // namespace
}  // namespace hosttest
