/*
 * A block that computes nothing and instead logs its calls, so tests can check which methods a
 * gateway call reaches, in what order and with which arguments. A gateway passes its description
 * to frame::gateway, which gets from it the name, the report style, the create function and the
 * method table. The probes share one log and one replaceable size action, so a test that depends
 * on either needs reset() first.
 */
#include "tests/frame/probe_block.h"

#include <utility>

#include "frame/block_kit.h"

namespace probe {

// Structures compare by address: two calls are equal only when they got the same SimStruct, not
// one with like contents.
bool operator==(const MethodCall& a, const MethodCall& b) {
  return a.method == b.method && a.structure == b.structure &&
         a.arguments == b.arguments && a.record == b.record;
}

std::ostream& operator<<(std::ostream& out, const MethodCall& call) {
  out << call.method << "(S=" << call.structure;
  for (double argument : call.arguments) out << ", " << argument;
  if (call.record != nullptr) out << ", record=" << call.record;
  return out << ")";
}

std::vector<MethodCall>& callLog() {
  static std::vector<MethodCall> log;
  return log;
}

void record(MethodCall call) { callLog().push_back(std::move(call)); }

std::function<void(SimStruct*)> initializeSizesAction = declareProbeSizes;

void reset() {
  callLog().clear();
  initializeSizesAction = declareProbeSizes;
}

// Counts go before widths, as a port must exist before its width is registered. A refused step
// returns at once with earlier entries kept, so the options are set only when all ports were
// accepted.
void declareProbeSizes(SimStruct* S) {
  setSizeEntry(S, sizes::kNumContStates, 3);
  setSizeEntry(S, sizes::kNumSampleTimes, 2);
  if (!S->inputPortCountService(S->inputPortCountContext, 1)) return;
  if (!frame::registerInputPortWidth(S, 0, 2)) return;
  if (!S->outputPortCountService(S->outputPortCountContext, 2)) return;
  if (!frame::registerOutputPortWidth(S, 0, 1)) return;
  if (!frame::registerOutputPortWidth(S, 1, 4)) return;
  S->sizes[sizes::kOptions] = sizes::kBlockOptions;
}

namespace {

void mdlInitializeSizes(SimStruct* S) {
  // Logged first, so the call shows even if the action raises an error.
  record({"mdlInitializeSizes", S, {}});
  initializeSizesAction(S);
}

void mdlInitializeSampleTimes(SimStruct* S) {
  record({"mdlInitializeSampleTimes", S, {}});
}

void mdlInitializeConditions(SimStruct* S) {
  record({"mdlInitializeConditions", S, {}});
}

void mdlStart(SimStruct* S) { record({"mdlStart", S, {}}); }

// Reports in the clearing style, as a block whose library hands flag 103
// to its own method does.
void mdlGetTimeOfNextVarHit(SimStruct* S) {
  record({"mdlGetTimeOfNextVarHit", S, {}});
  frame::reportError(S, frame::ReportStyle::ClearModelFlagBit12,
                     frame::messages::kVariableSampleTime);
}

// Writes the task argument into the first output, so that a caller that
// cannot see the log (a test loading the library) still sees the call.
void mdlOutputs(SimStruct* S, int tid) {
  record({"mdlOutputs", S, {static_cast<double>(tid)}});
  // Before the ports or their signals are there, the call is logged but writes nothing.
  if (S->outputPorts != nullptr && S->outputPorts[0].signal != nullptr)
    S->outputPorts[0].signal[0] = tid;
}

void mdlUpdate(SimStruct* S, int tid) {
  record({"mdlUpdate", S, {static_cast<double>(tid)}});
}

void mdlDerivatives(SimStruct* S) { record({"mdlDerivatives", S, {}}); }

void mdlZeroCrossings(SimStruct* S) { record({"mdlZeroCrossings", S, {}}); }

void mdlTerminate(SimStruct* S) { record({"mdlTerminate", S, {}}); }

// The two create-matrix calls a library may bind, recorded.
mxArray* createReply700(std::size_t rows, std::size_t columns,
                        mxComplexity kind) {
  // There is no SimStruct here, so the entry carries null; the text matches createCall in the
  // clearing probe's ProbeUnderTest.
  record({"mxCreateDoubleMatrix_700", nullptr,
          {static_cast<double>(rows), static_cast<double>(columns),
           static_cast<double>(kind)}});
  return mxCreateDoubleMatrix_700(rows, columns, kind);
}

mxArray* createReply(std::size_t rows, std::size_t columns,
                     mxComplexity kind) {
  record({"mxCreateDoubleMatrix", nullptr,
          {static_cast<double>(rows), static_cast<double>(columns),
           static_cast<double>(kind)}});
  return mxCreateDoubleMatrix(rows, columns, kind);
}

// Filled by position: several entries share a signature, so swapping, say, mdlOutputs and
// mdlUpdate would still compile.
constexpr frame::BlockMethods kMethods = {
    mdlInitializeSizes, mdlInitializeSampleTimes, mdlInitializeConditions,
    mdlStart,           mdlGetTimeOfNextVarHit,   mdlOutputs,
    mdlUpdate,          mdlDerivatives,           mdlZeroCrossings,
    mdlTerminate,
};

constexpr frame::BlockDeclaration kClearing =
    frame::reportingOnly(frame::ReportStyle::ClearModelFlagBit12);
constexpr frame::BlockDeclaration kStoring =
    frame::reportingOnly(frame::ReportStyle::StoreOnly);

}  // namespace

const frame::BlockDescription kClearingProbe = {
    "probe_clearing_sf", &kClearing,
    frame::VarHitHandling::CallOwnMethod, createReply700, kMethods};

const frame::BlockDescription kStoringProbe = {
    "probe_storing_sf", &kStoring,
    frame::VarHitHandling::FrameReports, createReply, kMethods};

// Differs from the storing probe only in its name, so a different outcome comes down to that name.
const frame::BlockDescription kNameCheckExemptProbe = {
    "simulink_only_sfcn", &kStoring,
    frame::VarHitHandling::FrameReports, createReply, kMethods};

// The gateway signature has no place for a description, so each probe needs a function that fixes
// its own.
void clearingGateway(int nlhs, mxArray* plhs[], int nrhs,
                     const mxArray* prhs[]) {
  frame::gateway(kClearingProbe, nlhs, plhs, nrhs, prhs);
}

void storingGateway(int nlhs, mxArray* plhs[], int nrhs,
                    const mxArray* prhs[]) {
  frame::gateway(kStoringProbe, nlhs, plhs, nrhs, prhs);
}

void nameCheckExemptGateway(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]) {
  frame::gateway(kNameCheckExemptProbe, nlhs, plhs, nrhs, prhs);
}

}  // namespace probe
