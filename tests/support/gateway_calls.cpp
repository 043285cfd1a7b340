#include "tests/support/gateway_calls.h"

#include <array>
#include <cstdint>

namespace testing_support {

mexlayer::GatewayOutcome hostCall(MexGateway gateway, SimStruct* S,
                                  const mxArray* flag, int nrhs, int nlhs) {
  std::array<mxArray*, 2> plhs = {nullptr, reinterpret_cast<mxArray*>(S)};
  std::vector<const mxArray*> prhs(static_cast<std::size_t>(nrhs),
                                   emptyArray());
  if (nrhs >= 4) prhs[3] = flag;
  return mexlayer::callGateway(gateway, nlhs, plhs.data(), nrhs, prhs.data());
}

mexlayer::GatewayOutcome hostCall(MexGateway gateway, SimStruct* S,
                                  double flag) {
  const auto flagArray = mexlayer::scalar(flag);
  return hostCall(gateway, S, flagArray.get());
}

double addressOf(const SimStruct* S) {
  return static_cast<double>(reinterpret_cast<std::uintptr_t>(S));
}

mexlayer::ArrayPtr addressArgument(const SimStruct* S, double marker) {
  return mexlayer::realMatrix(2, 1, {addressOf(S), marker});
}

SizeQueryResult sizeQuery(MexGateway gateway, int nlhs,
                          std::vector<const mxArray*> rhs) {
  std::array<mxArray*, 2> plhs = {nullptr, nullptr};
  SizeQueryResult result;
  result.outcome = mexlayer::callGateway(gateway, nlhs, plhs.data(),
                                         static_cast<int>(rhs.size()),
                                         rhs.data());
  result.reply.reset(plhs[0]);
  return result;
}

SizeQueryResult sizeQuery(MexGateway gateway, const mxArray* second,
                          const mxArray* flag,
                          const std::vector<const mxArray*>& parameters,
                          int nlhs) {
  std::vector<const mxArray*> rhs = {emptyArray(), second, emptyArray(), flag};
  rhs.insert(rhs.end(), parameters.begin(), parameters.end());
  return sizeQuery(gateway, nlhs, rhs);
}

SizeQueryResult commandLineQuery(MexGateway gateway, int nlhs) {
  const auto flag = mexlayer::scalar(0.0);
  return sizeQuery(gateway, emptyArray(), flag.get(), {}, nlhs);
}

SizeQueryResult hostQuery(MexGateway gateway, const SimStruct* S, int nlhs) {
  const auto flag = mexlayer::scalar(0.0);
  const auto address = addressArgument(S);
  return sizeQuery(gateway, address.get(), flag.get(), {}, nlhs);
}

const mxArray* emptyArray() {
  static const mexlayer::ArrayPtr empty = mexlayer::realMatrix(0, 0);
  return empty.get();
}

namespace {
const std::function<void()>* pendingBody = nullptr;

void runPendingBody(int, mxArray*[], int, const mxArray*[]) {
  (*pendingBody)();
}
}  // namespace

mexlayer::GatewayOutcome runInsideCall(const std::function<void()>& body) {
  pendingBody = &body;
  const auto outcome = mexlayer::callGateway(runPendingBody, 0, nullptr, 0,
                                             nullptr);
  pendingBody = nullptr;
  return outcome;
}

}  // namespace testing_support
