// The switching solver `auto`: BDF while the problem is stiff, the
// explicit method while it is not, the change made during a run and
// shown by --verbose; and its results agree with a tight run of a fixed
// method.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/host/rigsim_runner.h"

namespace hosttest {
namespace {

struct Switch {
  double t;
  bool toBdf;
};

// The changes of method that --verbose printed, in order.
std::vector<Switch> switchesFrom(const std::string& err) {
  std::vector<Switch> found;
  const std::regex line(
      "rigsim: t = ([-0-9.e+]+): solver (dopri5 -> bdf|bdf -> dopri5) "
      "\\(spectral radius [-0-9.e+]+, step [-0-9.e+]+\\)");
  for (auto it = std::sregex_iterator(err.begin(), err.end(), line);
       it != std::sregex_iterator(); ++it)
    found.push_back({std::stod((*it)[1]), (*it)[2] == "dopri5 -> bdf"});
  return found;
}

long switchCountFrom(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("solver switches ([0-9]+)")))
    return -1;
  return std::stol(m[1]);
}

// The worst difference of any output over its range in the reference.
double worstDisagreement(const rigsim::ResultTable& run,
                         const rigsim::ResultTable& reference,
                         std::string& where) {
  double worst = 0.0;
  for (const auto& c : reference.columns) {
    const auto a = column(run, c.name);
    const auto b = column(reference, c.name);
    const auto [low, high] = std::minmax_element(b.begin(), b.end());
    if (*high - *low <= 0.0) continue;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      const double d = std::fabs(a[i] - b[i]) / (*high - *low);
      if (d > worst) {
        worst = d;
        where = c.name;
      }
    }
  }
  return worst;
}

struct AutoCase {
  const char* name;
  const char* library;
  const char* input;
  const char* stop;
  const char* dt;
  // The fixed method that does best on the scenario, run tight.
  const char* referenceSolver;
  // On BDF throughout [bdfFrom, bdfUntil), and after `explicitFrom`
  // on the explicit method without a switch to BDF.  bdfFrom < 0: never
  // on BDF past the start's single try.
  double bdfFrom, bdfUntil, explicitFrom;
  double agreement;  // of each output's range
};

void PrintTo(const AutoCase& c, std::ostream* os) { *os << c.name; }

class AutoSolver : public ::testing::TestWithParam<AutoCase> {};

TEST_P(AutoSolver, SwitchesWithTheStiffnessAndAgreesWithATightRun) {
  const AutoCase& c = GetParam();
  Scratch scratch;
  const std::vector<std::string> scenario = {"--input", c.input, "--stop",
                                             c.stop, "--dt", c.dt};
  std::vector<std::string> autoArgs = scenario;
  autoArgs.insert(autoArgs.end(), {"--solver", "auto", "--verbose", "--out",
                                   scratch.path("auto.csv")});
  const Outcome run = runRigsim(scratch, c.library, autoArgs);
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> tightArgs = scenario;
  tightArgs.insert(tightArgs.end(),
                   {"--solver", c.referenceSolver, "--rtol", "1e-10", "--atol",
                    "1e-12", "--out", scratch.path("tight.csv")});
  const Outcome tight = runRigsim(scratch, c.library, tightArgs);
  ASSERT_EQ(tight.status, 0) << tight.err;

  const std::vector<Switch> switches = switchesFrom(run.err);
  EXPECT_EQ(switchCountFrom(run.out), static_cast<long>(switches.size()))
      << run.out;
  // On which method the run is at time t.
  const auto onBdfAt = [&](double t) {
    bool onBdf = false;
    for (const Switch& s : switches)
      if (s.t <= t) onBdf = s.toBdf;
    return onBdf;
  };
  if (c.bdfFrom >= 0.0) {
    for (double t = c.bdfFrom; t < c.bdfUntil; t += 0.01)
      ASSERT_TRUE(onBdfAt(t)) << t << "\n" << run.err;
  } else {
    // The start's try of BDF, and nothing more.
    EXPECT_LE(switches.size(), 2u) << run.err;
  }
  for (const Switch& s : switches) {
    if (s.t > c.explicitFrom) {
      EXPECT_FALSE(s.toBdf) << s.t << "\n" << run.err;
    }
  }
  EXPECT_FALSE(onBdfAt(c.explicitFrom)) << run.err;

  std::string where;
  const double worst =
      worstDisagreement(rigsim::readResults(scratch.path("auto.csv")),
                        rigsim::readResults(scratch.path("tight.csv")), where);
  EXPECT_LT(worst, c.agreement) << where;
}

// Block A is stiff while its valve is open and rings undamped while it is
// shut (here from t = 1.5 on); block B is never stiff.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, AutoSolver,
    ::testing::Values(
        AutoCase{"LumpedOpenThenShut", "Tarnwick_Rigs_sf.mex", "0:0.25,1:-0.5",
                 "3", "0.01", "bdf", 0.2, 1.45, 1.6, 1e-3},
        AutoCase{"DistributedOpening", "tamar_1998_rigblueprints_sf.mex",
                 "0:0.25", "10", "0.05", "dopri5", -1.0, 0.0, 0.01, 1e-5}),
    [](const auto& param_info) {
      return std::string(param_info.param.name);
    });

// A fixed method never switches, and says so.
TEST(AutoSolver, AFixedMethodReportsNoSwitch) {
  Scratch scratch;
  const Outcome run =
      runRigsim(scratch, "Tarnwick_Rigs_sf.mex",
                {"--solver", "bdf", "--input", "0:0.25", "--stop", "1",
                 "--verbose"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(switchCountFrom(run.out), 0) << run.out;
  EXPECT_TRUE(switchesFrom(run.err).empty()) << run.err;
}

}  // namespace
}  // namespace hosttest
