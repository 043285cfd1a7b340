// Compile-time checks of the wiring tables: a table that writes a signal
// twice, computes a stretch out of order, shares a DWork vector or leaves a
// state without a source does not build.  (That the chains are continuous
// follows from wireChain, which derives every head and balance.)
#include "block_b/wiring.h"

namespace block_b {
namespace {

// Each step of a stretch writes the next signal, so the stretch computes
// its signals in increasing index order with no gap and no repeat.
constexpr bool writesInIndexOrder(const ChainStretch& stretch) {
  for (int i = 0; i < stretch.stepCount; ++i)
    if (signalWrittenBy(stretch, stretch.steps[i]) != stretch.firstSignal + i)
      return false;
  return true;
}

constexpr bool copyBeforeSignBeforeRate(const SegmentWiring* segments) {
  for (int k = 0; k < kSegmentsPerChain; ++k)
    if (!(segments[k].copy < segments[k].heldSign &&
          segments[k].heldSign < segments[k].rate))
      return false;
  return true;
}

struct SignalCount {
  int writers[kSignalCount] = {};
  constexpr void add(int signal) { ++writers[signal]; }
};

// Every one of the 103 signals has exactly one producer.
constexpr bool everySignalWrittenOnce() {
  SignalCount count;
  for (const SegmentWiring* chain : {kDownstreamSegments, kUpstreamSegments})
    for (int k = 0; k < kSegmentsPerChain; ++k) {
      count.add(chain[k].copy);
      count.add(chain[k].heldSign);
      count.add(chain[k].rate);
    }
  for (const NodeWiring* chain : {kDownstreamNodes, kUpstreamNodes})
    for (int k = 0; k < kNodesPerChain; ++k) count.add(chain[k].rate);
  for (int s : {kJunction.netInflow, kJunction.heldSign, kJunction.rate,
                kEndNode.rate, signal::kCurrentCoefficient,
                signal::kCurrentDivisor, signal::kCurrentRate,
                signal::kValveRate, signal::kShaftSpeedRate})
    count.add(s);
  for (int writers : count.writers)
    if (writers != 1) return false;
  return true;
}

// DWORK3 to DWORK26 each hold the held sign of exactly one segment flow.
constexpr bool everyFlowSignModeUsedOnce() {
  int users[kDWorkCount] = {};
  for (const SegmentWiring* chain : {kDownstreamSegments, kUpstreamSegments})
    for (int k = 0; k < kSegmentsPerChain; ++k) {
      if (chain[k].dwork < dwork::kFirstFlowSign ||
          chain[k].dwork >= kDWorkCount)
        return false;
      ++users[chain[k].dwork];
    }
  for (int n = dwork::kFirstFlowSign; n < kDWorkCount; ++n)
    if (users[n] != 1) return false;
  return true;
}

constexpr bool everyStateHasOneSource() {
  for (int entries : kStates.entries)
    if (entries != 1) return false;
  return true;
}

static_assert(writesInIndexOrder(kDownstreamStretch) &&
              kDownstreamStretch.stepCount == 46);
static_assert(writesInIndexOrder(kUpstreamStretch) &&
              kUpstreamStretch.stepCount == 46);
static_assert(copyBeforeSignBeforeRate(kDownstreamSegments) &&
              copyBeforeSignBeforeRate(kUpstreamSegments));
static_assert(everySignalWrittenOnce());
static_assert(everyFlowSignModeUsedOnce());
static_assert(everyStateHasOneSource());

}  // namespace
}  // namespace block_b
