// The default solver, auto: BDF while the problem is stiff, the explicit
// method while it is not, the change made during a run and shown by
// --verbose; and the lumped plant's shut-valve ring at the default settings
// agrees with a tight explicit run.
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

const std::string kLumped = "Tarnwick_Rigs_sf.mex";
const std::string kDistributed = "tamar_1998_rigblueprints_sf.mex";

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

// Whether the run is on BDF at time t.
bool onBdfAt(const std::vector<Switch>& switches, double t) {
  bool onBdf = false;
  for (const Switch& s : switches)
    if (s.t <= t) onBdf = s.toBdf;
  return onBdf;
}

// The simulated time spent on BDF within [from, to).
double timeOnBdf(const std::vector<Switch>& switches, double from,
                 double to) {
  double total = 0.0;
  double since = from;
  bool onBdf = onBdfAt(switches, from);
  for (const Switch& s : switches) {
    if (s.t <= from || s.t >= to) continue;
    if (onBdf) total += s.t - since;
    since = s.t;
    onBdf = s.toBdf;
  }
  if (onBdf) total += to - since;
  return total;
}

// Over [from, to): on BDF throughout, or on the explicit method except for
// at most `tries` seconds of trying BDF.
struct Span {
  double from, to;
  bool onBdf;
  double tries;
};

struct SwitchCase {
  const char* name;
  const std::string& library;
  const char* input;
  const char* stop;
  std::vector<Span> spans;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class AutoSwitching : public ::testing::TestWithParam<SwitchCase> {};

// At the default settings, with no solver named.
TEST_P(AutoSwitching, RunsBdfExactlyWhileTheProblemIsStiff) {
  const SwitchCase& c = GetParam();
  Scratch scratch;
  const Outcome run = runRigsim(scratch, c.library,
                                {"--input", c.input, "--stop", c.stop,
                                 "--verbose"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("solver auto"), std::string::npos) << run.out;
  const std::vector<Switch> switches = switchesFrom(run.err);
  EXPECT_EQ(switchCountFrom(run.out), static_cast<long>(switches.size()))
      << run.out;
  for (const Span& span : c.spans) {
    const double onBdf = timeOnBdf(switches, span.from, span.to);
    if (span.onBdf)
      EXPECT_EQ(onBdf, span.to - span.from)
          << "[" << span.from << ", " << span.to << ")\n" << run.err;
    else
      EXPECT_LE(onBdf, span.tries)
          << "[" << span.from << ", " << span.to << ")\n" << run.err;
  }
}

// Block A is stiff while its valve is open (eigenvalues near -4e6) and
// rings undamped at 1349.5 rad/s while it is shut; block B is never stiff,
// though its slowest decaying mode (-874) brings the explicit method's
// steps near its stability limit, where BDF may be tried once, for a few
// dozen steps.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, AutoSwitching,
    ::testing::Values(
        SwitchCase{"LumpedShutThroughout", kLumped, "0", "2",
                   {{0.0, 2.0, false, 0.0}}},
        // Open at 0.5/s until t = 1, shut at t = 1.5, opened again at
        // t = 2.
        SwitchCase{"LumpedOpenShutOpen", kLumped, "0:0.5,1:-1,2:0.5", "3",
                   {{0.1, 1.45, true, 0.0},
                    {1.55, 2.0, false, 0.0},
                    {2.1, 3.0, true, 0.0}}},
        SwitchCase{"DistributedOpening", kDistributed, "0:0.25", "10",
                   {{0.0, 10.0, false, 0.3}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A fixed method never switches, and says so.
TEST(AutoSwitching, AFixedMethodReportsNoSwitch) {
  Scratch scratch;
  const Outcome run =
      runRigsim(scratch, kLumped,
                {"--solver", "bdf", "--input", "0:0.25", "--stop", "1",
                 "--verbose"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(switchCountFrom(run.out), 0) << run.out;
  EXPECT_TRUE(switchesFrom(run.err).empty()) << run.err;
}

// The worst difference of an output from the reference over the
// reference's range of it, and where it is.
struct Disagreement {
  double share = 0.0;
  std::string column;
  double t = 0.0;
};

Disagreement worstDisagreement(const rigsim::ResultTable& run,
                               const rigsim::ResultTable& reference) {
  Disagreement worst;
  for (const auto& c : reference.columns) {
    const std::vector<double> a = column(run, c.name);
    const std::vector<double> b = column(reference, c.name);
    const auto [low, high] = std::minmax_element(b.begin(), b.end());
    if (*high - *low <= 0.0) continue;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      const double share = std::fabs(a[i] - b[i]) / (*high - *low);
      if (share > worst.share) worst = {share, c.name, reference.time[i]};
    }
  }
  return worst;
}

// The default run of the lumped plant with its valve shut against a tight
// Dormand-Prince run (tests/host/reference_test checks the default runs of
// the other scenarios against the committed references; the lumped block's
// shut-valve reference is a BDF run, which damps the ring).  Tight runs at
// 1e-9 to 1e-12 disagree among themselves by up to 3e-4 of the junction
// head's range after 1 s of ringing (the head moves by 1e-8 m on 413 m, so
// its last bits are rounding), while BDF at the default tolerances, which
// damps the ring, is off by 3e-3: the bound tells the two apart.
TEST(DefaultSettings, KeepTheShutValveRingOfATightExplicitRun) {
  Scratch scratch;
  const std::vector<std::string> scenario = {"--input", "0", "--stop", "1",
                                             "--dt", "0.001"};
  std::vector<std::string> defaults = scenario;
  defaults.insert(defaults.end(), {"--out", scratch.path("default.csv")});
  const Outcome run = runRigsim(scratch, kLumped, defaults);
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> tight = scenario;
  tight.insert(tight.end(),
               {"--solver", "dopri5", "--rtol", "1e-12", "--atol", "1e-12",
                "--out", scratch.path("tight.csv")});
  const Outcome reference = runRigsim(scratch, kLumped, tight);
  ASSERT_EQ(reference.status, 0) << reference.err;
  const rigsim::ResultTable a = rigsim::readResults(scratch.path("default.csv"));
  const rigsim::ResultTable b = rigsim::readResults(scratch.path("tight.csv"));
  ASSERT_EQ(a.time.size(), b.time.size());
  const Disagreement worst = worstDisagreement(a, b);
  EXPECT_LT(worst.share, 1e-3) << worst.column << " at t = " << worst.t;
}

}  // namespace
}  // namespace hosttest
