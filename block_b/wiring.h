// The wiring of the distributed plant, as data: which state, signal, DWork
// vector and record entries belong to each segment and node of the two pipe
// chains, the order in which the outputs compute the chain signals, and the
// tables of the start presets, initial states, derivatives, zero crossings
// and the discontinuity shadow.
//
// Notation: x[i] state i, B[k] signal k of the block's signal record, P[k]
// entry k of the parameter record, DWORKn DWork vector n.  Every record index
// below comes from the chain tables of parameters.h, so that no record index
// of a chain element is written twice.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>

#include "block_b/model.h"
#include "block_b/parameters.h"

namespace block_b {

constexpr int kNodesPerChain = 11;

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
  int dwork;     // DWork vector of that held sign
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

// What each segment and node of a chain owns, as the tables below list it:
// the rest of its wiring follows from its place in the chain.
struct SegmentRow {
  int flowState;
  int copy;
  int heldSign;
  int dwork;
  int rate;
};

struct NodeRow {
  int state;
  int rate;
};

struct ChainRows {
  SegmentRow segments[kSegmentsPerChain];
  NodeRow nodes[kNodesPerChain];
};

struct ChainWiring {
  SegmentWiring segments[kSegmentsPerChain];
  NodeWiring nodes[kNodesPerChain];
};

namespace wiring_detail {
constexpr HeadSource kJunctionHead = {HeadKind::Junction, -1, -1};
constexpr HeadSource kSourceHead = {HeadKind::Fixed, entry::kSourceHead, -1};

// Node k sits between segment k and segment k + 1: it is the downstream
// head of the one and the upstream head of the other, and its balance takes
// the inflow of the one (from its state, or for the first node from
// `firstInflow`) and the outflow of the other.  The chain's first segment
// starts at `start`, its last ends at `end`.
constexpr ChainWiring wireChain(const ChainEntries& entries,
                                const ChainRows& rows, HeadSource start,
                                HeadSource end, FlowOperand firstInflow) {
  ChainWiring chain{};
  HeadSource nodeHeads[kNodesPerChain] = {};
  for (int k = 0; k < kNodesPerChain; ++k)
    nodeHeads[k] = {HeadKind::Node, entries.nodes[k].headGain,
                    rows.nodes[k].state};
  for (int k = 0; k < kSegmentsPerChain; ++k) {
    const SegmentRow& row = rows.segments[k];
    const SegmentEntries& e = entries.segments[k];
    chain.segments[k] = {row.flowState,
                         row.copy,
                         row.heldSign,
                         row.dwork,
                         k == 0 ? start : nodeHeads[k - 1],
                         k == kSegmentsPerChain - 1 ? end : nodeHeads[k],
                         e.initialFlow,
                         e.loss,
                         e.gain,
                         e.area,
                         row.rate};
  }
  for (int k = 0; k < kNodesPerChain; ++k) {
    const SegmentWiring& feeding = chain.segments[k];
    const SegmentWiring& draining = chain.segments[k + 1];
    const FlowOperand inflow = k == 0 ? firstInflow : FlowOperand::State;
    chain.nodes[k] = {
        rows.nodes[k].state,
        entries.nodes[k].headGain,
        entries.nodes[k].initialValue,
        {inflow,
         inflow == FlowOperand::State ? feeding.flowState : feeding.copy,
         feeding.area},
        {FlowOperand::State, draining.flowState, draining.area},
        rows.nodes[k].rate};
  }
  return chain;
}

constexpr FlowTerm flowOf(const SegmentWiring& s) {
  return {FlowOperand::State, s.flowState, s.area};
}
}  // namespace wiring_detail

// ---------------------------------------------------------------------------
// Downstream chain, from the junction to the end node x[3].

inline constexpr ChainWiring kDownstream = wiring_detail::wireChain(
    kDownstreamChain,
    {{
         // flow, copy, held sign, DWork, rate
         {2, 1, 49, 13, 50},
         {7, 8, 9, 3, 10},
         {10, 11, 26, 7, 27},
         {20, 28, 30, 8, 31},
         {22, 32, 34, 9, 35},
         {24, 36, 38, 10, 39},
         {26, 40, 42, 11, 43},
         {28, 44, 46, 12, 47},
         {11, 13, 14, 4, 15},
         {14, 16, 23, 6, 24},
         {15, 18, 19, 5, 20},
         {18, 21, 52, 14, 53},
     },
     {
         // state, rate
         {8, 51},
         {9, 12},
         {19, 29},
         {21, 33},
         {23, 37},
         {25, 41},
         {27, 45},
         {12, 48},
         {13, 17},
         {16, 25},
         {17, 22},
     }},
    wiring_detail::kJunctionHead,
    {HeadKind::Node, kDownstreamChain.nodes[kSegmentsPerChain - 1].headGain,
     state::kEndNode},
    FlowOperand::State);

inline constexpr const auto& kDownstreamSegments = kDownstream.segments;
inline constexpr const auto& kDownstreamNodes = kDownstream.nodes;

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
// Upstream chain, from the source head to the junction x[0].  The first
// node takes its inflow from the copy of x[50], which holds the same value
// as the state.

inline constexpr ChainWiring kUpstream = wiring_detail::wireChain(
    kUpstreamChain,
    {{
         // flow, copy, held sign, DWork, rate
         {50, 95, 96, 25, 97},
         {33, 60, 61, 16, 62},
         {29, 55, 56, 15, 57},
         {32, 58, 72, 19, 73},
         {41, 74, 76, 20, 77},
         {43, 78, 80, 21, 81},
         {45, 82, 84, 22, 85},
         {47, 86, 88, 23, 89},
         {49, 90, 92, 24, 93},
         {35, 64, 65, 17, 66},
         {38, 67, 69, 18, 70},
         {1, 0, 99, 26, 100},
     },
     {
         // state, rate
         {34, 98},
         {30, 63},
         {31, 59},
         {40, 75},
         {42, 79},
         {44, 83},
         {46, 87},
         {48, 91},
         {36, 94},
         {37, 68},
         {39, 71},
     }},
    wiring_detail::kSourceHead, wiring_detail::kJunctionHead,
    FlowOperand::Signal);

inline constexpr const auto& kUpstreamSegments = kUpstream.segments;
inline constexpr const auto& kUpstreamNodes = kUpstream.nodes;

// The junction between the chains: the last upstream segment feeds it, the
// first downstream segment drains it.
struct JunctionWiring {
  int state;
  FlowTerm inflow;
  FlowTerm outflow;
  int netInflow;
  int heldSign;
  int dwork;
  int rate;
};

inline constexpr JunctionWiring kJunction = {
    state::kJunction,
    wiring_detail::flowOf(kUpstreamSegments[kSegmentsPerChain - 1]),
    wiring_detail::flowOf(kDownstreamSegments[0]),
    signal::kNetInflow,
    signal::kNetInflowSign,
    dwork::kNetInflowSign,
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
    signals[static_cast<std::size_t>(kDownstreamSegments[k].dwork -
                                     dwork::kFirstFlowSign)] =
        kDownstreamSegments[k].copy;
    signals[static_cast<std::size_t>(kUpstreamSegments[k].dwork -
                                     dwork::kFirstFlowSign)] =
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
