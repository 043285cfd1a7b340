/*
 * Pairs two probes with the gateways that serve them, and builds the size reply and message texts
 * the tests expect of both. The createCall strings must match what the probes' create functions
 * log.
 */
#include "tests/frame/gateway_calls.h"

#include "tests/frame/probe_block.h"

namespace frame_tests {

const ProbeUnderTest kClearing = {"Clearing", &probe::kClearingProbe,
                                   probe::clearingGateway,
                                   "mxCreateDoubleMatrix_700"};
const ProbeUnderTest kStoring = {"Storing", &probe::kStoringProbe,
                                  probe::storingGateway,
                                  "mxCreateDoubleMatrix"};

std::ostream& operator<<(std::ostream& out, const ProbeUnderTest& probe) {
  return out << probe.name;
}

std::vector<double> probeCommandLineSizes() {
  // Entries not set below are expected to be 0, since the tests compare the whole vector.
  std::vector<double> expected(sizes::kCount, 0.0);
  expected[sizes::kNumContStates] = 3;
  expected[sizes::kNumOutputPorts] = 2;
  expected[sizes::kNumInputPorts] = 1;
  expected[sizes::kNumSampleTimes] = 2;
  expected[sizes::kVersionMarker] = 5200229;
  expected[sizes::kOptions] = 2304 + 8192;
  expected[sizes::kFlags] = 2;
  return expected;
}

std::string withLabel(const char* format,
                      const frame::BlockDescription& block) {
  const std::string label =
      std::string("MEX level2 S-function \"") + block.sfunctionName + "\"";
  std::string text = format;
  // Only the first %s is replaced; a format without one makes replace throw std::out_of_range.
  text.replace(text.find("%s"), 2, label);
  return text;
}

}  // namespace frame_tests
