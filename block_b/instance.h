// What the methods of block B reach through the structure: the instance's
// BlockData, its mode vectors, the input and the two step gates.
#pragma once

#include <cstdint>

#include "block_b/model.h"
#include "frame/frame.h"
#include "frame/simstruct.h"

namespace block_b {

// The sample time whose hits gate the held signs and the current-equation
// coefficients: continuous, but fixed in minor steps.
constexpr int kHeldSampleTime = 1;

inline BlockData& blockData(SimStruct* S) {
  return *static_cast<BlockData*>(S->userData);
}

// The one int32 element of DWork vector n.
inline std::int32_t& modeVector(SimStruct* S, int n) {
  return *static_cast<std::int32_t*>(S->dWork[n].data);
}

inline double input(const SimStruct* S) {
  return *S->inputPorts[0].signal[0];
}

inline bool majorStep(const SimStruct* S) {
  return S->mdlInfo->simTimeStep == kMajorTimeStep;
}

inline bool majorStepWithHit(const SimStruct* S) {
  return majorStep(S) &&
         S->mdlInfo->sampleHits[S->sampleTimeTaskIds[kHeldSampleTime]] != 0;
}

inline void report(SimStruct* S, const char* message) {
  frame::reportError(S, frame::ReportStyle::StoreOnly, message);
}

}  // namespace block_b
