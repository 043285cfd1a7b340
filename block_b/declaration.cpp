// What block B declares to its host, its description for the frame, and
// the block's own part of start and initial conditions.
#include <cstring>

#include "block_b/model.h"
#include "block_b/parameters.h"
#include "block_b/wiring.h"
#include "frame/library.h"

namespace block_b {

frame::BlockHeap heap = frame::kCHeap;

namespace {

constexpr int kOutputWidths[] = {kOutputWidth};
constexpr int kInputWidths[] = {1};

// Each flow copy starts as the flow's initial value, so that the held signs
// and the zero crossings see the initial state before the first outputs.
void presetFlowCopies(frame::BlockData& data) {
  for (const StartPreset& preset : kStartPresets)
    std::memcpy(&data.signals[preset.signal], &data.params[preset.entry],
                sizeof(double));
}

static_assert(kDWorkCount <= frame::kNumberedWorkNameCount,
              "every work vector needs a numbered name");

constexpr frame::BlockDeclaration declaration() {
  frame::BlockDeclaration d;
  d.name = kSfunctionName;
  d.stateCount = kStateCount;
  d.zeroCrossingCount = kZeroCrossingCount;
  d.outputPortCount = 1;
  d.outputWidths = kOutputWidths;
  d.inputPortCount = 1;
  d.inputWidths = kInputWidths;
  d.workVectorCount = kDWorkCount;
  for (int i = 0; i < sizes::kChecksumCount; ++i)
    d.checksum[i] = kModelChecksum[i];
  d.heap = &heap;
  d.parameters = &parameterRecord;
  d.signalCount = kSignalCount;
  d.shadowCount = kHeldSignCount;
  d.fixedStepMessage = message::kFixedStepSolver;
  d.allocationMessage = message::kAllocation;

  // What the hosts of this library expect of it.
  frame::CompatibilityChoices& c = d.compatibility;
  c.reportStyle = frame::ReportStyle::StoreOnly;
  c.varHitHandling = frame::VarHitHandling::FrameReports;
  c.createReply = &mxCreateDoubleMatrix;
  c.clearedModelFlags = 0;
  c.announcesPorts = false;
  c.typesPortsInSizesOnlyMode = true;
  c.inputDirectFeedthrough = 1;
  c.shadowZeroedByHeap = false;
  c.hangsZeroCrossingBytes = false;
  c.heldSignHits = kHeldSignHits;
  return d;
}

}  // namespace

const frame::BlockDeclaration kDeclaration = declaration();

const frame::BlockDescription kBlock = frame::describe<kDeclaration>(
    {&mdlInitializeConditions, &mdlOutputs, &mdlUpdate, &mdlDerivatives,
     &mdlZeroCrossings, &mdlStart});

void mdlStart(SimStruct* S) {
  if (frame::startBlock(S, kDeclaration)) presetFlowCopies(frame::blockData(S));
}

void mdlInitializeConditions(SimStruct* S) {
  const double* P = frame::blockData(S).params;
  for (const StateSource& source : kStates.byState)
    S->contStates[source.state] = P[source.initialValue];
}

}  // namespace block_b
