// The wiring of the distributed plant, as data: which state, signal, mode
// vector and record entries belong to each segment and node of the two pipe
// chains, the order in which the outputs compute the chain signals, and the
// tables of the start presets, initial states, derivatives, zero crossings
// and the discontinuity shadow.
//
// Notation: x[i] state i, B[k] signal k of the block's signal record, P[k]
// entry k of the parameter record, DWORKn mode vector n.  Every record index
// below comes from the chain tables of parameters.h, so that no record index
// of a chain element is written twice.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>

#include "block_b/parameters.h"

namespace block_b {

constexpr int kStateCount = 51;
constexpr int kSignalCount = 103;
constexpr int kOutputWidth = 9;
constexpr int kDWorkCount = 27;
constexpr int kHeldSignCount = 25;
constexpr int kZeroCrossingCount = 30;
constexpr int kNodesPerChain = 11;

// Signals and modes outside the chains.
namespace signal {
constexpr int kNetInflow = 2;         // junction net inflow
constexpr int kNetInflowSign = 3;     // its held sign
constexpr int kCurrentCoefficient = 4;
constexpr int kCurrentDivisor = 5;
constexpr int kCurrentRate = 6;
constexpr int kValveRate = 7;         // the limited input, rate of x[6]
constexpr int kEndNodeRate = 54;
constexpr int kJunctionRate = 101;
constexpr int kShaftSpeedRate = 102;
}  // namespace signal

namespace mode {
constexpr int kNetInflowSign = 0;   // held sign of the junction net inflow
constexpr int kValveOpening = 1;    // limited-state mode of x[6]
constexpr int kRateLimit = 2;       // saturation of the input-rate limit
constexpr int kFirstFlowSign = 3;   // held signs of the 24 segment flows
}  // namespace mode

namespace state {
constexpr int kJunction = 0;
constexpr int kEndNode = 3;
constexpr int kShaftSpeed = 4;
constexpr int kCurrent = 5;
constexpr int kValveOpening = 6;
}  // namespace state

// Where a segment end takes its head from.
enum class HeadKind {
  Junction,  // the junction head, the very value of output y[0]
  Fixed,     // a record entry: P[gain]
  Node,      // a node: P[gain] * x[state]
};

struct HeadSource {
  HeadKind kind;
  int gain;
  int state;
};

// A flow term of a balance: a flow (a state or its copy signal) times the
// area of its segment.
enum class FlowOperand { State, Signal };

struct FlowTerm {
  FlowOperand operand;
  int index;
  int area;
};

struct SegmentWiring {
  int flowState;
  int copy;      // signal equal to the flow
  int heldSign;  // signal of the held sign of the copy
  int mode;      // DWork vector of that held sign
  HeadSource upstream;
  HeadSource downstream;
  int initialFlow;
  int loss;
  int gain;
  int area;
  int rate;  // signal of d(flow)/dt
};

struct NodeWiring {
  int state;
  int headGain;
  int initialValue;
  FlowTerm inflow;
  FlowTerm outflow;
  int rate;  // signal of d(state)/dt
};

namespace wiring_detail {
constexpr HeadSource nodeHead(const ChainEntries& chain, int node, int x) {
  return {HeadKind::Node, chain.nodes[node].headGain, x};
}
constexpr HeadSource kJunctionHead = {HeadKind::Junction, -1, -1};
constexpr HeadSource kSourceHead = {HeadKind::Fixed, entry::kSourceHead, -1};

constexpr SegmentWiring segment(const ChainEntries& chain, int position,
                                int flowState, int copy, int heldSign,
                                int modeVector, HeadSource upstream,
                                HeadSource downstream, int rate) {
  const SegmentEntries& e = chain.segments[position];
  return {flowState,     copy,   heldSign, modeVector, upstream, downstream,
          e.initialFlow, e.loss, e.gain,   e.area,     rate};
}

constexpr FlowTerm flowOf(const SegmentWiring& s) {
  return {FlowOperand::State, s.flowState, s.area};
}
constexpr FlowTerm copyOf(const SegmentWiring& s) {
  return {FlowOperand::Signal, s.copy, s.area};
}

constexpr NodeWiring node(const ChainEntries& chain, int position, int x,
                          FlowTerm inflow, FlowTerm outflow, int rate) {
  const NodeEntries& e = chain.nodes[position];
  return {x, e.headGain, e.initialValue, inflow, outflow, rate};
}
}  // namespace wiring_detail

// ---------------------------------------------------------------------------
// Downstream chain, from the junction to the end node x[3].

inline constexpr SegmentWiring kDownstreamSegments[kSegmentsPerChain] = {
    // flow, copy, held sign, DWork, upstream head, downstream head, rate
    wiring_detail::segment(kDownstreamChain, 0, 2, 1, 49, 13,
                           wiring_detail::kJunctionHead,
                           wiring_detail::nodeHead(kDownstreamChain, 0, 8), 50),
    wiring_detail::segment(kDownstreamChain, 1, 7, 8, 9, 3,
                           wiring_detail::nodeHead(kDownstreamChain, 0, 8),
                           wiring_detail::nodeHead(kDownstreamChain, 1, 9), 10),
    wiring_detail::segment(kDownstreamChain, 2, 10, 11, 26, 7,
                           wiring_detail::nodeHead(kDownstreamChain, 1, 9),
                           wiring_detail::nodeHead(kDownstreamChain, 2, 19), 27),
    wiring_detail::segment(kDownstreamChain, 3, 20, 28, 30, 8,
                           wiring_detail::nodeHead(kDownstreamChain, 2, 19),
                           wiring_detail::nodeHead(kDownstreamChain, 3, 21), 31),
    wiring_detail::segment(kDownstreamChain, 4, 22, 32, 34, 9,
                           wiring_detail::nodeHead(kDownstreamChain, 3, 21),
                           wiring_detail::nodeHead(kDownstreamChain, 4, 23), 35),
    wiring_detail::segment(kDownstreamChain, 5, 24, 36, 38, 10,
                           wiring_detail::nodeHead(kDownstreamChain, 4, 23),
                           wiring_detail::nodeHead(kDownstreamChain, 5, 25), 39),
    wiring_detail::segment(kDownstreamChain, 6, 26, 40, 42, 11,
                           wiring_detail::nodeHead(kDownstreamChain, 5, 25),
                           wiring_detail::nodeHead(kDownstreamChain, 6, 27), 43),
    wiring_detail::segment(kDownstreamChain, 7, 28, 44, 46, 12,
                           wiring_detail::nodeHead(kDownstreamChain, 6, 27),
                           wiring_detail::nodeHead(kDownstreamChain, 7, 12), 47),
    wiring_detail::segment(kDownstreamChain, 8, 11, 13, 14, 4,
                           wiring_detail::nodeHead(kDownstreamChain, 7, 12),
                           wiring_detail::nodeHead(kDownstreamChain, 8, 13), 15),
    wiring_detail::segment(kDownstreamChain, 9, 14, 16, 23, 6,
                           wiring_detail::nodeHead(kDownstreamChain, 8, 13),
                           wiring_detail::nodeHead(kDownstreamChain, 9, 16), 24),
    wiring_detail::segment(kDownstreamChain, 10, 15, 18, 19, 5,
                           wiring_detail::nodeHead(kDownstreamChain, 9, 16),
                           wiring_detail::nodeHead(kDownstreamChain, 10, 17), 20),
    wiring_detail::segment(kDownstreamChain, 11, 18, 21, 52, 14,
                           wiring_detail::nodeHead(kDownstreamChain, 10, 17),
                           wiring_detail::nodeHead(kDownstreamChain, 11, 3), 53),
};

inline constexpr NodeWiring kDownstreamNodes[kNodesPerChain] = {
    // state, inflow, outflow, rate
    wiring_detail::node(kDownstreamChain, 0, 8,
                        wiring_detail::flowOf(kDownstreamSegments[0]),
                        wiring_detail::flowOf(kDownstreamSegments[1]), 51),
    wiring_detail::node(kDownstreamChain, 1, 9,
                        wiring_detail::flowOf(kDownstreamSegments[1]),
                        wiring_detail::flowOf(kDownstreamSegments[2]), 12),
    wiring_detail::node(kDownstreamChain, 2, 19,
                        wiring_detail::flowOf(kDownstreamSegments[2]),
                        wiring_detail::flowOf(kDownstreamSegments[3]), 29),
    wiring_detail::node(kDownstreamChain, 3, 21,
                        wiring_detail::flowOf(kDownstreamSegments[3]),
                        wiring_detail::flowOf(kDownstreamSegments[4]), 33),
    wiring_detail::node(kDownstreamChain, 4, 23,
                        wiring_detail::flowOf(kDownstreamSegments[4]),
                        wiring_detail::flowOf(kDownstreamSegments[5]), 37),
    wiring_detail::node(kDownstreamChain, 5, 25,
                        wiring_detail::flowOf(kDownstreamSegments[5]),
                        wiring_detail::flowOf(kDownstreamSegments[6]), 41),
    wiring_detail::node(kDownstreamChain, 6, 27,
                        wiring_detail::flowOf(kDownstreamSegments[6]),
                        wiring_detail::flowOf(kDownstreamSegments[7]), 45),
    wiring_detail::node(kDownstreamChain, 7, 12,
                        wiring_detail::flowOf(kDownstreamSegments[7]),
                        wiring_detail::flowOf(kDownstreamSegments[8]), 48),
    wiring_detail::node(kDownstreamChain, 8, 13,
                        wiring_detail::flowOf(kDownstreamSegments[8]),
                        wiring_detail::flowOf(kDownstreamSegments[9]), 17),
    wiring_detail::node(kDownstreamChain, 9, 16,
                        wiring_detail::flowOf(kDownstreamSegments[9]),
                        wiring_detail::flowOf(kDownstreamSegments[10]), 25),
    wiring_detail::node(kDownstreamChain, 10, 17,
                        wiring_detail::flowOf(kDownstreamSegments[10]),
                        wiring_detail::flowOf(kDownstreamSegments[11]), 22),
};

// The end node: fed by the last downstream segment, drained by the valve.
struct EndNodeWiring {
  int state;
  int headGain;
  FlowTerm inflow;
  int rate;
};

inline constexpr EndNodeWiring kEndNode = {
    state::kEndNode, kDownstreamChain.nodes[kSegmentsPerChain - 1].headGain,
    wiring_detail::flowOf(kDownstreamSegments[kSegmentsPerChain - 1]),
    signal::kEndNodeRate};

// ---------------------------------------------------------------------------
// Upstream chain, from the source head to the junction x[0].

inline constexpr SegmentWiring kUpstreamSegments[kSegmentsPerChain] = {
    // flow, copy, held sign, DWork, upstream head, downstream head, rate
    wiring_detail::segment(kUpstreamChain, 0, 50, 95, 96, 25,
                           wiring_detail::kSourceHead,
                           wiring_detail::nodeHead(kUpstreamChain, 0, 34), 97),
    wiring_detail::segment(kUpstreamChain, 1, 33, 60, 61, 16,
                           wiring_detail::nodeHead(kUpstreamChain, 0, 34),
                           wiring_detail::nodeHead(kUpstreamChain, 1, 30), 62),
    wiring_detail::segment(kUpstreamChain, 2, 29, 55, 56, 15,
                           wiring_detail::nodeHead(kUpstreamChain, 1, 30),
                           wiring_detail::nodeHead(kUpstreamChain, 2, 31), 57),
    wiring_detail::segment(kUpstreamChain, 3, 32, 58, 72, 19,
                           wiring_detail::nodeHead(kUpstreamChain, 2, 31),
                           wiring_detail::nodeHead(kUpstreamChain, 3, 40), 73),
    wiring_detail::segment(kUpstreamChain, 4, 41, 74, 76, 20,
                           wiring_detail::nodeHead(kUpstreamChain, 3, 40),
                           wiring_detail::nodeHead(kUpstreamChain, 4, 42), 77),
    wiring_detail::segment(kUpstreamChain, 5, 43, 78, 80, 21,
                           wiring_detail::nodeHead(kUpstreamChain, 4, 42),
                           wiring_detail::nodeHead(kUpstreamChain, 5, 44), 81),
    wiring_detail::segment(kUpstreamChain, 6, 45, 82, 84, 22,
                           wiring_detail::nodeHead(kUpstreamChain, 5, 44),
                           wiring_detail::nodeHead(kUpstreamChain, 6, 46), 85),
    wiring_detail::segment(kUpstreamChain, 7, 47, 86, 88, 23,
                           wiring_detail::nodeHead(kUpstreamChain, 6, 46),
                           wiring_detail::nodeHead(kUpstreamChain, 7, 48), 89),
    wiring_detail::segment(kUpstreamChain, 8, 49, 90, 92, 24,
                           wiring_detail::nodeHead(kUpstreamChain, 7, 48),
                           wiring_detail::nodeHead(kUpstreamChain, 8, 36), 93),
    wiring_detail::segment(kUpstreamChain, 9, 35, 64, 65, 17,
                           wiring_detail::nodeHead(kUpstreamChain, 8, 36),
                           wiring_detail::nodeHead(kUpstreamChain, 9, 37), 66),
    wiring_detail::segment(kUpstreamChain, 10, 38, 67, 69, 18,
                           wiring_detail::nodeHead(kUpstreamChain, 9, 37),
                           wiring_detail::nodeHead(kUpstreamChain, 10, 39), 70),
    wiring_detail::segment(kUpstreamChain, 11, 1, 0, 99, 26,
                           wiring_detail::nodeHead(kUpstreamChain, 10, 39),
                           wiring_detail::kJunctionHead, 100),
};

inline constexpr NodeWiring kUpstreamNodes[kNodesPerChain] = {
    // state, inflow, outflow, rate.  The first node takes its inflow from
    // the copy of x[50], which holds the same value as the state.
    wiring_detail::node(kUpstreamChain, 0, 34,
                        wiring_detail::copyOf(kUpstreamSegments[0]),
                        wiring_detail::flowOf(kUpstreamSegments[1]), 98),
    wiring_detail::node(kUpstreamChain, 1, 30,
                        wiring_detail::flowOf(kUpstreamSegments[1]),
                        wiring_detail::flowOf(kUpstreamSegments[2]), 63),
    wiring_detail::node(kUpstreamChain, 2, 31,
                        wiring_detail::flowOf(kUpstreamSegments[2]),
                        wiring_detail::flowOf(kUpstreamSegments[3]), 59),
    wiring_detail::node(kUpstreamChain, 3, 40,
                        wiring_detail::flowOf(kUpstreamSegments[3]),
                        wiring_detail::flowOf(kUpstreamSegments[4]), 75),
    wiring_detail::node(kUpstreamChain, 4, 42,
                        wiring_detail::flowOf(kUpstreamSegments[4]),
                        wiring_detail::flowOf(kUpstreamSegments[5]), 79),
    wiring_detail::node(kUpstreamChain, 5, 44,
                        wiring_detail::flowOf(kUpstreamSegments[5]),
                        wiring_detail::flowOf(kUpstreamSegments[6]), 83),
    wiring_detail::node(kUpstreamChain, 6, 46,
                        wiring_detail::flowOf(kUpstreamSegments[6]),
                        wiring_detail::flowOf(kUpstreamSegments[7]), 87),
    wiring_detail::node(kUpstreamChain, 7, 48,
                        wiring_detail::flowOf(kUpstreamSegments[7]),
                        wiring_detail::flowOf(kUpstreamSegments[8]), 91),
    wiring_detail::node(kUpstreamChain, 8, 36,
                        wiring_detail::flowOf(kUpstreamSegments[8]),
                        wiring_detail::flowOf(kUpstreamSegments[9]), 94),
    wiring_detail::node(kUpstreamChain, 9, 37,
                        wiring_detail::flowOf(kUpstreamSegments[9]),
                        wiring_detail::flowOf(kUpstreamSegments[10]), 68),
    wiring_detail::node(kUpstreamChain, 10, 39,
                        wiring_detail::flowOf(kUpstreamSegments[10]),
                        wiring_detail::flowOf(kUpstreamSegments[11]), 71),
};

// The junction between the chains: the last upstream segment feeds it, the
// first downstream segment drains it.
struct JunctionWiring {
  int state;
  FlowTerm inflow;
  FlowTerm outflow;
  int netInflow;
  int heldSign;
  int mode;
  int rate;
};

inline constexpr JunctionWiring kJunction = {
    state::kJunction,
    wiring_detail::flowOf(kUpstreamSegments[kSegmentsPerChain - 1]),
    wiring_detail::flowOf(kDownstreamSegments[0]),
    signal::kNetInflow,
    signal::kNetInflowSign,
    mode::kNetInflowSign,
    signal::kJunctionRate};

// ---------------------------------------------------------------------------
// Order of the chain signals within their stretch of the outputs.  Each step
// writes the next signal: the downstream stretch B[8] to B[53], the
// upstream stretch B[55] to B[100].  A segment's copy comes before its held
// sign and its held sign before its rate.

enum class Step { CopyFlow, HeldSign, SegmentRate, NodeRate };

struct OrderStep {
  Step step;
  int element;  // segment or node position in its chain
};

struct ChainStretch {
  const SegmentWiring* segments;
  const NodeWiring* nodes;
  const OrderStep* steps;
  int stepCount;
  int firstSignal;
};

inline constexpr OrderStep kDownstreamOrder[] = {
    {Step::CopyFlow, 1},    {Step::HeldSign, 1},    {Step::SegmentRate, 1},
    {Step::CopyFlow, 2},    {Step::NodeRate, 1},    {Step::CopyFlow, 8},
    {Step::HeldSign, 8},    {Step::SegmentRate, 8}, {Step::CopyFlow, 9},
    {Step::NodeRate, 8},    {Step::CopyFlow, 10},   {Step::HeldSign, 10},
    {Step::SegmentRate, 10}, {Step::CopyFlow, 11},  {Step::NodeRate, 10},
    {Step::HeldSign, 9},    {Step::SegmentRate, 9}, {Step::NodeRate, 9},
    {Step::HeldSign, 2},    {Step::SegmentRate, 2}, {Step::CopyFlow, 3},
    {Step::NodeRate, 2},    {Step::HeldSign, 3},    {Step::SegmentRate, 3},
    {Step::CopyFlow, 4},    {Step::NodeRate, 3},    {Step::HeldSign, 4},
    {Step::SegmentRate, 4}, {Step::CopyFlow, 5},    {Step::NodeRate, 4},
    {Step::HeldSign, 5},    {Step::SegmentRate, 5}, {Step::CopyFlow, 6},
    {Step::NodeRate, 5},    {Step::HeldSign, 6},    {Step::SegmentRate, 6},
    {Step::CopyFlow, 7},    {Step::NodeRate, 6},    {Step::HeldSign, 7},
    {Step::SegmentRate, 7}, {Step::NodeRate, 7},    {Step::HeldSign, 0},
    {Step::SegmentRate, 0}, {Step::NodeRate, 0},    {Step::HeldSign, 11},
    {Step::SegmentRate, 11},
};

inline constexpr OrderStep kUpstreamOrder[] = {
    {Step::CopyFlow, 2},    {Step::HeldSign, 2},    {Step::SegmentRate, 2},
    {Step::CopyFlow, 3},    {Step::NodeRate, 2},    {Step::CopyFlow, 1},
    {Step::HeldSign, 1},    {Step::SegmentRate, 1}, {Step::NodeRate, 1},
    {Step::CopyFlow, 9},    {Step::HeldSign, 9},    {Step::SegmentRate, 9},
    {Step::CopyFlow, 10},   {Step::NodeRate, 9},    {Step::HeldSign, 10},
    {Step::SegmentRate, 10}, {Step::NodeRate, 10},  {Step::HeldSign, 3},
    {Step::SegmentRate, 3}, {Step::CopyFlow, 4},    {Step::NodeRate, 3},
    {Step::HeldSign, 4},    {Step::SegmentRate, 4}, {Step::CopyFlow, 5},
    {Step::NodeRate, 4},    {Step::HeldSign, 5},    {Step::SegmentRate, 5},
    {Step::CopyFlow, 6},    {Step::NodeRate, 5},    {Step::HeldSign, 6},
    {Step::SegmentRate, 6}, {Step::CopyFlow, 7},    {Step::NodeRate, 6},
    {Step::HeldSign, 7},    {Step::SegmentRate, 7}, {Step::CopyFlow, 8},
    {Step::NodeRate, 7},    {Step::HeldSign, 8},    {Step::SegmentRate, 8},
    {Step::NodeRate, 8},    {Step::CopyFlow, 0},    {Step::HeldSign, 0},
    {Step::SegmentRate, 0}, {Step::NodeRate, 0},    {Step::HeldSign, 11},
    {Step::SegmentRate, 11},
};

inline constexpr ChainStretch kDownstreamStretch = {
    kDownstreamSegments, kDownstreamNodes, kDownstreamOrder,
    static_cast<int>(std::size(kDownstreamOrder)), 8};
inline constexpr ChainStretch kUpstreamStretch = {
    kUpstreamSegments, kUpstreamNodes, kUpstreamOrder,
    static_cast<int>(std::size(kUpstreamOrder)), 55};

// ---------------------------------------------------------------------------
// Tables derived from the wiring.

// The signal that a step writes.
constexpr int signalWrittenBy(const ChainStretch& stretch, const OrderStep& s) {
  const SegmentWiring& seg = stretch.segments[s.element];
  switch (s.step) {
    case Step::CopyFlow:
      return seg.copy;
    case Step::HeldSign:
      return seg.heldSign;
    case Step::SegmentRate:
      return seg.rate;
    case Step::NodeRate:
      return stretch.nodes[s.element].rate;
  }
  return -1;
}

// Where each state starts (a record index) and which signal is its
// derivative.
struct StateSource {
  int state;
  int initialValue;
  int rate;
};

// The states that are no chain segment or chain node.
inline constexpr StateSource kLumpedStates[] = {
    {state::kJunction, entry::kJunctionInitial, signal::kJunctionRate},
    {state::kEndNode, kDownstreamChain.nodes[kSegmentsPerChain - 1].initialValue,
     signal::kEndNodeRate},
    {state::kShaftSpeed, entry::kShaftSpeedInitial, signal::kShaftSpeedRate},
    {state::kCurrent, entry::kCurrentInitial, signal::kCurrentRate},
    {state::kValveOpening, entry::kValveInitial, signal::kValveRate},
};

struct StateTable {
  std::array<StateSource, kStateCount> byState;
  std::array<int, kStateCount> entries;  // how many elements claim each state
};

namespace wiring_detail {
constexpr void claim(StateTable& table, StateSource source) {
  table.byState[static_cast<std::size_t>(source.state)] = source;
  ++table.entries[static_cast<std::size_t>(source.state)];
}

constexpr void claimChain(StateTable& table, const SegmentWiring* segments,
                          const NodeWiring* nodes) {
  for (int k = 0; k < kSegmentsPerChain; ++k)
    claim(table, {segments[k].flowState, segments[k].initialFlow,
                  segments[k].rate});
  for (int k = 0; k < kNodesPerChain; ++k)
    claim(table, {nodes[k].state, nodes[k].initialValue, nodes[k].rate});
}
}  // namespace wiring_detail

constexpr StateTable buildStateTable() {
  StateTable table{};
  wiring_detail::claimChain(table, kDownstreamSegments, kDownstreamNodes);
  wiring_detail::claimChain(table, kUpstreamSegments, kUpstreamNodes);
  for (const StateSource& lumped : kLumpedStates)
    wiring_detail::claim(table, lumped);
  return table;
}

// x[i] starts at P[kStates.byState[i].initialValue]; dx[i] is
// B[kStates.byState[i].rate] (x[6] only while it is not held at a limit).
inline constexpr StateTable kStates = buildStateTable();

// A start preset: the copy signal of a segment flow starts at the flow's
// initial value.
struct StartPreset {
  int signal;
  int entry;
};

constexpr std::array<StartPreset, 2 * kSegmentsPerChain> buildStartPresets() {
  std::array<StartPreset, 2 * kSegmentsPerChain> presets{};
  for (int k = 0; k < kSegmentsPerChain; ++k) {
    presets[static_cast<std::size_t>(k)] = {kDownstreamSegments[k].copy,
                                            kDownstreamSegments[k].initialFlow};
    presets[static_cast<std::size_t>(kSegmentsPerChain + k)] = {
        kUpstreamSegments[k].copy, kUpstreamSegments[k].initialFlow};
  }
  return presets;
}

inline constexpr std::array<StartPreset, 2 * kSegmentsPerChain> kStartPresets =
    buildStartPresets();

// zc[6 + i] is the copy of the flow whose held sign lives in DWORK(3 + i):
// the solver locates each flow reversal on the input of its held sign.
constexpr std::array<int, 2 * kSegmentsPerChain> buildFlowReversalSignals() {
  std::array<int, 2 * kSegmentsPerChain> signals{};
  for (int k = 0; k < kSegmentsPerChain; ++k) {
    signals[static_cast<std::size_t>(kDownstreamSegments[k].mode -
                                     mode::kFirstFlowSign)] =
        kDownstreamSegments[k].copy;
    signals[static_cast<std::size_t>(kUpstreamSegments[k].mode -
                                     mode::kFirstFlowSign)] =
        kUpstreamSegments[k].copy;
  }
  return signals;
}

inline constexpr std::array<int, 2 * kSegmentsPerChain> kFlowReversalSignals =
    buildFlowReversalSignals();

// The discontinuity shadow keeps one slot per held sign, the held signs
// taken in decreasing signal index.
constexpr std::array<int, kHeldSignCount> buildShadowSignals() {
  std::array<int, kHeldSignCount> signals{};
  std::size_t n = 0;
  for (int k = 0; k < kSegmentsPerChain; ++k) {
    signals[n++] = kDownstreamSegments[k].heldSign;
    signals[n++] = kUpstreamSegments[k].heldSign;
  }
  signals[n] = kJunction.heldSign;
  for (std::size_t i = 1; i < signals.size(); ++i)
    for (std::size_t j = i; j > 0 && signals[j - 1] < signals[j]; --j) {
      const int larger = signals[j];
      signals[j] = signals[j - 1];
      signals[j - 1] = larger;
    }
  return signals;
}

inline constexpr std::array<int, kHeldSignCount> kShadowSignals =
    buildShadowSignals();

}  // namespace block_b
