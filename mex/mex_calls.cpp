// The MEX calls of the layer, the ones a block library imports from the MEX
// library rather than the matrix library.
#include "mex/platform.h"

extern "C" void mexErrMsgTxt(const char* message) {
  mexlayer::raiseGatewayError(message);
}
