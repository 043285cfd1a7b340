// A small block for testing the frame: each of its ten methods records the
// call (method and arguments) in one log, so that a test can tell which
// method the frame ran with which arguments, and in which order.
//
// Two descriptions cover the two ways a library may configure the frame:
// the clearing probe (reports clear bit 12 of modelFlags, flag 103 goes to
// its own mdlGetTimeOfNextVarHit) and the storing probe (reports only store
// the message, the frame answers flag 103 itself).  The clearing probe is
// also built as a real block library, probe_clearing_sf.mex.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "frame/frame.h"

namespace probe {

// One recorded call: a method of the probe, a slot entry stored by a test
// ("slot mdlSetWorkWidths"), or the create-matrix call of the reply.
struct MethodCall {
  std::string method;
  const SimStruct* structure = nullptr;
  std::vector<double> arguments;  // integer and time arguments, in order
  const void* record = nullptr;   // the dimension record of a dimension call
};
bool operator==(const MethodCall& a, const MethodCall& b);
std::ostream& operator<<(std::ostream& out, const MethodCall& call);

// The calls since the last reset, in order.
std::vector<MethodCall>& callLog();
void record(MethodCall call);

// What mdlInitializeSizes does after recording its call.  By default it
// declares the probe's sizes: 3 states, 2 sample times, one input port two
// wide, two output ports one and four wide, and at its clean end the block
// options (bits 8 and 11).  A failing service or registration ends it early.
extern std::function<void(SimStruct*)> initializeSizesAction;
void declareProbeSizes(SimStruct* S);

// Clears the log and restores the default mdlInitializeSizes action.
void reset();

extern const frame::BlockDescription kClearingProbe;
extern const frame::BlockDescription kStoringProbe;
// A probe carrying the reserved name that skips the name check.
extern const frame::BlockDescription kNameCheckExemptProbe;

// Gateways forwarding to frame::gateway with the descriptions above.
void clearingGateway(int nlhs, mxArray* plhs[], int nrhs,
                     const mxArray* prhs[]);
void storingGateway(int nlhs, mxArray* plhs[], int nrhs,
                    const mxArray* prhs[]);
void nameCheckExemptGateway(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]);

}  // namespace probe
