// The library tamar_1998_rigblueprints_sf: block B with its own copy of the
// frame, exporting the gateway `mexFunction`.
#include "block_b/model.h"
#include "frame/frame.h"
#include "mex/mex_api.h"

namespace {

// Block B's library reports by storing the message only, and answers
// flag 103 with the frame's own message.
const frame::BlockDescription kBlock = {
    block_b::kSfunctionName,
    &block_b::kDeclaration,
    frame::VarHitHandling::FrameReports,
    &mxCreateDoubleMatrix,
    {&block_b::mdlInitializeSizes, &block_b::mdlInitializeSampleTimes,
     &block_b::mdlInitializeConditions, &block_b::mdlStart,
     &block_b::mdlGetTimeOfNextVarHit, &block_b::mdlOutputs,
     &block_b::mdlUpdate, &block_b::mdlDerivatives,
     &block_b::mdlZeroCrossings, &block_b::mdlTerminate}};

}  // namespace

BLOCK_LIBRARY_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                      const mxArray* prhs[]) {
  frame::gateway(kBlock, nlhs, plhs, nrhs, prhs);
}
