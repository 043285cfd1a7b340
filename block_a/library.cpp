// The library Tarnwick_Rigs_sf: the frame with the lumped plant block.
#include "block_a/model.h"
#include "frame/frame.h"
#include "mex/mex_api.h"

#if defined(_WIN32)
namespace {

// The Windows library imports the reply call under its 7.0 name from
// libmx.dll, which provides both names; the binding is fixed at import.
mxArray* createReply(std::size_t rows, std::size_t columns,
                     mxComplexity kind) {
  return mxCreateDoubleMatrix_700(rows, columns, kind);
}
#else
// Processes with an older matrix library export the reply call under its
// 7.0 name; others (GNU Octave) lack it.  A weak reference lets the library
// load in both and fall back to the plain name.
extern "C" mxArray* mxCreateDoubleMatrix_700(size_t rows, size_t columns,
                                             mxComplexity kind)
    __attribute__((weak));

namespace {

mxArray* createReply(std::size_t rows, std::size_t columns,
                     mxComplexity kind) {
  if (&mxCreateDoubleMatrix_700 != nullptr)
    return mxCreateDoubleMatrix_700(rows, columns, kind);
  return mxCreateDoubleMatrix(rows, columns, kind);
}
#endif

const frame::BlockDescription kBlock = {
    "Tarnwick_Rigs_sf",
    &block_a::kDeclaration,
    frame::VarHitHandling::CallOwnMethod,
    &createReply,
    {
        &block_a::mdlInitializeSizes,
        &block_a::mdlInitializeSampleTimes,
        &block_a::mdlInitializeConditions,
        &block_a::mdlStart,
        &block_a::mdlGetTimeOfNextVarHit,
        &block_a::mdlOutputs,
        &block_a::mdlUpdate,
        &block_a::mdlDerivatives,
        &block_a::mdlZeroCrossings,
        &block_a::mdlTerminate,
    },
};

}  // namespace

BLOCK_LIBRARY_EXPORT void _mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                       const mxArray* prhs[]) {
  frame::gateway(kBlock, nlhs, plhs, nrhs, prhs);
}
