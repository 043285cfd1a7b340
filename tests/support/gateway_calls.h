// Calling a gateway the way its two kinds of caller do: a host during a
// simulation and a command-line caller asking for the sizes.  Shared by the
// tests of the frame and of the block libraries.
#pragma once

#include <functional>
#include <vector>

#include "frame/simstruct.h"
#include "mex/platform.h"

namespace testing_support {

// A host call: a negative left-hand count, the structure in element 1 of
// the left-hand array, `flag` as the fourth of `nrhs` right-hand arguments
// (the others empty).  With nrhs below 4 the flag is not passed at all.
mexlayer::GatewayOutcome hostCall(MexGateway gateway, SimStruct* S,
                                  const mxArray* flag, int nrhs = 4,
                                  int nlhs = -1);
mexlayer::GatewayOutcome hostCall(MexGateway gateway, SimStruct* S,
                                  double flag);

// The structure-address argument [address; marker] of `S`.
mexlayer::ArrayPtr addressArgument(const SimStruct* S,
                                   double marker = sizes::kVersion);
double addressOf(const SimStruct* S);

// The outcome of a size query and the array it left in element 0 of the
// left-hand array (null when none).
struct SizeQueryResult {
  mexlayer::GatewayOutcome outcome;
  mexlayer::ArrayPtr reply;
};

// A size query with exactly the right-hand arguments `rhs`; the left-hand
// array has room for two results.
SizeQueryResult sizeQuery(MexGateway gateway, int nlhs,
                          std::vector<const mxArray*> rhs);

// The size query of a caller that passes `second` as the second right-hand
// argument, `flag` as the fourth, empty arrays for the first and third, and
// then `parameters`.
SizeQueryResult sizeQuery(MexGateway gateway, const mxArray* second,
                          const mxArray* flag,
                          const std::vector<const mxArray*>& parameters = {},
                          int nlhs = 1);

// The command-line query: no structure, FLAG 0.
SizeQueryResult commandLineQuery(MexGateway gateway, int nlhs = 1);
// The host's query: the structure of `S` handed in, FLAG 0.
SizeQueryResult hostQuery(MexGateway gateway, const SimStruct* S,
                          int nlhs = 1);

// An empty real array, shared by the calls above.
const mxArray* emptyArray();

// Runs `body` as if it were one gateway call, so that its mxCalloc blocks
// are reclaimed when it ends.
mexlayer::GatewayOutcome runInsideCall(const std::function<void()>& body);

}  // namespace testing_support
