// The built-in record: complete, with the stored values, each entry read by
// exactly one of the initial conditions and the outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "block_b/parameters.h"
#include "block_b/wiring.h"
#include "tests/block_b/block_instance.h"

namespace block_b_tests {
namespace {

using block_b::kDownstreamChain;
using block_b::kRecordLayout;
using block_b::kUpstreamChain;

// A count of 0 would mark an index that no table entry claims, and 2 an index that two entries
// share. Either way the record could hold a value that is missing or overwritten, so the test asks
// for exactly 1 at each index.
TEST(ParameterRecord, EveryIndexIsAssignedExactlyOnce) {
  for (int k = 0; k < block_b::kParameterCount; ++k)
    EXPECT_EQ(kRecordLayout.assignments[static_cast<std::size_t>(k)], 1)
        << "P[" << k << "]";
}

TEST(ParameterRecord, EveryNodeStartsAtTheSourceHead) {
  const double* P = block_b::parameterRecord();
  for (const block_b::ChainEntries* chain : {&kDownstreamChain, &kUpstreamChain})
    for (int n = 0; n < chain->nodeCount; ++n) {
      const block_b::NodeEntries& node = chain->nodes[n];
      // The comparison is exact on purpose. Downstream the initial value is 413 /
      // 438.63354404728136, about 0.94156, so the head gain has to undo that division without a
      // rounding error in the product.
      EXPECT_EQ(P[node.initialValue] * P[node.headGain], 413.0)
          << "P[" << node.initialValue << "] * P[" << node.headGain << "]";
    }
  EXPECT_EQ(P[block_b::entry::kSourceHead], 413.0);
  EXPECT_EQ(P[block_b::entry::kJunctionInitial], 413.0);
}

// The closed forms of the stored values, evaluated in double arithmetic in
// the order written, give the stored values bit for bit.
TEST(ParameterRecord, StoredValuesMatchTheirClosedForms) {
  const double pi = std::acos(-1.0);
  const double* P = block_b::parameterRecord();
  struct ChainForms {
    const block_b::ChainEntries* chain;
    double area, loss, gain, nodeInitialValue;
  };
  // Each area is that of a circle whose diameter is also the first divisor of the loss: pi * 2 * 2
  // / 4 = pi downstream and pi * 3 * 3 / 4 = 9 * pi / 4 upstream. Regrouping a formula may change
  // its last bit and fail the comparison.
  const ChainForms forms[] = {
      {&kDownstreamChain, pi, 0.015 * 61.75 / (2 * 2 * 9.81), 9.81 / 61.75,
       413 / 438.63354404728136},
      {&kUpstreamChain, 9 * pi / 4, 0.018 * (500.0 / 3) / (3 * 2 * 9.81),
       9.81 / (500.0 / 3), 413 / 72.22832358645232},
  };
  for (const ChainForms& f : forms) {
    for (const block_b::SegmentEntries& s : f.chain->segments) {
      EXPECT_EQ(P[s.initialFlow], 0.0) << "P[" << s.initialFlow << "]";
      EXPECT_EQ(P[s.area], f.area) << "P[" << s.area << "]";
      EXPECT_EQ(P[s.loss], f.loss) << "P[" << s.loss << "]";
      EXPECT_EQ(P[s.gain], f.gain) << "P[" << s.gain << "]";
    }
    for (int n = 0; n < f.chain->nodeCount; ++n)
      EXPECT_EQ(P[f.chain->nodes[n].initialValue], f.nodeInitialValue)
          << "P[" << f.chain->nodes[n].initialValue << "]";
  }
  EXPECT_EQ(P[block_b::entry::kThrottle], 0.05 / 9.81);
  EXPECT_EQ(P[block_b::entry::kPressureFactor], 998.3 * 9.81);
  EXPECT_EQ(P[block_b::entry::kJunctionCompliance], 1 / (9 * pi));
}

// A scenario in which every entry that the outputs read shows in the
// signals, the outputs or the clamped state: nonzero flows, speed and
// current, and the valve opening and the input near one limit each.
struct Scenario {
  double valveOpening;
  double input;
};
constexpr Scenario kScenarios[] = {{0.1, 1.1}, {1.1, -0.9}};

// Everything that one outputs call leaves, for a bitwise comparison.
std::vector<double> outputsOf(const Record& record, const Scenario& scenario) {
  BlockInstance block;
  // A factor multiplied by a zero state would change nothing in the result, so zero states get
  // distinct nonzero values: a zero x[2] becomes 0.32. States that already hold a value keep it.
  for (int i = 0; i < block_b::kStateCount; ++i)
    if (block.x(i) == 0.0) block.x(i) = 0.3 + 0.01 * i;
  block.x(block_b::state::kValveOpening) = scenario.valveOpening;
  block.u() = scenario.input;
  // The record is exchanged only after the states are set, so a changed entry can reach the result
  // only through the outputs call.
  block.useRecord(record);
  block.outputs(StepKind::MajorWithHit);
  std::vector<double> result(block.data().signals,
                             block.data().signals + block_b::kSignalCount);
  for (int j = 0; j < block_b::kOutputWidth; ++j) result.push_back(block.y(j));
  for (int i = 0; i < block_b::kStateCount; ++i) result.push_back(block.x(i));
  return result;
}

std::vector<double> initialStateOf(const Record& record) {
  BlockInstance block;
  block.useRecord(record);
  block.initialConditions();
  return std::vector<double>(&block.x(0), &block.x(0) + block_b::kStateCount);
}

// Unlike ==, memcmp tells 0.0 from -0.0 and finds identical NaNs equal. The size test comes first,
// so memcmp stays within both vectors.
bool bitwiseEqual(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(ParameterRecord, EachEntryIsReadByExactlyOneOfInitialConditionsAndOutputs) {
  const Record builtIn = builtInRecord();
  const std::vector<double> initialState = initialStateOf(builtIn);
  std::vector<std::vector<double>> reference;
  for (const Scenario& s : kScenarios) reference.push_back(outputsOf(builtIn, s));

  int initialValueEntries = 0;
  for (std::size_t k = 0; k < builtIn.size(); ++k) {
    Record changed = builtIn;
    // The change starts from a fresh copy, so exactly one entry differs from the built-in record
    // in each round.
    changed[k] += 0.25;
    const bool readByInitialConditions =
        !bitwiseEqual(initialStateOf(changed), initialState);
    // One scenario may hide an entry that the other shows, so a difference in either of them
    // counts as a read.
    bool readByOutputs = false;
    for (std::size_t s = 0; s < std::size(kScenarios); ++s)
      readByOutputs |= !bitwiseEqual(outputsOf(changed, kScenarios[s]),
                                     reference[s]);
    // On two bools, unequal means exclusive or: an entry that nobody reads fails here just as one
    // that both read.
    EXPECT_NE(readByInitialConditions, readByOutputs)
        << "P[" << k << "] read by initial conditions: "
        << readByInitialConditions << ", by outputs: " << readByOutputs;
    initialValueEntries += readByInitialConditions ? 1 : 0;
  }
  EXPECT_EQ(initialValueEntries, block_b::kStateCount);
}

}  // namespace
}  // namespace block_b_tests
