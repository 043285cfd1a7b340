// rigsim trim: the steady point of each plant at full and partial
// opening, and with an output held, is a fixed point of a run (a run
// started there stays there), and what trim refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "host/io/results.h"
#include "tests/host/rigsim_runner.h"

namespace hosttest {
namespace {

// The states line of a saved state, its hexadecimal numbers read back.
std::vector<double> savedStates(const std::string& path) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("states ", 0) != 0) continue;
    std::istringstream words(line.substr(7));
    std::size_t count = 0;
    words >> count;
    std::vector<double> states;
    for (std::string word; words >> word;) states.push_back(std::strtod(word.c_str(), nullptr));
    EXPECT_EQ(states.size(), count);
    return states;
  }
  ADD_FAILURE() << "no states line in " << path;
  return {};
}

// The changes of method on a run's statistics line; -1 when it has none.
long solverSwitches(const std::string& out) {
  std::smatch found;
  if (!std::regex_search(out, found, std::regex("solver switches ([0-9]+)")))
    return -1;
  return std::stol(found[1]);
}

constexpr long kMostSwitchesAtRest = 3;

struct TrimCase {
  const char* description;
  const char* library;
  const char* input;  // of the run whose end Newton starts from
  const char* hold;   // the valve opening
};

const TrimCase kTrims[] = {
    {"lumped, full opening", "Tarnwick_Rigs_sf.mex", "0:0.25,6:0", "x[6]=1"},
    {"lumped, opening 0.6", "Tarnwick_Rigs_sf.mex", "0:0.25,2.4:0", "x[6]=0.6"},
    {"distributed, full opening", "tamar_1998_rigblueprints_sf.mex", "0:0.25,6:0", "x[6]=1"},
    {"distributed, opening 0.6", "tamar_1998_rigblueprints_sf.mex", "0:0.25,2.4:0", "x[6]=0.6"},
};

class TrimPoint : public testing::TestWithParam<TrimCase> {};

// A minute into the run the slow surge is far from settled (its time
// constants are minutes): a run from there moves, a run from trim's point
// does not.
TEST_P(TrimPoint, IsAFixedPointOfARun) {
  const TrimCase& c = GetParam();
  Scratch scratch;
  const Outcome trimmed = runRigsimOn(
      scratch, libraryPath(c.library),
      {"--at-time", "60", "--input", c.input, "--hold", c.hold, "--save-final",
       scratch.path("steady.state")},
      "trim");
  ASSERT_EQ(trimmed.status, 0) << trimmed.out << trimmed.err;
  const Outcome ran = runRigsim(
      scratch, c.library,
      {"--initial", scratch.path("steady.state"), "--stop", "160", "--input", "0",
       "--save-final", scratch.path("after.state")});
  ASSERT_EQ(ran.status, 0) << ran.err;
  // auto takes no turns between its methods at the crossings of a steady
  // run (a rule that did ran the lumped plant back and forth at each of
  // them): to BDF, and at most one leave of it and a return.
  const long switches = solverSwitches(ran.out);
  EXPECT_GE(switches, 0) << "no statistics line: " << ran.out;
  EXPECT_LE(switches, kMostSwitchesAtRest) << ran.out;
  const std::vector<double> steady = savedStates(scratch.path("steady.state"));
  const std::vector<double> after = savedStates(scratch.path("after.state"));
  ASSERT_EQ(steady.size(), after.size());
  for (std::size_t i = 0; i < steady.size(); ++i)
    EXPECT_NEAR(after[i], steady[i], 1e-9 * std::max(std::fabs(steady[i]), 1.0))
        << "x[" << i << "] after 100 s";
}

INSTANTIATE_TEST_SUITE_P(Trim, TrimPoint, testing::ValuesIn(kTrims),
                         [](const auto& param) {
                           return caseName(param.param.description);
                         });

// The last row of a run's results, by column name.
double lastValue(const std::string& csv, const std::string& name) {
  const std::vector<double> values = column(rigsim::readResults(csv), name);
  return values.empty() ? std::nan("") : values.back();
}

struct HeldOutputCase {
  const char* description;
  const char* library;
  const char* input;   // of the run whose end Newton starts from
  const char* output;  // the output held
  double value;
};

// The starts on the valve's stop (ramped open for 6 s) and off it (to
// 0.6); on the stop the block's limit mode holds the opening, which a
// minor step then does not see.
const HeldOutputCase kHeldOutputs[] = {
    {"lumped, speed from the stop", "Tarnwick_Rigs_sf.mex", "0:0.25,6:0",
     "shaft_speed", 23.0},
    {"lumped, head from opening 0.6", "Tarnwick_Rigs_sf.mex", "0:0.25,2.4:0",
     "junction_head", 355.0},
    {"distributed, speed from the stop", "tamar_1998_rigblueprints_sf.mex",
     "0:0.25,6:0", "shaft_speed", 16.3},
    {"distributed, power from opening 0.6", "tamar_1998_rigblueprints_sf.mex",
     "0:0.25,2.4:0", "power", 1.0e8},
};

