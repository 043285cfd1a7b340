// The exported gateway of probe_clearing_sf.mex: the clearing probe as a
// real block library, under the gateway name that a clearing-style library
// exports.
#include "tests/frame/probe_block.h"

BLOCK_LIBRARY_EXPORT void _mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                       const mxArray* prhs[]) {
  probe::clearingGateway(nlhs, plhs, nrhs, prhs);
}
