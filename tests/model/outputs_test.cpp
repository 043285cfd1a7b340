// What each kind computes at given inputs, states and times, and the
// ports, states and time events it declares.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "block_harness.h"
#include "tests/support/temp_dir.h"

namespace {

using model_tests::BlockHarness;
using rigsim::model::BuiltinParameters;
using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Pointwise;

// One row of the table below. The parameters are text, as they would be in a model file, and
// expected holds the elements of the output in order.
struct OutputCase {
  const char* kind;
  BuiltinParameters parameters;
  std::vector<double> u, x;
  double t;
  std::vector<double> expected;
};

// The outputs of a block's first major step: what a model's first step
// sees, with the modes chosen from these very inputs.
TEST(BuiltinOutputs, EachKindAtGivenInputsStatesAndTimes) {
  // The phase goes through std::to_string, which keeps six decimals: 1.570796, about 3.3e-7 short
  // of pi / 2. The case reads the sine at its trough, where such an error counts only by its
  // square, about 1e-13 at amplitude 2, and stays below the tolerance of 1e-12. At another point
  // of the wave the same rounding would fail the test.
  const double pi = std::acos(-1.0);
  // A jump belongs to its new side: the step at time 1 already gives 3 at t = 1. The table is 0
  // before its first point. The ramp gives 1 + 0.5 * (4 - 2) = 2. The deadzone gives the distance
  // past the limit, so 7 with upper 2 gives 5 and -5 with lower -1 gives -4. The elements of
  // select count from 0, so "2,0" picks 30 and then 10.
  const std::vector<OutputCase> cases = {
      {"constant", {{"value", "2.5"}}, {}, {}, 7.0, {2.5}},
      {"step", {{"time", "1"}, {"before", "-1"}, {"after", "3"}}, {}, {}, 0.5, {-1}},
      {"step", {{"time", "1"}, {"before", "-1"}, {"after", "3"}}, {}, {}, 1.0, {3}},
      {"ramp", {{"start", "2"}, {"slope", "0.5"}, {"initial", "1"}}, {}, {}, 1.0, {1}},
      {"ramp", {{"start", "2"}, {"slope", "0.5"}, {"initial", "1"}}, {}, {}, 4.0, {2}},
      {"ramp", {{"start", "2"}, {"slope", "-3"}}, {}, {}, 3.0, {-3}},
      {"sine", {{"amplitude", "2"}, {"frequency", "0.25"}, {"offset", "1"}}, {}, {}, 1.0, {3}},
      {"sine", {{"amplitude", "2"}, {"frequency", "0.25"}, {"phase", std::to_string(pi / 2)}}, {}, {}, 2.0, {-2}},
      {"table", {{"points", "1:5,2:-1"}}, {}, {}, 0.5, {0}},
      {"table", {{"points", "1:5,2:-1"}}, {}, {}, 1.5, {5}},
      {"table", {{"points", "1:5,2:-1"}}, {}, {}, 2.0, {-1}},
      {"gain", {{"k", "-3"}}, {2}, {}, 0, {-6}},
      {"sum", {{"signs", "+-+"}}, {1, 2, 4}, {}, 0, {3}},
      {"sum", {{"signs", "-"}}, {1.5}, {}, 0, {-1.5}},
      {"product", {}, {2, -3}, {}, 0, {-6}},
      {"product", {{"inputs", "3"}}, {2, 3, 0.5}, {}, 0, {3}},
      {"saturation", {{"lower", "-1"}, {"upper", "2"}}, {-5}, {}, 0, {-1}},
      {"saturation", {{"lower", "-1"}, {"upper", "2"}}, {0.5}, {}, 0, {0.5}},
      {"saturation", {{"lower", "-1"}, {"upper", "2"}}, {7}, {}, 0, {2}},
      {"deadzone", {{"lower", "-1"}, {"upper", "2"}}, {-5}, {}, 0, {-4}},
      {"deadzone", {{"lower", "-1"}, {"upper", "2"}}, {0.5}, {}, 0, {0}},
      {"deadzone", {{"lower", "-1"}, {"upper", "2"}}, {7}, {}, 0, {5}},
      {"min", {{"inputs", "3"}}, {3, -2, 1}, {}, 0, {-2}},
      {"max", {{"inputs", "3"}}, {3, -2, 5}, {}, 0, {5}},
      {"max", {}, {-4, -7}, {}, 0, {-4}},
      {"abs", {}, {-4}, {}, 0, {4}},
      {"abs", {}, {2}, {}, 0, {2}},
      {"ratelimit", {{"rising", "1"}, {"falling", "1"}}, {9}, {}, 0, {9}},
      {"select", {{"elements", "2,0"}, {"width", "3"}}, {10, 20, 30}, {}, 0, {30, 10}},
      {"mux", {{"inputs", "3"}}, {1, 2, 3}, {}, 0, {1, 2, 3}},
      {"integrator", {}, {5}, {0.4}, 0, {0.4}},
      // A state the solver left just beyond a limit reads as the limit.
      {"integrator", {{"lower", "0"}, {"upper", "1"}}, {5}, {1.0000001}, 0, {1}},
      {"lag", {{"tau", "2"}, {"gain", "3"}}, {5}, {0.7}, 0, {0.7}},
      {"transfer", {{"numerator", "2"}, {"denominator", "1,1"}}, {5}, {0.3}, 0, {0.6}},
      // (s + 3)/(s + 1) = 1 + 2/(s + 1): feedthrough 1, state weight 2.
      {"transfer", {{"numerator", "1,3"}, {"denominator", "1,1"}}, {5}, {0.3}, 0, {5.6}},
      {"transfer", {{"numerator", "4"}, {"denominator", "2"}}, {3}, {}, 0, {6}},
      {"pid", {{"kp", "2"}, {"ki", "1"}}, {0.5}, {1}, 0, {2}},
      // kp e + kd n (e - f) = 1 + 0.1 * 10 * (1 - 0.5).
      {"pid", {{"kp", "1"}, {"kd", "0.1"}, {"n", "10"}}, {1}, {0.5}, 0, {1.5}},
      {"pid", {{"kp", "0"}, {"initial", "0.25"}}, {3}, {}, 0, {0.25}},
      {"pid", {{"kp", "1"}, {"ki", "1"}, {"lower", "-1"}, {"upper", "2"}}, {5}, {0}, 0, {2}},
      {"pid", {{"kp", "1"}, {"ki", "1"}, {"lower", "-1"}, {"upper", "2"}}, {-5}, {0}, 0, {-1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " at t = " + std::to_string(c.t));
    BlockHarness block(c.kind, c.parameters);
    // The sizes are checked before the vectors are replaced. A row with too few values would
    // otherwise hand the block a vector shorter than it reads. ASSERT leaves the test at once, so
    // the rows after a bad one do not run.
    ASSERT_EQ(block.u.size(), c.u.size());
    ASSERT_EQ(block.x.size(), c.x.size());
    block.u = c.u;
    block.x = c.x;
    // Pointwise also requires both sequences to have the same length, so a missing or extra output
    // element fails. The argument true asks for a major step.
    EXPECT_THAT(block.outputs(c.t, true), Pointwise(DoubleNear(1e-12), c.expected));
  }
}

// A minor step that ends on a jump reads the source before it.
TEST(BuiltinOutputs, SourcesReadTheSourceTimeNotTheStepTime) {
  // The largest double below 1, so no other time lies between it and the jump.
  const double justBefore = std::nextafter(1.0, 0.0);
  BlockHarness step("step", {{"time", "1"}, {"before", "-1"}, {"after", "3"}});
  // The step time is the jump itself, but the source time is just before it, so the old value -1
  // is due. A block that looked at the step time would give 3, because the jump belongs to its new
  // side.
  EXPECT_THAT(step.outputsReading(1.0, justBefore, false), ElementsAre(-1));
  BlockHarness table("table", {{"points", "0:2,1:4"}});
  EXPECT_THAT(table.outputsReading(1.0, justBefore, false), ElementsAre(2));
  // With the source time on the jump as well, the new value 4 appears.
  EXPECT_THAT(table.outputsReading(1.0, 1.0, true), ElementsAre(4));
}

TEST(BuiltinOutputs, CsvSourceIsLinearBetweenRowsAndBendsAreTimeEvents) {
  testing_support::TempDir dir;
  const std::string path = dir.file("flow.csv");
  // The stream is a temporary that closes at the end of the statement, so the rows are in the file
  // before the block opens it. The first line is a header.
  std::ofstream(path) << "time,value\n0,0\n1,2\n2,2\n3,2\n4,0\n";
  BlockHarness csv("csv", {{"file", path}});
  // From (0, 0) to (1, 2) the slope is 2, so the value at 0.25 is 0.5. At 3.5, halfway down from 2
  // to 0, it is 1. Past the last row the output is 0, the value of that row.
  EXPECT_THAT(csv.outputs(0.25, true), ElementsAre(DoubleNear(0.5, 1e-15)));
  EXPECT_THAT(csv.outputs(3.5, true), ElementsAre(DoubleNear(1.0, 1e-15)));
  EXPECT_THAT(csv.outputs(9, true), ElementsAre(0));
  // A bend at 0 is the start, the one at 4 beyond the stop.
  EXPECT_THAT(csv.block().timeEvents(2.5), ElementsAre(1));
  // The row at 2 is not listed, since the line is flat on both sides of it. The one at 4 is,
  // because the slope goes from -2 to 0 there.
  EXPECT_THAT(csv.block().timeEvents(10), ElementsAre(1, 3, 4));
}

TEST(BuiltinOutputs, SourcesListTheirJumpsAndBendsWithinTheRun) {
  // An event at time 0 or after the stop is left out: the step at 0 and the one at 12 with stop 10
  // give none, nor does the table's point at 4 with stop 3. The sine and the constant have no jump
  // or bend to report.
  const struct {
    const char* kind;
    BuiltinParameters parameters;
    double stop;
    std::vector<double> events;
  } cases[] = {
      {"step", {{"time", "1.5"}, {"before", "0"}, {"after", "1"}}, 10, {1.5}},
      {"step", {{"time", "0"}, {"before", "0"}, {"after", "1"}}, 10, {}},
      {"step", {{"time", "12"}, {"before", "0"}, {"after", "1"}}, 10, {}},
      {"ramp", {{"start", "2"}, {"slope", "1"}}, 10, {2}},
      // Only the jumps: 0 -> 1 at the start, none at 1, 1 -> 3 at 2.
      {"table", {{"points", "0:1,1:1,2:3,4:0"}}, 3, {2}},
      {"sine", {{"amplitude", "1"}, {"frequency", "1"}}, 10, {}},
      {"constant", {{"value", "1"}}, 10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_THAT(rigsim::model::makeBuiltin(c.kind, c.parameters)->timeEvents(c.stop),
                ElementsAreArray(c.events));
  }
}

// The width is not kept here, because shapes() has already checked it against the number of
// element names.
struct PortShape {
  std::string name;
  std::vector<std::string> elements;
  bool directFeedthrough;
};

// Reduces the ports to the fields the table states. The check of the width inside it does not stop
// the test, and a failure names the port.
std::vector<PortShape> shapes(const std::vector<rigsim::model::BuiltinPort>& ports) {
  std::vector<PortShape> list;
  for (const auto& port : ports) {
    EXPECT_EQ(port.width, static_cast<int>(port.elements.size())) << port.name;
    list.push_back({port.name, port.elements, port.directFeedthrough});
  }
  return list;
}

// PortShape has no operator==, so the matcher compares field by field. The empty description makes
// gmock build one from the matcher's name.
MATCHER_P(SameShape, expected, "") {
  return arg.name == expected.name && arg.elements == expected.elements &&
         arg.directFeedthrough == expected.directFeedthrough;
}

// What a model wires and hands the solver: names, widths, feedthrough,
// states and zero crossings.
TEST(BuiltinPorts, EachKindDeclaresItsPortsStatesAndCrossings) {
  // One output element is called out, several are out1, out2 and so on; the width of select's
  // input follows its width parameter in the same way. Feedthrough depends on the parameters and
  // not just the kind: a pid with kp = 0 and only ki passes its input through a state, so it has
  // none. A max of three inputs has two crossings, one fewer than its inputs. The integrator has
  // one for its single limit, the pid two with only an upper one.
  const struct {
    const char* kind;
    BuiltinParameters parameters;
    std::vector<PortShape> inputs;
    std::vector<std::string> outputElements;
    int states, zeroCrossings;
  } cases[] = {
      {"sum", {{"signs", "+-+"}},
       {{"in1", {"in1"}, true}, {"in2", {"in2"}, true}, {"in3", {"in3"}, true}},
       {"out"}, 0, 0},
      {"select", {{"elements", "2,0"}, {"width", "3"}},
       {{"in", {"in1", "in2", "in3"}, true}}, {"out1", "out2"}, 0, 0},
      {"select", {{"elements", "1"}, {"width", "2"}},
       {{"in", {"in1", "in2"}, true}}, {"out"}, 0, 0},
      {"mux", {{"inputs", "2"}}, {{"in1", {"in1"}, true}, {"in2", {"in2"}, true}},
       {"out1", "out2"}, 0, 0},
      {"constant", {{"value", "1"}}, {}, {"out"}, 0, 0},
      {"saturation", {{"lower", "0"}, {"upper", "1"}}, {{"in", {"in"}, true}}, {"out"}, 0, 2},
      {"ratelimit", {{"rising", "1"}, {"falling", "1"}}, {{"in", {"in"}, true}}, {"out"}, 0, 2},
      {"max", {{"inputs", "3"}},
       {{"in1", {"in1"}, true}, {"in2", {"in2"}, true}, {"in3", {"in3"}, true}},
       {"out"}, 0, 2},
      {"abs", {}, {{"in", {"in"}, true}}, {"out"}, 0, 1},
      {"integrator", {}, {{"in", {"in"}, false}}, {"out"}, 1, 0},
      {"integrator", {{"upper", "1"}}, {{"in", {"in"}, false}}, {"out"}, 1, 1},
      {"lag", {{"tau", "1"}}, {{"in", {"in"}, false}}, {"out"}, 1, 0},
      {"transfer", {{"numerator", "1"}, {"denominator", "1,2,1"}},
       {{"in", {"in"}, false}}, {"out"}, 2, 0},
      {"transfer", {{"numerator", "1,0,0"}, {"denominator", "1,2,1"}},
       {{"in", {"in"}, true}}, {"out"}, 2, 0},
      // A leading zero lowers the numerator's order: no feedthrough.
      {"transfer", {{"numerator", "0,1"}, {"denominator", "1,1"}},
       {{"in", {"in"}, false}}, {"out"}, 1, 0},
      {"pid", {{"kp", "1"}, {"ki", "1"}, {"kd", "1"}, {"upper", "1"}},
       {{"in", {"in"}, true}}, {"out"}, 2, 2},
      {"pid", {{"kp", "0"}, {"ki", "2"}}, {{"in", {"in"}, false}}, {"out"}, 1, 0},
      {"pid", {{"kp", "3"}}, {{"in", {"in"}, true}}, {"out"}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto block = rigsim::model::makeBuiltin(c.kind, c.parameters);
    const auto inputs = shapes(block->inputs());
    // This has to stop the test, because the loop indexes both lists by the same counter and would
    // run past the shorter one.
    ASSERT_EQ(inputs.size(), c.inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i)
      EXPECT_THAT(inputs[i], SameShape(c.inputs[i]));
    // Checked with ASSERT because the next lines read element 0. A block has one output port here
    // even when it is several elements wide, as mux is.
    ASSERT_EQ(block->outputs().size(), 1u);
    EXPECT_EQ(block->outputs()[0].name, "out");
    EXPECT_EQ(block->outputs()[0].elements, c.outputElements);
    EXPECT_EQ(block->stateCount(), c.states);
    EXPECT_EQ(block->zeroCrossingCount(), c.zeroCrossings);
    EXPECT_EQ(block->kind(), c.kind);
  }
}

TEST(BuiltinKinds, ListsEveryKindWithASummary) {
  std::vector<std::string> names;
  for (const auto& kind : rigsim::model::builtinKinds()) {
    names.push_back(kind.name);
    // The name goes into the failure message, since the loop sets no trace for the kind at hand.
    EXPECT_STRNE(kind.summary, "") << kind.name;
  }
  // The order counts as well as the names, so a new kind has to be added here at the place where
  // builtinKinds() lists it.
  EXPECT_THAT(names, ElementsAre("constant", "step", "ramp", "sine", "table",
                                 "csv", "gain", "sum", "product", "saturation",
                                 "ratelimit", "deadzone", "min", "max", "abs",
                                 "integrator", "lag", "transfer", "pid",
                                 "select", "mux"));
}

}  // namespace
