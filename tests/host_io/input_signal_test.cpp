// The --input signal: constants, piecewise-constant tables and CSV files.
#include "host/io/input_signal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "host/base/errors.h"
#include "test_files.h"

namespace {

using rigsim::InputSignal;
using rigsim::UsageError;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct Sample {
  double t, expected;
};

// The UsageError message of parsing `argument`, or a failure if it parses.
std::string parseError(const std::string& argument) {
  try {
    InputSignal::parse(argument);
  } catch (const UsageError& error) {
    return error.what();
  }
  ADD_FAILURE() << "'" << argument << "' was accepted";
  return {};
}

TEST(InputSignalConstant, HoldsItsValueAtAllTimesWithoutBreakpoints) {
  const struct {
    const char* argument;
    double value;
    const char* description;
  } cases[] = {
      {"0.25", 0.25, "constant 0.25"},
      {"-0.05", -0.05, "constant -0.05"},
      {" +1e-3 ", 1e-3, "constant 0.001"},
      {"0", 0.0, "constant 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    const auto input = InputSignal::parse(c.argument);
    for (const double t : {-1.0, 0.0, 3.7, 1e6}) {
      EXPECT_EQ(input.valueAt(t), c.value);
    }
    EXPECT_TRUE(input.breakpoints().empty());
    EXPECT_EQ(input.describe(), c.description);
  }
}

TEST(InputSignalTable, EachValueHoldsFromItsTimeOnAndZeroBeforeTheFirst) {
  const auto input = InputSignal::parse("1:0.25,6:0,14:-0.05");
  const Sample samples[] = {
      {-5.0, 0.0}, {0.0, 0.0},  {0.999999, 0.0}, {1.0, 0.25}, {5.999999, 0.25},
      {6.0, 0.0},   {13.9, 0.0},  {14.0, -0.05}, {1e9, -0.05},
  };
  for (const auto& s : samples) {
    EXPECT_EQ(input.valueAt(s.t), s.expected) << "t = " << s.t;
  }
  EXPECT_EQ(input.describe(),
            "piecewise constant: 0.25 from t=1, 0 from t=6, -0.05 from t=14");
}

TEST(InputSignalTable, BreaksOnlyWhereTheValueJumps) {
  // The first time is a jump from the 0 before it unless its value is 0;
  // a step that repeats the value before it is none.
  EXPECT_THAT(InputSignal::parse("0:0.25,6:0,14:-0.05").breakpoints(),
              ElementsAre(0.0, 6.0, 14.0));
  EXPECT_THAT(InputSignal::parse("2:1, 4:1, 5:3").breakpoints(),
              ElementsAre(2.0, 5.0));
  EXPECT_THAT(InputSignal::parse("3:0.5").breakpoints(), ElementsAre(3.0));
  EXPECT_THAT(InputSignal::parse("3:0,4:0").breakpoints(), IsEmpty());
}

TEST(InputSignalTable, LongTablesAreDescribedBySize) {
  EXPECT_EQ(InputSignal::parse("0:1,1:2,2:3,3:4,4:5,5:6,6:7").describe(),
            "piecewise constant, 7 steps from t=0 to t=6");
}

TEST(InputSignalArgument, MalformedArgumentsAreUsageErrorsThatSayWhy) {
  const struct {
    const char* argument;
    const char* says;
  } cases[] = {
      {"", "empty input"},
      {"   ", "empty input"},
      {"abc", "neither a number"},
      {"1.2.3", "neither a number"},
      {"nan", "neither a number"},
      {"inf", "neither a number"},
      {"0:0.25,6", "entry 2 ('6') is not TIME:VALUE"},
      {"0:0.25,,6:0", "entry 2 ('') is not TIME:VALUE"},
      {"0:0.25,", "entry 2 ('') is not TIME:VALUE"},
      {"0:1:2", "entry 1 ('0:1:2') is not TIME:VALUE"},
      {"0:1e999", "entry 1 ('0:1e999') is not TIME:VALUE"},
      {"0:.25,6:0-", "entry 2 ('6:0-') is not TIME:VALUE"},
      {"6:0,0:0.25", "time 0 is not after the previous time 6"},
      {"0:0.25,0:0", "time 0 is not after the previous time 0"},
      {"/no/such/input.csv", "neither a number"},
      // Values whose square overflows, in each form of the argument.
      {"1e300", "value 1e+300 is beyond"},
      {"-2e154", "value -2e+154 is beyond"},
      {"0:0.25,4:1e200", "entry 2 ('4:1e200'): value 1e+200 is beyond"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(parseError(c.argument), HasSubstr(c.says)) << "argument: " << c.argument;
  }
}

TEST(InputSignalSamples, RefuseWhatTheCommandLineRefuses) {
  const auto error = [](std::vector<double> values) {
    try {
      InputSignal::samples({0.0, 1.0}, std::move(values), "samples");
    } catch (const UsageError& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_THAT(error({0.0, 1e300}),
              HasSubstr("samples: row 2: value 1e+300 is beyond"));
  EXPECT_THAT(error({0.0, std::numeric_limits<double>::infinity()}),
              HasSubstr("row 2 is not two finite numbers"));
  EXPECT_EQ(error({0.0, 1e150}), "accepted");
}

// Two rows at one time are a step: the first value up to it, the second
// from it on, one breakpoint there; a third row at that time, or a time
// that goes back, is refused.
TEST(InputSignalSamples, TwoRowsAtOneTimeAreAStep) {
  const auto signal = InputSignal::samples({0.0, 2.0, 2.0, 4.0},
                                           {0.0, 1.0, 3.0, 3.0}, "rows");
  EXPECT_DOUBLE_EQ(signal.valueAt(1.0), 0.5);
  EXPECT_DOUBLE_EQ(signal.valueAt(std::nextafter(2.0, 0.0)), 1.0);
  EXPECT_DOUBLE_EQ(signal.valueAt(2.0), 3.0);
  EXPECT_DOUBLE_EQ(signal.valueAt(5.0), 3.0);
  EXPECT_EQ(signal.breakpoints(), (std::vector<double>{0.0, 2.0}));

  const auto first = InputSignal::samples({1.0, 1.0, 3.0}, {0.0, 2.0, 2.0}, "rows");
  EXPECT_DOUBLE_EQ(first.valueAt(0.5), 0.0);
  EXPECT_DOUBLE_EQ(first.valueAt(1.0), 2.0);
  EXPECT_EQ(first.breakpoints(), (std::vector<double>{1.0}));

  const auto refused = [](std::vector<double> times) {
    try {
      InputSignal::samples(times, std::vector<double>(times.size(), 1.0), "rows");
    } catch (const UsageError& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_THAT(refused({0.0, 1.0, 1.0, 1.0}),
              HasSubstr("row 4: time 1 is the time of two rows before it"));
  EXPECT_THAT(refused({0.0, 2.0, 1.0}),
              HasSubstr("row 3: time 1 is not after the previous row's time 2"));
}

class InputSignalCsv : public ::testing::Test {
 protected:
  std::string csv(const std::string& content) {
    const auto path = dir_.file("input" + std::to_string(files_++) + ".csv");
    host_io_test::writeText(path, content);
    return path;
  }

  host_io_test::TempDir dir_;
  int files_ = 0;
};

TEST_F(InputSignalCsv, InterpolatesLinearlyAndHoldsBeyondTheEnds) {
  const auto path = csv(
      "# valve rate for a slow closing\r\n"
      "time,rate\r\n"
      "\r\n"
      "0, 0.25   # open\r\n"
      "4, 0.25\r\n"
      "6,0\r\n"
      "16,-0.05\r\n");
  const auto input = InputSignal::parse(path);
  const Sample samples[] = {
      {-1.0, 0.25}, {0.0, 0.25}, {2.0, 0.25},  {4.0, 0.25},  {5.0, 0.125},
      {6.0, 0.0},   {11.0, -0.025}, {16.0, -0.05}, {100.0, -0.05},
  };
  for (const auto& s : samples) {
    EXPECT_DOUBLE_EQ(input.valueAt(s.t), s.expected) << "t = " << s.t;
  }
  EXPECT_EQ(input.describe(),
            "CSV file '" + path + "': 4 rows from t=0 to t=16, linear in between");
}

TEST_F(InputSignalCsv, BreaksWhereTheSlopeChanges) {
  // Row 0 ends a flat stretch into a flat one (no kink); row 1 lies on a
  // straight line through its neighbours; the ends bend into the flat
  // continuation.
  EXPECT_THAT(InputSignal::parse(csv("0,1\n1,1\n2,3\n3,5\n5,0\n")).breakpoints(),
              ElementsAre(1.0, 3.0, 5.0));
  EXPECT_TRUE(InputSignal::parse(csv("2,7\n")).breakpoints().empty());
}

TEST_F(InputSignalCsv, EachBadRowIsReportedWithFileAndLine) {
  const struct {
    const char* content;
    const char* says;  // after "<file>:"
  } cases[] = {
      {"0,1\nabc,2\n", "2: 'abc' is not a finite number"},
      {"0,1\n1,x\n", "2: 'x' is not a finite number"},
      {"0,1\n1,nan\n", "2: 'nan' is not a finite number"},
      {"0,1\n1,2,3\n", "2: expected two fields time,value, found 3"},
      {"0,1\n5\n", "2: expected two fields time,value, found 1"},
      {"# c\n0,1\n0,2\n", "3: time 0 is not after the previous row's time 0"},
      {"0,1\n2,1\n1,1\n", "3: time 1 is not after the previous row's time 2"},
      {"0,1\ntime,value\n", "2: 'time' is not a finite number"},
  };
  for (const auto& c : cases) {
    const auto path = csv(c.content);
    EXPECT_THAT(parseError(path), HasSubstr(path + ":" + c.says))
        << "content:\n" << c.content;
  }
}

TEST_F(InputSignalCsv, AllBadRowsAreListedUpToTenAndTheRestCounted) {
  std::string content = "time,value\n";
  for (int row = 0; row < 15; ++row) content += "x,1\n";
  const auto path = csv(content);
  const auto message = parseError(path);
  EXPECT_THAT(message, HasSubstr("has 15 bad rows"));
  EXPECT_THAT(message, HasSubstr(path + ":2:"));
  EXPECT_THAT(message, HasSubstr(path + ":11:"));
  EXPECT_THAT(message, ::testing::Not(HasSubstr(path + ":12:")));
  EXPECT_THAT(message, HasSubstr("... and 5 more"));
}

TEST_F(InputSignalCsv, FilesWithoutRowsOrInAnotherLayoutAreRejected) {
  EXPECT_THAT(parseError(csv("")), HasSubstr("has no time,value rows"));
  EXPECT_THAT(parseError(csv("time,value\n# nothing yet\n")),
              HasSubstr("has no time,value rows"));
  EXPECT_THAT(parseError(csv("0;1\n2;3\n")),
              HasSubstr(":2: expected two fields time,value, found 1"));
  EXPECT_THAT(parseError(csv("0;1\n")),
              HasSubstr("has no time,value rows (its line '0;1' was taken "
                        "for a header)"));
  EXPECT_THAT(parseError(dir_.path()), HasSubstr("is a directory"));
  EXPECT_THAT(parseError(csv("0,1\n1,1e300\n")),
              HasSubstr(":2: value 1e+300 is beyond"));
}

TEST_F(InputSignalCsv, OnlyRegularFilesOfBoundedSizeAreRead) {
  // A FIFO would block the open, a device never ends: both are refused
  // without being read, as is a file too large to be an input.
  const auto fifo = dir_.file("input.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto huge = dir_.file("huge.csv");
  host_io_test::writeText(huge, "0,1\n");
  std::filesystem::resize_file(huge, 65u << 20);  // sparse: costs no disk
  const struct {
    std::string argument;
    const char* says;
  } cases[] = {
      {fifo, "is not a regular file"},
      {"/dev/zero", "is not a regular file"},
      {huge, "is larger than 64 MiB"},
      {std::string(5000, 'a'), "(5000 characters) is neither a number, nor "
                               "a table T0:V0,T1:V1,..., and too long to be "
                               "a file name"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(parseError(c.argument), HasSubstr(c.says))
        << c.argument.substr(0, 80);
  }
}

}  // namespace
