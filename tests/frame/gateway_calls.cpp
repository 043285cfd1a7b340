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

std::string withLabel(const char* format,
                      const frame::BlockDescription& block) {
  const std::string label =
      std::string("MEX level2 S-function \"") + block.sfunctionName + "\"";
  std::string text = format;
  text.replace(text.find("%s"), 2, label);
  return text;
}

}  // namespace frame_tests
