#include "tests/support/service_log.h"

namespace testing_support {

namespace {
struct ServiceName {
  rigsim::Service service;
  const char* name;
  bool takesSecond;
};
constexpr ServiceName kServiceNames[] = {
    {rigsim::Service::InputPortCount, "in", false},
    {rigsim::Service::OutputPortCount, "out", false},
    {rigsim::Service::DWorkCount, "dwork", false},
    {rigsim::Service::InputPortDims, "indims", true},
    {rigsim::Service::OutputPortDims, "outdims", true},
    {rigsim::Service::Generic, "generic", true},
};
}  // namespace

std::string describe(const rigsim::ServiceCall& call) {
  for (const ServiceName& entry : kServiceNames)
    if (entry.service == call.service)
      return std::string(entry.name) + " " + std::to_string(call.first) +
             (entry.takesSecond ? " " + std::to_string(call.second) : "");
  return "unknown service";
}

ServiceLog::ServiceLog(rigsim::HostInstance& host) {
  host.setServiceHook([this](const rigsim::ServiceCall& call) {
    calls_.push_back(describe(call));
    return refused_.count(call.service) == 0;
  });
}

void ServiceLog::refuse(std::initializer_list<rigsim::Service> services) {
  refused_.insert(services);
}

}  // namespace testing_support
