// The built-in parameter record of the lumped plant block.
//
// Every coefficient of the model is built in; the block takes no dialog
// parameters.  The record is one process-wide constant that every instance
// refers to and nothing writes.
#pragma once

namespace block_a {

constexpr int kParameterCount = 38;

extern const double kParameters[kParameterCount];

// Positions in the record, named by what the model does with each value.
namespace param {
constexpr int kInitialJunctionLevel = 0;
constexpr int kInitialUpstreamFlow = 1;
constexpr int kUpstreamArea = 2;  // circle area for diameter 3
constexpr int kInitialDownstreamFlow = 3;
constexpr int kDownstreamArea = 4;          // circle area for diameter 2
constexpr int kJunctionAreaInverse = 5;     // 1 / circle area for diameter 10
constexpr int kJunctionRateHeadFactor = 6;  // signed square of the level rate
constexpr int kEndNodePressureOffset = 7;
constexpr int kInitialEndNodeState = 8;
constexpr int kEndNodeReference = 9;
constexpr int kEndNodePressureSlope = 10;
constexpr int kInitialShaftSpeed = 11;
constexpr int kInitialCurrent = 12;
constexpr int kVoltagePerCurrent = 13;
constexpr int kCurrentRateResistance = 14;  // current term of the current rate
constexpr int kCurrentRateDrive = 15;       // shaft-speed term of the current rate
constexpr int kCurrentRateScale = 16;
constexpr int kVoltagePerCurrentRate = 17;
constexpr int kInitialValveOpening = 18;
constexpr int kValveOpeningUpper = 19;
constexpr int kValveOpeningLower = 20;
constexpr int kDownstreamHeadReference = 21;
constexpr int kGravityMillimetres = 22;  // g in mm/s^2
constexpr int kDownstreamRateOffset = 23;
constexpr int kDownstreamRateScale = 24;
constexpr int kDownstreamFriction = 25;
constexpr int kShaftCurrentLoad = 26;
constexpr int kEndNodePressureDatum = 27;
constexpr int kJetSpeedFactor = 28;
constexpr int kOpeningReference = 29;
constexpr int kOpeningConstant = 30;
constexpr int kOpeningGain = 31;
constexpr int kSourceHead = 32;
constexpr int kUpstreamRateScale = 33;
constexpr int kUpstreamFriction = 34;
constexpr int kShaftSpeedDrag = 35;
constexpr int kDischargeTorqueFactor = 36;
constexpr int kShaftRateScale = 37;
}  // namespace param

}  // namespace block_a
