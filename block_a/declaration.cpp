// What the lumped plant block declares to its host, and its description for
// the frame.
#include "block_a/model.h"
#include "block_a/parameters.h"
#include "frame/library.h"

namespace block_a {

frame::BlockHeap heap = frame::kCHeap;

namespace {

constexpr int kOutputWidths[kOutputPortCount] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr int kInputWidths[kInputPortCount] = {1};

const double* parameters() { return kParameters; }

static_assert(kDWorkCount <= frame::kNumberedWorkNameCount,
              "every work vector needs a numbered name");

constexpr frame::BlockDeclaration declaration() {
  frame::BlockDeclaration d;
  d.name = kSfunctionName;
  d.stateCount = kStateCount;
  d.zeroCrossingCount = kZeroCrossingCount;
  d.outputPortCount = kOutputPortCount;
  d.outputWidths = kOutputWidths;
  d.inputPortCount = kInputPortCount;
  d.inputWidths = kInputWidths;
  d.workVectorCount = kDWorkCount;
  for (int i = 0; i < sizes::kChecksumCount; ++i)
    d.checksum[i] = kModelChecksum[i];
  d.heap = &heap;
  d.parameters = &parameters;
  d.signalCount = kSignalCount;
  d.shadowCount = kHeldSignCount;
  d.fixedStepMessage = message::kFixedStepSolver;
  d.allocationMessage = message::kAllocation;

  // What the hosts of this library expect of it.
  frame::CompatibilityChoices& c = d.compatibility;
  c.reportStyle = frame::ReportStyle::ClearModelFlagBit12;
  c.varHitHandling = frame::VarHitHandling::CallOwnMethod;
  c.createReply = &frame::createReplyUnderOlderName;
  c.clearedModelFlags = (1u << 0) | (1u << 1);
  c.announcesPorts = true;
  c.typesPortsInSizesOnlyMode = false;
  c.inputDirectFeedthrough = frame::kLeaveFeedthrough;
  c.shadowZeroedByHeap = true;
  c.hangsZeroCrossingBytes = true;
  c.heldSignHits = frame::HeldSignHits::SampleTimeOne;
  return d;
}

}  // namespace

const frame::BlockDeclaration kDeclaration = declaration();

const frame::BlockDescription kBlock = frame::describe<kDeclaration>(
    {&mdlInitializeConditions, &mdlOutputs, &mdlUpdate, &mdlDerivatives,
     &mdlZeroCrossings});

}  // namespace block_a
