// rigsim used wrongly: each case must say what is wrong, exit non-zero and
// leave no file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "tests/host/rigsim_runner.h"

namespace hosttest {
namespace {

struct BadUse {
  const char* what;
  // The library: a file of the build tree, or "@name" for a file the test
  // writes into its scratch directory.
  std::string library;
  std::vector<std::string> args;
  int status;
  std::string message;
};

const std::string kBall = "bouncing_ball_sf.mex";

std::vector<BadUse> badUses() {
  return {
      {"missing library", "no_such_library.mex", {}, 3,
       "cannot open block library"},
      {"not a library", "@fake.mex", {}, 3, "is not a loadable block library"},
      {"no gateway", "no_gateway", {}, 3, "exports no gateway"},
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
      {"max step for a fixed-step solver", kBall,
       {"--solver", "rk4", "--max-step", "0.1"}, 2, "--max-step applies"},
  };
}

class BadUseTest : public ::testing::TestWithParam<BadUse> {};

TEST_P(BadUseTest, SaysWhatIsWrongAndWritesNothing) {
  const BadUse& bad = GetParam();
  Scratch scratch;
  scratch.write("fake.mex", "this is text, not a shared library\n");
  scratch.write("bad_rows.csv", "time,value\n0,1\n1,two\n2,3\n");
  std::vector<std::string> args;
  for (const std::string& arg : bad.args)
    args.push_back(arg.rfind('@', 0) == 0 ? scratch.path(arg.substr(1)) : arg);
  args.insert(args.end(), {"--out", scratch.path("out.csv"), "--plot",
                           scratch.path("out.png")});
  // A later --out or --plot of the case wins over the ones above.
  std::rotate(args.begin(), args.begin() + static_cast<long>(bad.args.size()),
              args.end());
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
                              return f == "fake.mex" || f == "bad_rows.csv";
                            }),
             left.end());
  EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
}

INSTANTIATE_TEST_SUITE_P(Cases, BadUseTest, ::testing::ValuesIn(badUses()),
                         [](const auto& param_info) {
                           std::string name = param_info.param.what;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

TEST(CommandLine, HelpListsEverySolver) {
  Scratch scratch;
  const Outcome outcome = runRigsimOn(scratch, "", {}, "--help");
  EXPECT_EQ(outcome.status, 0);
  for (const char* solver : {"bdf", "adams", "dopri5", "bs32", "euler", "rk4"})
    EXPECT_NE(outcome.out.find(std::string("  ") + solver), std::string::npos)
        << solver;
}

}  // namespace
}  // namespace hosttest