class HeldOutputPoint : public testing::TestWithParam<HeldOutputCase> {};

// A held output frees the opening (whose rate is the input alone): the
// point found is a fixed point of a run, the output at the held value
// there, and holding the opening found gives that output back.  The runs
// are implicit throughout: from the point the explicit start of the
// default solver takes hundreds of thousands of steps before it turns
// to the stiff method.
TEST_P(HeldOutputPoint, IsAFixedPointWithTheOutputAtItsValue) {
  const HeldOutputCase& c = GetParam();
  Scratch scratch;
  const std::string hold = std::string(c.output) + "=" + std::to_string(c.value);
  const Outcome trimmed = runRigsimOn(
      scratch, libraryPath(c.library),
      {"--at-time", "60", "--input", c.input, "--hold", hold, "--save-final",
       scratch.path("steady.state")},
      "trim");
  ASSERT_EQ(trimmed.status, 0) << trimmed.out << trimmed.err;
  EXPECT_NE(trimmed.out.find("x[6] (freed)"), std::string::npos) << trimmed.out;
  const std::vector<double> steady = savedStates(scratch.path("steady.state"));
  ASSERT_GT(steady.size(), 6u);
  const double opening = steady[6];
  EXPECT_GT(opening, 0.0);
  EXPECT_LT(opening, 1.0);

  const Outcome ran = runRigsim(
      scratch, c.library,
      {"--initial", scratch.path("steady.state"), "--stop", "160", "--input", "0",
       "--solver", "bdf", "--save-final", scratch.path("after.state"), "--out",
       scratch.path("run.csv")});
  ASSERT_EQ(ran.status, 0) << ran.err;
  const std::vector<double> after = savedStates(scratch.path("after.state"));
  ASSERT_EQ(steady.size(), after.size());
  for (std::size_t i = 0; i < steady.size(); ++i)
    EXPECT_NEAR(after[i], steady[i], 1e-9 * std::max(std::fabs(steady[i]), 1.0))
        << "x[" << i << "] after 100 s";
  EXPECT_NEAR(lastValue(scratch.path("run.csv"), c.output), c.value, 1e-9 * c.value);

  // The opening found, held, from the same start.
  char held[64];
  std::snprintf(held, sizeof held, "x[6]=%.17g", opening);
  const Outcome forward = runRigsimOn(
      scratch, libraryPath(c.library),
      {"--at-time", "60", "--input", c.input, "--hold", held, "--save-final",
       scratch.path("forward.state")},
      "trim");
  ASSERT_EQ(forward.status, 0) << forward.out << forward.err;
  ASSERT_EQ(runRigsim(scratch, c.library,
                      {"--initial", scratch.path("forward.state"), "--stop", "61",
                       "--input", "0", "--solver", "bdf", "--out",
                       scratch.path("forward.csv")})
                .status,
            0);
  EXPECT_NEAR(lastValue(scratch.path("forward.csv"), c.output), c.value, 1e-8 * c.value);
}

INSTANTIATE_TEST_SUITE_P(Trim, HeldOutputPoint, testing::ValuesIn(kHeldOutputs),
                         [](const auto& param) {
                           return caseName(param.param.description);
                         });

struct Refused {
  std::vector<std::string> args;
  int status;
  const char* message;
};

// Bad input, exit 2, is in the table of linearize_test.cpp.
const Refused kRefused[] = {
    {{"--hold", "x[6]=1"}, 2, "needs its operating point"},
    // The opening free, its derivative the input alone: no isolated
    // steady point, and Newton says so.
    {{"--at-time", "60", "--input", "0:0.25,2.4:0"}, 1,
     "Newton did not reach a steady point"},
    // A speed the valve reaches only beyond full opening, and an opening
    // rate that is not zero: no point, each said.
    {{"--at-time", "60", "--input", "0:0.25,2.4:0", "--hold", "shaft_speed=21"}, 1,
     "no steady point: x[6], left free for shaft_speed=21, went to 1.39"},
    {{"--at-time", "60", "--input", "0:0.25,2.4:0,50:0.01", "--hold", "shaft_speed=23"},
     1, "the derivative of x[6], left free for shaft_speed=23, is 0.01 whatever"},
};

TEST(Trim, RefusesWhatHasNoPoint) {
  Scratch scratch;
  for (const Refused& c : kRefused) {
    SCOPED_TRACE(c.message);
    const Outcome refused =
        runRigsimOn(scratch, libraryPath("Tarnwick_Rigs_sf.mex"), c.args, "trim");
    EXPECT_EQ(refused.status, c.status);
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
  }
}

}  // namespace
}  // namespace hosttest
