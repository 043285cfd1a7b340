// The built-in parameter record of the distributed plant: 167 doubles that
// hold every coefficient, limit and initial value of the model.
//
// The record is laid out at compile time from the two pipe-chain tables
// (which entries belong to which segment and node) and the single entries,
// so that each index and each value is written exactly once.  The model
// reaches it only through BlockData::params; nothing ever writes it.
#pragma once

#include <array>

namespace block_b {

constexpr int kParameterCount = 167;
constexpr int kSegmentsPerChain = 12;

// The record entries of one pipe segment.
struct SegmentEntries {
  int initialFlow;
  int area;
  int loss;
  int gain;
};

// The record entries of one storage node: its state's initial value and the
// gain that turns the state into the node's head.
struct NodeEntries {
  int initialValue;
  int headGain;
};

// The values shared by every segment and node of one chain.
struct ChainValues {
  double initialFlow;
  double area;
  double loss;
  double gain;
  double nodeInitialValue;
  double headGain;
};

// One pipe chain in the direction of positive flow: segment k feeds node k.
// The downstream chain ends in the end node (its node 11); the upstream
// chain ends in the junction, which has no entries here.
struct ChainEntries {
  SegmentEntries segments[kSegmentsPerChain];
  NodeEntries nodes[kSegmentsPerChain];
  int nodeCount;
  ChainValues values;
};

// From the junction to the end node.
inline constexpr ChainEntries kDownstreamChain = {
    {{3, 4, 88, 89},
     {24, 25, 26, 31},
     {32, 33, 56, 59},
     {60, 61, 62, 65},
     {66, 67, 68, 71},
     {72, 73, 74, 77},
     {78, 79, 80, 83},
     {84, 85, 86, 87},
     {34, 35, 36, 41},
     {42, 43, 54, 55},
     {44, 45, 46, 51},
     {52, 53, 90, 91}},
    {{27, 28},
     {29, 30},
     {57, 58},
     {63, 64},
     {69, 70},
     {75, 76},
     {81, 82},
     {37, 38},
     {39, 40},
     {47, 48},
     {49, 50},
     {6, 7}},
    12,
    // loss 0.015*61.75/(2*2*9.81), gain 9.81/61.75; each node starts at
    // 413/H, so that its head is the source head.
    {0.0, 3.141592653589793, 0.023604740061162078, 0.15886639676113362,
     0.941560456569828, 438.63354404728136}};

// From the source to the junction.
inline constexpr ChainEntries kUpstreamChain = {
    {{155, 156, 157, 159},
     {103, 104, 105, 108},
     {93, 94, 95, 100},
     {101, 102, 123, 126},
     {127, 128, 129, 132},
     {133, 134, 135, 138},
     {139, 140, 141, 144},
     {145, 146, 147, 150},
     {151, 152, 153, 154},
     {109, 110, 111, 116},
     {117, 118, 119, 122},
     {1, 2, 160, 161}},
    {{106, 107},
     {96, 97},
     {98, 99},
     {124, 125},
     {130, 131},
     {136, 137},
     {142, 143},
     {148, 149},
     {112, 113},
     {114, 115},
     {120, 121}},
    11,
    // area 9*pi/4, loss 0.018*(500/3)/(3*2*9.81), gain 9.81/(500/3)
    {0.0, 7.0685834705770345, 0.05096839959225279, 0.05886000000000001,
     5.717978481193288, 72.22832358645232}};

// The entries that belong to no chain element, by role.
namespace entry {
constexpr int kJunctionInitial = 0;      // initial value of the junction x[0]
constexpr int kThrottle = 5;             // junction throttle coefficient
constexpr int kPressureFactor = 8;       // end-node head to pressure
constexpr int kShaftSpeedInitial = 9;    // initial value of x[4]
constexpr int kCircuitResistance = 10;   // resistance of the current x[5]
constexpr int kCurrentInitial = 11;      // initial value of x[5]
constexpr int kSpeedVoltage = 12;        // voltage per unit of shaft speed
constexpr int kCircuitInductance = 13;   // coefficient of the current's rate
constexpr int kLoadDivisor = 14;         // divisor of the load terms
constexpr int kLoadResistance = 15;
constexpr int kLoadInductance = 16;
constexpr int kValveInitial = 17;        // initial value of x[6]
constexpr int kValveUpperLimit = 18;
constexpr int kValveLowerLimit = 19;
constexpr int kRateUpperLimit = 20;      // limits of the input u[0]
constexpr int kRateLowerLimit = 21;
constexpr int kRateGain = 22;            // input to the valve-opening rate
constexpr int kCurrentTorque = 23;       // braking of the shaft by the current
constexpr int kOpeningScale = 92;        // valve opening to characteristic
constexpr int kSourceHead = 158;         // head at the upstream end
constexpr int kJunctionCompliance = 162; // junction net inflow to dx[0]
constexpr int kShaftDamping = 163;       // speed-proportional shaft term
constexpr int kJetSpeedPerSpeed = 164;   // shaft speed to a jet speed
constexpr int kHydraulicTorque = 165;    // scale of the hydraulic term
constexpr int kShaftRateScale = 166;     // overall factor of the shaft rate
}  // namespace entry

struct SingleEntry {
  int index;
  double value;
};

inline constexpr double kJunctionInitialValue = 413.0;

inline constexpr SingleEntry kSingleEntries[] = {
    {entry::kThrottle, 0.0050968399592252805},  // 0.05/9.81
    {entry::kPressureFactor, 9793.323},         // 998.3*9.81
    {entry::kShaftSpeedInitial, 0.0},
    {entry::kCircuitResistance, 10.0},
    {entry::kCurrentInitial, 0.0},
    {entry::kSpeedVoltage, 8700.0},
    {entry::kCircuitInductance, 0.1},
    {entry::kLoadDivisor, 1.0},
    {entry::kLoadResistance, 165.0},
    {entry::kLoadInductance, 0.1},
    {entry::kValveInitial, 0.0},
    {entry::kValveUpperLimit, 1.0},
    {entry::kValveLowerLimit, 0.0},
    {entry::kRateUpperLimit, 1.0},
    {entry::kRateLowerLimit, -1.0},
    {entry::kRateGain, 1.0},
    {entry::kCurrentTorque, 8700.0},
    {entry::kOpeningScale, 0.2},
    {entry::kSourceHead, 413.0},
    {entry::kJunctionCompliance, 0.0353677651315323},  // 1/(9*pi)
    {entry::kShaftDamping, -500.0},
    {entry::kJetSpeedPerSpeed, 2.675},
    {entry::kHydraulicTorque, 5287.495949999999},
    {entry::kShaftRateScale, 3.100573258224358e-06},
};

// The record with, for each index, how many table entries assign it.
struct RecordLayout {
  std::array<double, kParameterCount> values;
  std::array<int, kParameterCount> assignments;
};

namespace layout_detail {
constexpr void assign(RecordLayout& layout, int index, double value) {
  layout.values[static_cast<std::size_t>(index)] = value;
  ++layout.assignments[static_cast<std::size_t>(index)];
}

constexpr void layOutChain(RecordLayout& layout, const ChainEntries& chain) {
  const ChainValues& v = chain.values;
  for (const SegmentEntries& s : chain.segments) {
    assign(layout, s.initialFlow, v.initialFlow);
    assign(layout, s.area, v.area);
    assign(layout, s.loss, v.loss);
    assign(layout, s.gain, v.gain);
  }
  for (int n = 0; n < chain.nodeCount; ++n) {
    assign(layout, chain.nodes[n].initialValue, v.nodeInitialValue);
    assign(layout, chain.nodes[n].headGain, v.headGain);
  }
}
}  // namespace layout_detail

constexpr RecordLayout layOutRecord() {
  RecordLayout layout{};
  layout_detail::layOutChain(layout, kDownstreamChain);
  layout_detail::layOutChain(layout, kUpstreamChain);
  layout_detail::assign(layout, entry::kJunctionInitial, kJunctionInitialValue);
  for (const SingleEntry& single : kSingleEntries)
    layout_detail::assign(layout, single.index, single.value);
  return layout;
}

// The one record of the process, laid out before any code runs.
extern const RecordLayout kRecordLayout;

inline const double* parameterRecord() { return kRecordLayout.values.data(); }

}  // namespace block_b
