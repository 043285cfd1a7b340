// rigsim used wrongly: each case must say what is wrong, exit non-zero and
// leave no file behind, neither a result file nor a scratch file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "tests/host/rigsim_runner.h"

namespace hosttest {
namespace {

struct BadUse {
  std::string what;
  // The library: a file of the build tree, or "@name" for a file the test
  // writes into its scratch directory.
  std::string library;
  std::vector<std::string> args;
  int status;
  std::string message;
};

const std::string kBall = "bouncing_ball_sf.mex";
constexpr int kOutputFailed = 4;

// Files the test makes in the scratch directory before each case.
const std::vector<std::string> kFixtureFiles = {
    "fake.mex",  "bad_rows.csv", "input.fifo",          "taken.csv",
    "taken.mat", "taken.png",    "bouncing_ball_sf.mex", "bouncing_ball_sf.outputs"};

// Every option that takes one value, given twice.
std::vector<BadUse> repeatedOptions() {
  const std::pair<const char*, const char*> options[] = {
      {"--stop", "1"},     {"--input", "0.5"},   {"--solver", "adams"},
      {"--rtol", "1e-6"},  {"--atol", "1e-8"},   {"--max-step", "0.1"},
      {"--dt", "0.1"},     {"--plot", "p.png"},
  };
  std::vector<BadUse> cases;
  for (const auto& [option, value] : options)
    cases.push_back({"repeated" + std::string(option), kBall,
                     {option, value, option, value}, 2,
                     std::string(option) + " is given more than once"});
  cases.push_back({"repeated in both forms", kBall, {"--stop=1", "--stop", "2"},
                   2, "--stop is given more than once"});
  return cases;
}

std::vector<BadUse> badUses() {
  std::vector<BadUse> cases = {
      {"missing library", "no_such_library.mex", {}, 3,
       "cannot open block library"},
      {"not a library", "@fake.mex", {}, 3, "is not a loadable block library"},
      {"no gateway", "no_gateway", {}, 3, "exports no gateway"},
      {"outputs file of another length", "@bouncing_ball_sf.mex", {}, 3,
       "bouncing_ball_sf.outputs names 2 outputs, but the library declares 5 "
       "output elements"},
      {"malformed input table", kBall, {"--input", "0:1,x:2"}, 2, "--input"},
      {"CSV input with a bad row", kBall, {"--input", "@bad_rows.csv"}, 2,
       "bad_rows.csv"},
      {"negative stop time", kBall, {"--stop", "-1"}, 2,
       "--stop must be positive"},
      {"stop time not a number", kBall, {"--stop", "soon"}, 2,
       "--stop needs a number"},
      {"unknown solver", kBall, {"--solver", "ode45"}, 2,
       "unknown solver \"ode45\""},
      {"unknown option", kBall, {"--speed", "2"}, 2, "unknown option"},
      {"option without value", kBall, {"--rtol"}, 2, "--rtol needs a value"},
      {"tolerance finer than doubles resolve", kBall, {"--rtol", "1e-13"}, 2,
       "asks for more than double precision resolves"},
      {"unknown result format", kBall, {"--out", "results.txt"}, 2,
       "must end in .csv or .mat"},
      {"plot not a PNG", kBall, {"--plot", "plot.svg"}, 2, "must end in .png"},
      {"page not HTML", kBall, {"--html", "page.htm"}, 2, "must end in .html"},
      {"max step for a fixed-step solver", kBall,
       {"--solver", "rk4", "--max-step", "0.1"}, 2, "--max-step applies"},
      // Runs that could not finish.
      {"stop time too short to step", kBall, {"--stop", "1e-200"}, 2,
       "--stop 1e-200 is too short for the solvers to take a step"},
      {"grid finer than any run writes", kBall, {"--dt", "1e-300"}, 2,
       "rows; a run writes at most"},
      {"largest step finer than any run takes", kBall, {"--max-step", "1e-300"},
       2, "steps; a run takes at most"},
      {"fixed step finer than any run takes", kBall,
       {"--solver", "rk4", "--stop", "1e9"}, 2, "steps; a run takes at most"},
      // Inputs that are not a number, a table or a readable CSV file.
      {"input too large to square", kBall, {"--input", "1e300"}, 2,
       "value 1e+300 is beyond"},
      {"input a device", kBall, {"--input", "/dev/zero"}, 2,
       "'/dev/zero' is not a regular file"},
      {"input a FIFO", kBall, {"--input", "@input.fifo"}, 2,
       "is not a regular file"},
      {"input a directory", kBall, {"--input", "@."}, 2, "is a directory"},
      {"input longer than a file name", kBall,
       {"--input", std::string(5000, 'x')}, 2, "too long to be a file name"},
      // Result files that cannot be written: the run is done, and neither
      // a part of the file nor a scratch file is left.
      {"result in a missing directory", kBall,
       {"--stop", "1", "--out", "@missing/r.csv"}, kOutputFailed,
       "cannot write"},
      {"plot in a missing directory", kBall,
       {"--stop", "1", "--plot", "@missing/r.png"}, kOutputFailed,
       "cannot write"},
      {"CSV result where a directory is", kBall,
       {"--stop", "1", "--out", "@taken.csv"}, kOutputFailed,
       "cannot write"},
      {"MAT result where a directory is", kBall,
       {"--stop", "1", "--out", "@taken.mat"}, kOutputFailed,
       "cannot write"},
      {"plot where a directory is", kBall,
       {"--stop", "1", "--plot", "@taken.png"}, kOutputFailed,
       "cannot write"},
  };
  for (BadUse& repeated : repeatedOptions()) cases.push_back(repeated);
  return cases;
}

void PrintTo(const BadUse& use, std::ostream* os) { *os << use.what; }

class BadUseTest : public ::testing::TestWithParam<BadUse> {};

TEST_P(BadUseTest, SaysWhatIsWrongAndWritesNothing) {
  const BadUse& bad = GetParam();
  Scratch scratch;
  scratch.write("fake.mex", "this is text, not a shared library\n");
  scratch.write("bad_rows.csv", "time,value\n0,1\n1,two\n2,3\n");
  // The ball with an outputs file that names two of its five outputs.
  std::filesystem::copy_file(libraryPath(kBall),
                             scratch.path("bouncing_ball_sf.mex"));
  scratch.write("bouncing_ball_sf.outputs", "height\tm\nvelocity\tm/s\n");
  ASSERT_EQ(mkfifo(scratch.path("input.fifo").c_str(), 0600), 0);
  for (const char* taken : {"taken.csv", "taken.mat", "taken.png"}) {
    ASSERT_EQ(mkdir(scratch.path(taken).c_str(), 0700), 0);
    scratch.write(std::string(taken) + "/inside", "");
  }
  std::vector<std::string> args;
  // Result files that would be written were the case not wrong; a plot
  // only where the case names none, since --plot may be given once.  A
  // case of a result file that cannot be written stands alone, since the
  // files that can be are written.
  if (bad.status != kOutputFailed) {
    args.insert(args.end(), {"--out", scratch.path("out.csv"), "--out",
                             scratch.path("out.mat")});
    const bool casePlots = std::any_of(
        bad.args.begin(), bad.args.end(),
        [](const std::string& a) { return a.rfind("--plot", 0) == 0; });
    if (!casePlots)
      args.insert(args.end(), {"--plot", scratch.path("out.png")});
  }
  // The case's own arguments last, where an option without its value is.
  for (const std::string& arg : bad.args)
    args.push_back(arg.rfind('@', 0) == 0 ? scratch.path(arg.substr(1)) : arg);
  std::string library = bad.library;
  if (library.rfind('@', 0) == 0)
    library = scratch.path(library.substr(1));
  else if (library == "no_gateway")
    library = fixturePath("no_gateway.mex");
  else
    library = libraryPath(library);

  const Outcome outcome = runRigsimOn(scratch, library, args);

  EXPECT_EQ(outcome.status, bad.status) << outcome.err;
  EXPECT_NE(outcome.err.find(bad.message), std::string::npos) << outcome.err;
  std::vector<std::string> left = scratch.files();
  left.erase(std::remove_if(left.begin(), left.end(),
                            [](const std::string& f) {
                              return std::find(kFixtureFiles.begin(),
                                               kFixtureFiles.end(),
                                               f) != kFixtureFiles.end();
                            }),
             left.end());
  EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
}

INSTANTIATE_TEST_SUITE_P(Cases, BadUseTest, ::testing::ValuesIn(badUses()),
                         [](const auto& param_info) {
                           return caseName(param_info.param.what);
                         });

TEST(CommandLine, HelpListsEverySolver) {
  Scratch scratch;
  const Outcome outcome = runRigsimOn(scratch, "", {}, "--help");
  EXPECT_EQ(outcome.status, 0);
  for (const char* solver : {"bdf", "adams", "dopri5", "bs32", "euler", "rk4"})
    EXPECT_NE(outcome.out.find(std::string("  ") + solver), std::string::npos)
        << solver;
}

// Each command's --help is the help, exit 0, also after other options and
// before the library's file that a run would need.
TEST(CommandLine, EveryCommandPrintsTheHelpWithHelp) {
  Scratch scratch;
  const Outcome whole = runRigsimOn(scratch, "", {}, "--help");
  const struct {
    const char* command;
    const char* library;
    std::vector<std::string> args;
  } cases[] = {
      {"sweep", "--help", {}},
      {"run", "-h", {}},
      {"info", "--help", {}},
      {"run", "no-such.mex", {"--stop", "5", "--help"}},
      {"sweep", "no-such.mex", {"--vary", "r=1:2:2", "--help"}},
  };
  for (const auto& c : cases) {
    const Outcome outcome = runRigsimOn(scratch, c.library, c.args, c.command);
    EXPECT_EQ(outcome.status, 0) << c.command << ": " << outcome.err;
    EXPECT_EQ(outcome.out, whole.out) << c.command;
    EXPECT_EQ(outcome.err, "") << c.command;
  }
}

}  // namespace
}  // namespace hosttest
