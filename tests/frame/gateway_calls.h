// The probes as the frame tests call them, and the label of their messages.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "mex/platform.h"
#include "tests/support/gateway_calls.h"

namespace frame_tests {

// A probe as the parameterised tests see it.
struct ProbeUnderTest {
  const char* name;
  const frame::BlockDescription* block;
  MexGateway gateway;
  const char* createCall;  // the create-matrix call its library binds
};
// Test names show the probe's name.
std::ostream& operator<<(std::ostream& out, const ProbeUnderTest& probe);
extern const ProbeUnderTest kClearing;
extern const ProbeUnderTest kStoring;

// The gateway calls shared with the block tests.
using testing_support::addressArgument;
using testing_support::addressOf;
using testing_support::commandLineQuery;
using testing_support::emptyArray;
using testing_support::hostCall;
using testing_support::hostQuery;
using testing_support::runInsideCall;
using testing_support::SizeQueryResult;
using testing_support::sizeQuery;

// The reply of a probe's command-line size query: what its
// mdlInitializeSizes declares, the version marker, the options set by a
// clean end plus the bit the query adds, and the port-count bit.
std::vector<double> probeCommandLineSizes();

// `format` with the block's label, MEX level2 S-function "name", for its %s.
std::string withLabel(const char* format,
                      const frame::BlockDescription& block);

}  // namespace frame_tests
