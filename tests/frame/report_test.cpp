// The two styles in which a library reports a failure: always into the
// root structure's error status; the clearing style first clears bit 12 of
// the root's modelFlags and keeps every other bit.
#include <gtest/gtest.h>

#include <cstdint>

#include "frame/block_kit.h"
#include "tests/frame/gateway_calls.h"
#include "tests/frame/probe_block.h"

namespace frame_tests {
namespace {

// A block's structure inside a model: its root is a second structure, and
// each has its own run-time information, so that a report that lands on
// the block instead of the root shows.
struct BlockInModel {
  BlockInModel(std::uint32_t rootFlags, std::uint32_t blockFlags) {
    root.root = &root;
    root.mdlInfo = &rootInfo;
    rootInfo.modelFlags = rootFlags;
    block.root = &root;
    block.mdlInfo = &blockInfo;
    blockInfo.modelFlags = blockFlags;
  }
  SimStruct root{};
  RunTimeInfo rootInfo{};
  SimStruct block{};
  RunTimeInfo blockInfo{};
};

constexpr std::uint32_t kBit12 = 0x1000;
constexpr std::uint32_t kRootFlagWords[] = {0xFFFFFFFF, kBit12, 0,
                                            0xFFFFEFFF, 0x12345678};

std::uint32_t flagsAfterReport(frame::ReportStyle style,
                               std::uint32_t before) {
  return style == frame::ReportStyle::ClearModelFlagBit12 ? before & ~kBit12
                                                          : before;
}

struct NamedStyle {
  const char* name;
  frame::ReportStyle style;
};
std::ostream& operator<<(std::ostream& out, const NamedStyle& style) {
  return out << style.name;
}

class ReportStyleTest : public ::testing::TestWithParam<NamedStyle> {
 protected:
  frame::ReportStyle style() const { return GetParam().style; }
};

TEST_P(ReportStyleTest, ReportGoesToTheRootInTheLibrarysStyle) {
  static const char message[] = "probe failure";
  for (std::uint32_t rootFlags : kRootFlagWords) {
    SCOPED_TRACE(testing::Message() << "root modelFlags 0x" << std::hex
                                    << rootFlags);
    BlockInModel model(rootFlags, 0xFFFFFFFF);
    frame::reportError(&model.block, style(), message);
    EXPECT_EQ(model.root.errorStatus, message);  // referred to, not copied
    EXPECT_EQ(model.block.errorStatus, nullptr);
    EXPECT_EQ(model.rootInfo.modelFlags,
              flagsAfterReport(style(), rootFlags));
    EXPECT_EQ(model.blockInfo.modelFlags, 0xFFFFFFFFu);
  }
}

TEST_P(ReportStyleTest, LaterReportReplacesEarlierOne) {
  static const char first[] = "first failure";
  static const char second[] = "second failure";
  BlockInModel model(0xFFFFFFFF, 0);
  frame::reportError(&model.block, style(), first);
  frame::reportError(&model.block, style(), second);
  EXPECT_EQ(model.root.errorStatus, second);
  EXPECT_EQ(model.rootInfo.modelFlags, flagsAfterReport(style(), 0xFFFFFFFF));
}

INSTANTIATE_TEST_SUITE_P(
    BothStyles, ReportStyleTest,
    ::testing::Values(
        NamedStyle{"ClearModelFlagBit12",
                   frame::ReportStyle::ClearModelFlagBit12},
        NamedStyle{"StoreOnly", frame::ReportStyle::StoreOnly}),
    ::testing::PrintToStringParamName());

// The frame's own reports of a host call, on a block inside a model, take
// the library's style and replace a report left earlier in the root.
class FrameReportTest : public ::testing::TestWithParam<ProbeUnderTest> {
 protected:
  void SetUp() override { probe::reset(); }
};

TEST_P(FrameReportTest, HostCallReportsInTheLibrarysStyle) {
  struct Case {
    int flag;
    const char* message;
  };
  const Case cases[] = {
      {100, "Invalid flag encountered in simulink.c"},
      {110, "Invalid flag encountered in simulink.c"},
      {102, "Unexpected call to mdlInitializeConditions"},
      {117, "Unexpected call to mdlStart"},
      {103,
       "To have a variable sample time, you must define "
       "MDL_GET_TIME_OF_NEXT_VAR_HIT and add a mdlGetTimeOfNextVarHit "
       "routine"},
  };
  static const char earlier[] = "earlier failure";
  const frame::ReportStyle style = GetParam().block->declaration->compatibility.reportStyle;
  for (const Case& c : cases) {
    for (std::uint32_t rootFlags : {0xFFFFFFFFu, kBit12, 0u}) {
      SCOPED_TRACE(testing::Message() << "flag " << c.flag
                                      << " root modelFlags 0x" << std::hex
                                      << rootFlags);
      BlockInModel model(rootFlags, 0xFFFFFFFF);
      model.root.errorStatus = earlier;
      const auto outcome = hostCall(GetParam().gateway, &model.block, c.flag);
      EXPECT_FALSE(outcome.raised) << outcome.message;
      EXPECT_STREQ(model.root.errorStatus, c.message);
      EXPECT_EQ(model.block.errorStatus, nullptr);
      EXPECT_EQ(model.rootInfo.modelFlags, flagsAfterReport(style, rootFlags));
      EXPECT_EQ(model.blockInfo.modelFlags, 0xFFFFFFFFu);
    }
  }
}

// A call that reports nothing leaves a pending report and the flags word
// as they were: the frame never looks at or clears the error status.
TEST_P(FrameReportTest, CallWithoutReportLeavesPendingReportAlone) {
  static const char earlier[] = "earlier failure";
  BlockInModel model(0xFFFFFFFF, 0xFFFFFFFF);
  model.root.errorStatus = earlier;
  model.block.errorStatus = earlier;
  EXPECT_FALSE(hostCall(GetParam().gateway, &model.block, 101).raised);
  EXPECT_EQ(probe::callLog().size(), 1u);
  EXPECT_EQ(model.root.errorStatus, earlier);
  EXPECT_EQ(model.block.errorStatus, earlier);
  EXPECT_EQ(model.rootInfo.modelFlags, 0xFFFFFFFFu);
  EXPECT_EQ(model.blockInfo.modelFlags, 0xFFFFFFFFu);
}

// Flag 103 always ends with the variable-sample-time message: the clearing
// probe's own method reports it, for the storing probe the frame does and
// the block's method never runs.
TEST_P(FrameReportTest, Flag103GoesToTheOwnMethodOnlyWhenTheLibrarySaysSo) {
  BlockInModel model(0xFFFFFFFF, 0);
  hostCall(GetParam().gateway, &model.block, 103);
  const bool ownMethod =
      GetParam().block->varHitHandling == frame::VarHitHandling::CallOwnMethod;
  const std::vector<probe::MethodCall> expected =
      ownMethod ? std::vector<probe::MethodCall>{{"mdlGetTimeOfNextVarHit",
                                                  &model.block, {}}}
                : std::vector<probe::MethodCall>{};
  EXPECT_EQ(probe::callLog(), expected);
  EXPECT_STREQ(model.root.errorStatus, frame::messages::kVariableSampleTime);
}

INSTANTIATE_TEST_SUITE_P(BothProbes, FrameReportTest,
                         ::testing::Values(kClearing, kStoring),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace frame_tests
