// The service calls a block makes on a host instance, logged as text
// through the instance's service hook: "in 1", "out 9", "dwork 4",
// "indims 0 1", "outdims 3 1", "generic 130 3".  A test may have the
// instance refuse the calls of chosen services, as a host that cannot
// serve them would.
#pragma once

#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "host/block/instance.h"

namespace testing_support {

class ServiceLog {
 public:
  // Hooks itself into `host`, which it must outlive.
  explicit ServiceLog(rigsim::HostInstance& host);
  ServiceLog(const ServiceLog&) = delete;
  ServiceLog& operator=(const ServiceLog&) = delete;

  // The calls so far, refused ones included, in order.
  const std::vector<std::string>& calls() const { return calls_; }
  // The calls of these services are refused from now on.
  void refuse(std::initializer_list<rigsim::Service> services);

 private:
  std::vector<std::string> calls_;
  std::set<rigsim::Service> refused_;
};

// The text of one call, as the log keeps it.
std::string describe(const rigsim::ServiceCall& call);

}  // namespace testing_support
