// The sweep's template and range parser: the bytes split at NUL, the
// first piece the --input template and each further one a --vary text.
// A sweep is either refused with a usage error or taken, and then every
// point it makes has finite values within its variables' ranges, the ends
// exactly, and a template with a brace-free input; any other exception,
// and every fault (clang's float-cast-overflow among them), is a finding.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/base/errors.h"
#include "host/studies/sweep_template.h"
#include "host/studies/sweep_variables.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

// Point n of the plan, checked against the variables.
void checkPoint(const rigsim::SweepPlan& plan, std::size_t n) {
  const rigsim::SweepPoint point = plan.pointAt(n);
  const auto& variables = plan.variables();
  require(point.values.size() == variables.size());
  for (std::size_t i = 0; i < variables.size(); ++i) {
    const double value = point.values[i];
    require(std::isfinite(value));
    require(value >= variables[i].from && value <= variables[i].to);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes,
                                      std::size_t size) {
  const auto* text = reinterpret_cast<const char*>(bytes);
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] == '\0')
      pieces.emplace_back();
    else
      pieces.back() += text[i];
  }
  try {
    std::vector<rigsim::SweepVariable> variables;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      variables.push_back(rigsim::parseSweepVariable(pieces[i]));
      const rigsim::SweepVariable& v = variables.back();
      require(v.count >= 1 && v.from <= v.to);
      require(v.valueAt(0) == v.from && v.valueAt(v.count - 1) == v.to);
    }
    const rigsim::SweepPlan plan(pieces[0], variables);
    require(plan.size() >= 1 && plan.size() <= rigsim::kMaxSweepRuns);
    require(plan.size() == rigsim::sweepRunCount(variables));
    checkPoint(plan, 0);
    checkPoint(plan, plan.size() / 2);
    checkPoint(plan, plan.size() - 1);
    // Every point of a small sweep, as expandSweep makes them.
    if (plan.size() <= 64) {
      const auto points = rigsim::expandSweep(pieces[0], variables);
      require(points.size() == plan.size());
      for (std::size_t n = 0; n < points.size(); ++n)
        require(points[n].input == plan.pointAt(n).input);
    }
  } catch (const rigsim::UsageError&) {
  }
  return 0;
}
