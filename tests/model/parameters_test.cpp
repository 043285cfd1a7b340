// The faults of a built-in's parameters, each reported with its kind and
// the parameter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/base/errors.h"
#include "host/model/builtin.h"

namespace {

using rigsim::model::BuiltinParameters;

TEST(BuiltinParameters, FaultsNameTheKindAndTheParameter) {
  const struct {
    const char* kind;
    BuiltinParameters parameters;
    const char* message;
  } cases[] = {
      {"lag", {}, "lag: tau is missing"},
      {"lag", {{"tau", "1"}, {"tua", "2"}},
       "lag: unknown parameter 'tua' (it takes tau, gain, initial)"},
      {"abs", {{"k", "2"}}, "abs: unknown parameter 'k' (it takes none)"},
      {"gain", {{"k", "two"}}, "gain: k 'two' is not a finite number"},
      {"gain", {{"k", "inf"}}, "gain: k 'inf' is not a finite number"},
      {"lag", {{"tau", "0"}}, "lag: tau must be positive"},
      {"lag", {{"tau", "-1"}}, "lag: tau must be positive"},
      {"pid", {{"kp", "1"}, {"kd", "1"}, {"n", "0"}}, "pid: n must be positive"},
      {"ratelimit", {{"rising", "1"}, {"falling", "-1"}},
       "ratelimit: falling must be positive"},
      {"saturation", {{"lower", "2"}, {"upper", "1"}},
       "saturation: lower limit 2 is above upper limit 1"},
      {"saturation", {{"lower", "2"}}, "saturation: upper is missing"},
      {"deadzone", {{"lower", "0"}, {"upper", "-1"}},
       "deadzone: lower limit 0 is above upper limit -1"},
      {"integrator", {{"lower", "1"}, {"upper", "1"}},
       "integrator: lower limit and upper limit are both 1, which leaves no "
       "room to move"},
      {"integrator", {{"initial", "3"}, {"upper", "1"}},
       "integrator: initial 3 lies outside the limits"},
      {"pid", {{"kp", "1"}, {"lower", "3"}, {"upper", "1"}},
       "pid: lower limit 3 is above upper limit 1"},
      {"pid", {}, "pid: kp is missing"},
      {"transfer", {{"numerator", "1,2,3"}, {"denominator", "1,1"}},
       "transfer: denominator is of order 1, lower than the numerator's 2 "
       "(the block would differentiate its input)"},
      {"transfer", {{"numerator", "1"}, {"denominator", "0,1"}},
       "transfer: denominator's leading coefficient must not be zero"},
      {"transfer", {{"numerator", "1,x"}, {"denominator", "1,1"}},
       "transfer: numerator 'x' is not a finite number"},
      {"transfer", {{"numerator", "1"}, {"denominator", "1,,1"}},
       "transfer: denominator '' is not a finite number"},
      {"transfer", {{"numerator", ""}, {"denominator", "1,1"}},
       "transfer: numerator is empty"},
      {"product", {{"inputs", "0"}}, "product: inputs must be at least 1, not 0"},
      {"max", {{"inputs", "2.5"}}, "max: inputs must be a whole number, not 2.5"},
      {"mux", {{"inputs", "-2"}}, "mux: inputs must be at least 1, not -2"},
      {"select", {{"elements", "0"}, {"width", "0"}},
       "select: width must be at least 1, not 0"},
      {"select", {{"elements", "0,3"}, {"width", "3"}},
       "select: elements: element 3 is beyond an input of width 3 (elements "
       "count from 0)"},
      {"select", {{"elements", "-1"}, {"width", "3"}},
       "select: elements must be at least 0, not -1"},
      {"sum", {{"signs", "+x"}}, "sum: signs '+x' must be one + or - per input, such as +-"},
      {"sum", {{"signs", ""}}, "sum: signs '' must be one + or - per input, such as +-"},
      {"step", {{"time", "1"}, {"before", "0"}}, "step: after is missing"},
      {"table", {{"points", "5"}}, "table: points '5' is not a table T0:V0,T1:V1,..."},
      {"table", {{"points", "1:2,1:3"}},
       "table: points: input table '1:2,1:3': entry 2 ('1:3'): time 1 is not "
       "after the previous time 1"},
      {"csv", {{"file", "0.5"}},
       "csv: file '0.5' is a number; a constant is the constant kind"},
      {"integrater", {}, "unknown built-in block kind 'integrater' (the kinds: "
       "constant, step, ramp, sine, table, csv, gain, sum, product, saturation, "
       "ratelimit, deadzone, min, max, abs, integrator, lag, transfer, pid, "
       "select, mux)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    try {
      rigsim::model::makeBuiltin(c.kind, c.parameters);
      ADD_FAILURE() << "accepted; expected: " << c.message;
    } catch (const rigsim::UsageError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(BuiltinParameters, CsvFileFaultsComeFromTheInputReader) {
  try {
    rigsim::model::makeBuiltin("csv", {{"file", "/nonexistent/flow.csv"}});
    ADD_FAILURE() << "accepted";
  } catch (const rigsim::UsageError& error) {
    EXPECT_THAT(error.what(), ::testing::StartsWith("csv: file: "));
    EXPECT_THAT(error.what(), ::testing::HasSubstr("/nonexistent/flow.csv"));
  }
}

}  // namespace
