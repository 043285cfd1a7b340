// Compile-time checks of the wiring tables: a table that breaks the chain,
// writes a signal twice or leaves a state without a source does not build.
#include "block_b/wiring.h"

namespace block_b {
namespace {

constexpr bool sameHead(const HeadSource& a, const HeadSource& b) {
  return a.kind == b.kind && a.gain == b.gain && a.state == b.state;
}

constexpr bool sameFlow(const FlowTerm& a, const FlowTerm& b) {
  return a.operand == b.operand && a.index == b.index && a.area == b.area;
}

constexpr HeadSource headOf(const NodeWiring& node) {
  return {HeadKind::Node, node.headGain, node.state};
}

// The flow of segment s, read from its state or from its copy.
constexpr bool isFlowOf(const FlowTerm& term, const SegmentWiring& s) {
  const int source =
      term.operand == FlowOperand::State ? s.flowState : s.copy;
  return term.index == source && term.area == s.area;
}

// Node k sits between segment k and segment k + 1: it is the downstream
// head of the one and the upstream head of the other, and its balance takes
// their flows.
constexpr bool chainIsContinuous(const SegmentWiring* segments,
                                 const NodeWiring* nodes) {
  for (int k = 0; k < kNodesPerChain; ++k) {
    const HeadSource head = headOf(nodes[k]);
    if (!sameHead(segments[k].downstream, head) ||
        !sameHead(segments[k + 1].upstream, head) ||
        !isFlowOf(nodes[k].inflow, segments[k]) ||
        !isFlowOf(nodes[k].outflow, segments[k + 1]) ||
        nodes[k].outflow.operand != FlowOperand::State)
      return false;
  }
  return true;
}

constexpr const SegmentWiring& lastOf(const SegmentWiring* segments) {
  return segments[kSegmentsPerChain - 1];
}

constexpr bool chainEndsAreWired() {
  const HeadSource junctionHead = {HeadKind::Junction, -1, -1};
  const HeadSource sourceHead = {HeadKind::Fixed, entry::kSourceHead, -1};
  const HeadSource endNodeHead = {HeadKind::Node, kEndNode.headGain,
                                  kEndNode.state};
  return sameHead(kUpstreamSegments[0].upstream, sourceHead) &&
         sameHead(lastOf(kUpstreamSegments).downstream, junctionHead) &&
         sameHead(kDownstreamSegments[0].upstream, junctionHead) &&
         sameHead(lastOf(kDownstreamSegments).downstream, endNodeHead) &&
         sameFlow(kJunction.inflow,
                  {FlowOperand::State, lastOf(kUpstreamSegments).flowState,
                   lastOf(kUpstreamSegments).area}) &&
         sameFlow(kJunction.outflow,
                  {FlowOperand::State, kDownstreamSegments[0].flowState,
                   kDownstreamSegments[0].area}) &&
         sameFlow(kEndNode.inflow,
                  {FlowOperand::State, lastOf(kDownstreamSegments).flowState,
                   lastOf(kDownstreamSegments).area});
}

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
      if (chain[k].mode < mode::kFirstFlowSign || chain[k].mode >= kDWorkCount)
        return false;
      ++users[chain[k].mode];
    }
  for (int n = mode::kFirstFlowSign; n < kDWorkCount; ++n)
    if (users[n] != 1) return false;
  return true;
}

constexpr bool everyStateHasOneSource() {
  for (int entries : kStates.entries)
    if (entries != 1) return false;
  return true;
}

static_assert(chainIsContinuous(kDownstreamSegments, kDownstreamNodes));
static_assert(chainIsContinuous(kUpstreamSegments, kUpstreamNodes));
static_assert(chainEndsAreWired());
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
