// The sample hits and the step kind that the in-process block gives each
// call: every task has a hit in a major step, only the continuous one in a
// minor step, whatever the steps before were.  The hits of a minor step
// are set once for a run of minor steps, so that a step of the other kind
// must set them again.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "host/block/block.h"
#include "host/block/library.h"

namespace rigsim {
namespace {

const std::string kProbe = std::string(RIG_LIBRARY_DIR) + "/hit_probe_sf.mex";

enum class Call { Major, MinorDerivatives, MinorZeroCrossings, Minor };

// What the probe saw: the hits of sample times 0 and 1, and whether the
// step was major.
using Seen = std::array<double, 3>;
constexpr Seen kMajor = {1.0, 1.0, 1.0};
constexpr Seen kMinor = {1.0, 0.0, 0.0};

Seen make(LibraryBlock& block, Call call) {
  switch (call) {
    case Call::Major: block.outputs(true); break;
    case Call::MinorDerivatives:
      block.outputsThen(MinorStepCall::Derivatives);
      break;
    case Call::MinorZeroCrossings:
      block.outputsThen(MinorStepCall::ZeroCrossings);
      break;
    case Call::Minor: block.outputs(false); break;
  }
  Seen seen{};
  block.copyOutputs(seen.data());
  return seen;
}

TEST(SampleHits, EachCallSeesTheHitsOfItsOwnStep) {
  struct Step {
    Call call;
    Seen expected;
  };
  // Minor steps after a major one, major steps after minor ones and after
  // a major one, and both ways of making a minor step's outputs.
  const Step steps[] = {
      {Call::Major, kMajor},
      {Call::MinorDerivatives, kMinor},
      {Call::MinorZeroCrossings, kMinor},
      {Call::Minor, kMinor},
      {Call::Major, kMajor},
      {Call::Major, kMajor},
      {Call::Minor, kMinor},
      {Call::MinorDerivatives, kMinor},
      {Call::Major, kMajor},
      {Call::MinorZeroCrossings, kMinor},
  };
  const BlockLibrary library(kProbe);
  LibraryBlock block(library, true);
  block.initializeSampleTimes();
  block.start();
  block.initializeConditions();
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    EXPECT_EQ(make(block, steps[i].call), steps[i].expected);
  }
}

}  // namespace
}  // namespace rigsim
