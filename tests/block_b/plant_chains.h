// The two pipe chains as the plant is drawn, independent of the block's
// own tables: for each segment its flow state, loss, gain and area entries,
// and the node at its downstream end with that node's head-gain entry.
#pragma once

namespace block_b_tests {

struct ChainSegment {
  int flow;
  int loss;
  int gain;
  int area;
  int node;      // state of the node at the downstream end
  int headGain;  // its head-gain entry; -1 for the junction
};

// From the junction to the end node x[3].
inline constexpr ChainSegment kDownstreamPipe[12] = {
    {2, 88, 89, 4, 8, 28},      {7, 26, 31, 25, 9, 30},
    {10, 56, 59, 33, 19, 58},   {20, 62, 65, 61, 21, 64},
    {22, 68, 71, 67, 23, 70},   {24, 74, 77, 73, 25, 76},
    {26, 80, 83, 79, 27, 82},   {28, 86, 87, 85, 12, 38},
    {11, 36, 41, 35, 13, 40},   {14, 54, 55, 43, 16, 48},
    {15, 46, 51, 45, 17, 50},   {18, 90, 91, 53, 3, 7},
};

// From the source head P[158] to the junction x[0].
inline constexpr ChainSegment kUpstreamPipe[12] = {
    {50, 157, 159, 156, 34, 107}, {33, 105, 108, 104, 30, 97},
    {29, 95, 100, 94, 31, 99},    {32, 123, 126, 102, 40, 125},
    {41, 129, 132, 128, 42, 131}, {43, 135, 138, 134, 44, 137},
    {45, 141, 144, 140, 46, 143}, {47, 147, 150, 146, 48, 149},
    {49, 153, 154, 152, 36, 113}, {35, 111, 116, 110, 37, 115},
    {38, 119, 122, 118, 39, 121}, {1, 160, 161, 2, 0, -1},
};

}  // namespace block_b_tests
