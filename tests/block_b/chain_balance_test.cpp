// Wiring checks of both pipe chains over random states: the node rates
// balance the flows that enter and leave each chain (mass), and the segment
// rates add up to the head drop along each chain (momentum).  A node that
// takes a wrong flow or area, a segment between the wrong heads, or a
// derivative copied from the wrong signal breaks a balance.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "block_b/parameters.h"
#include "block_b/wiring.h"
#include "tests/block_b/block_instance.h"
#include "tests/block_b/plant_chains.h"

namespace block_b_tests {
namespace {

constexpr int kTrials = 200;

// Every entry scaled by its own factor, so that no two areas, losses, gains
// or head gains are equal and a swapped index shows.
Record recordWithDistinctEntries() {
  Record record = builtInRecord();
  for (std::size_t k = 0; k < record.size(); ++k)
    record[k] *= 1.0 + static_cast<double>(k + 1) / 512.0;
  return record;
}

class ChainBalance : public ::testing::Test {
 protected:
  void SetUp() override { block.useRecord(record); }

  // A random state in the physical range: heads positive, valve in range.
  void randomState() {
    std::uniform_real_distribution<double> flow(-2.0, 2.0);
    std::uniform_real_distribution<double> storage(0.5, 1.5);
    for (const ChainSegment* pipe : {kDownstreamPipe, kUpstreamPipe})
      for (int k = 0; k < 12; ++k) {
        block.x(pipe[k].flow) = flow(random);
        block.x(pipe[k].node) = storage(random);
      }
    block.x(0) = std::uniform_real_distribution<double>(400.0, 420.0)(random);
    block.x(4) = std::uniform_real_distribution<double>(0.0, 50.0)(random);
    block.x(5) = std::uniform_real_distribution<double>(-5.0, 5.0)(random);
    block.x(6) = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    block.u() = 0.3;
  }

  void evaluate() {
    block.outputs(StepKind::MajorWithHit);
    block.derivatives();
  }

  double P(int k) { return record[static_cast<std::size_t>(k)]; }
  double x(int i) { return block.x(i); }

  // The valve discharge, from the end-node head and the valve opening.
  double discharge() {
    const double jetSpeed = std::sqrt(P(7) * x(3) * 19.62) * 0.95;
    const double t = x(6) * P(92);
    const double f = t * 10.0 - t * t / (0.2 * 0.2);
    return f * 0.518 * jetSpeed;
  }

  double nodeRateSum(const ChainSegment* pipe, int nodes) {
    double sum = 0.0;
    for (int k = 0; k < nodes; ++k) sum += block.dx(pipe[k].node);
    return sum;
  }

  // Sum over the chain of (dq/dt / G + R q |q|): the head drop from the
  // chain's start to its end, when every held sign is the sign of its flow.
  double headDropOf(const ChainSegment* pipe) {
    double sum = 0.0;
    for (int k = 0; k < 12; ++k) {
      const double q = x(pipe[k].flow);
      sum += block.dx(pipe[k].flow) / P(pipe[k].gain) +
             P(pipe[k].loss) * q * std::fabs(q);
    }
    return sum;
  }

  const Record record = recordWithDistinctEntries();
  BlockInstance block;
  std::mt19937 random{20240611};
};

// Each node stores what its feeding segment brings less what its fed
// segment takes; over a chain the node rates then sum to the chain's inflow
// less its outflow.  The end node is drained by the valve, the junction by
// the downstream chain.
TEST_F(ChainBalance, NodeRatesBalanceTheFlowsIntoAndOutOfEachChain) {
  for (int trial = 0; trial < kTrials; ++trial) {
    randomState();
    evaluate();
    for (const ChainSegment* pipe : {kDownstreamPipe, kUpstreamPipe})
      for (int k = 0; k < 11; ++k)
        EXPECT_DOUBLE_EQ(block.dx(pipe[k].node),
                         x(pipe[k].flow) * P(pipe[k].area) -
                             x(pipe[k + 1].flow) * P(pipe[k + 1].area))
            << "node x[" << pipe[k].node << "], trial " << trial;

    const double downstreamIn = x(2) * P(4);
    const double upstreamIn = x(50) * P(156);
    const double upstreamOut = x(1) * P(2);
    EXPECT_NEAR(nodeRateSum(kDownstreamPipe, 12), downstreamIn - discharge(),
                1e-10)
        << "trial " << trial;
    EXPECT_NEAR(nodeRateSum(kUpstreamPipe, 11), upstreamIn - upstreamOut, 1e-10)
        << "trial " << trial;
    EXPECT_NEAR(block.dx(0), P(162) * (upstreamOut - downstreamIn), 1e-12)
        << "trial " << trial;
  }
}

TEST_F(ChainBalance, SegmentRatesAddUpToTheHeadDropAlongEachChain) {
  for (int trial = 0; trial < kTrials; ++trial) {
    randomState();
    evaluate();
    const double junctionHead = block.y(0);
    EXPECT_NEAR(headDropOf(kDownstreamPipe), junctionHead - P(7) * x(3), 1e-9)
        << "trial " << trial;
    EXPECT_NEAR(headDropOf(kUpstreamPipe), P(158) - junctionHead, 1e-9)
        << "trial " << trial;
  }
}

}  // namespace
}  // namespace block_b_tests
