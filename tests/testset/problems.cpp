#include "tests/testset/problems.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "host/block/block.h"
#include "host/block/library.h"
#include "host/io/input_signal.h"
#include "host/io/results.h"
#include "host/io/row_sink.h"
#include "host/run/simulation.h"
#include "host/solvers/solver_table.h"

namespace testset {
namespace {

constexpr double kRigidBodyParameter = 0.51;  // m, as rigid_body_sf has it
constexpr double kRigidBodyPeriods = 3.0;

// 4 K(m), the period of the Jacobi elliptic functions of parameter m
// (std::comp_ellint_1 takes the modulus k, m = k^2).
double ellipticPeriod(double m) {
  return 4.0 * std::comp_ellint_1(std::sqrt(m));
}

// The drag ball's constants, as drag_ball_sf has them.
constexpr double kGravity = 9.81;
constexpr double kDrag = 0.05;
constexpr double kRestitution = 0.8;
constexpr double kDropHeight = 10.0;

constexpr double kReferenceRelativeTolerance = 1e-13;
constexpr double kReferenceAbsoluteShare = 1e-15;
constexpr double kDigitsCap = 16.0;

const std::vector<Problem> kProblems = {
    {"van_der_pol_sf.mex", "van der Pol, mu = 1000", 3000.0, true, 1e-4,
     Reference::TightBdf},
    {"van_der_pol_scaled_sf.mex", "van der Pol, scaled, eps = 1e-6", 2.0,
     true, 1e-2, Reference::TightBdf},
    {"robertson_sf.mex", "Robertson kinetics", 40.0, true, 1e-8,
     Reference::TightBdf},
    // The classic long run, to t = 1e11, where the three components are
    // near 2e-8, 8e-14 and 1: each is scored on its own size.  Its
    // reference is the one the Test Set for IVP Solvers (University of
    // Bari) publishes for this problem, to 13 digits; CVODE's BDF called
    // directly at rtol 1e-14 agrees with it to 12.
    {"robertson_sf.mex", "Robertson kinetics to t = 1e11", 1e11, true, 1e-16,
     Reference::Published, "robertson_sf.mex@1e11",
     {0.2083340149701e-7, 0.8333360770334e-13, 0.9999999791665}, false},
    // Twenty species whose sizes at t = 60 span sixteen decades (0.32 down
    // to 4e-17), each scored on its own size.  The reference is the one
    // the Test Set for IVP Solvers publishes for this problem, to 16 digits
    // (computed there in extended precision).
    {"pollution_sf.mex", "air pollution chemistry, 20 species", 60.0, true,
     1e-20, Reference::Published, nullptr,
     {0.5646255480022769e-01, 0.1342484130422339e+00, 0.4139734331099427e-08,
      0.5523140207484359e-02, 0.2018977262302196e-06, 0.1464541863493966e-06,
      0.7784249118997964e-01, 0.3245075353396018e+00, 0.7494013383880406e-02,
      0.1622293157301561e-07, 0.1135863833257075e-07, 0.2230505975721359e-02,
      0.2087162882798630e-03, 0.1396921016840158e-04, 0.8964884856898295e-02,
      0.4352846369330103e-17, 0.6899219696263405e-02, 0.1007803037365946e-03,
      0.1772146513969984e-05, 0.5682943292316392e-04},
     false},
    {"rigid_body_sf.mex", "Euler's rigid body, three periods",
     kRigidBodyPeriods * ellipticPeriod(kRigidBodyParameter), false, 1.0,
     Reference::ClosedForm},
    {"drag_ball_sf.mex", "ball with quadratic drag, bounce times", 7.0, false,
     1.0, Reference::BounceTimes},
};

// The times of the rows at which the velocity (output 1) turns from
// falling to rising.
std::vector<double> bounces(const rigsim::ResultTable& table) {
  std::vector<double> times;
  for (std::size_t i = 1; i < table.rows.size(); ++i)
    if (table.rows[i - 1][1] < 0.0 && table.rows[i][1] > 0.0)
      times.push_back(table.time[i]);
  return times;
}

const rigsim::BlockLibrary& loaded(const std::string& path) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<rigsim::BlockLibrary>> cache;
  const std::lock_guard<std::mutex> lock(guard);
  auto& slot = cache[path];
  if (!slot) slot = std::make_unique<rigsim::BlockLibrary>(path);
  return *slot;
}

}  // namespace

const std::vector<Problem>& problems() { return kProblems; }

const char* nameOf(const Problem& problem) {
  return problem.name != nullptr ? problem.name : problem.library;
}

const Problem& problem(const std::string& name) {
  for (const Problem& p : kProblems)
    if (name == nameOf(p)) return p;
  throw std::invalid_argument("no test-set problem " + name);
}

Run runProblem(const std::string& libraryDir, const Problem& problem,
               const std::string& solver, double rtol, double atol) {
  const rigsim::BlockLibrary& library =
      loaded(libraryDir + "/" + problem.library);
  rigsim::RunSettings settings;
  settings.solver = rigsim::findSolver(solver);
  if (settings.solver == nullptr)
    throw std::invalid_argument("no solver " + solver);
  settings.solverSettings.relativeTolerance = rtol;
  settings.solverSettings.absoluteTolerance = atol;
  settings.stopTime = problem.stopTime;
  rigsim::LibraryBlock block(library, true);
  const auto columns =
      rigsim::describeOutputs(library.path(), block.outputWidths());
  const auto input = rigsim::InputSignal::parse("0");
  Run run;
  if (problem.reference == Reference::BounceTimes) {
    const rigsim::RunResult result = rigsim::simulate(
        block, library.fileName(), input, columns, settings);
    run.values = bounces(result.table);
    run.statistics = result.statistics;
    run.stopMessage = result.stopMessage;
    return run;
  }
  rigsim::LastRowSink last(columns.size());
  const rigsim::RunResult result = rigsim::simulate(
      block, library.fileName(), input, columns, settings, last);
  run.values = last.outputs();
  run.statistics = result.statistics;
  run.stopMessage = result.stopMessage;
  return run;
}

std::vector<double> dragBallBounceTimes(double stopTime) {
  const double rate = std::sqrt(kGravity * kDrag);  // 1/s
  const double terminal = std::sqrt(kGravity / kDrag);
  std::vector<double> times;
  double t = 0.0;
  double height = kDropHeight;
  while (true) {
    const double fall = std::acosh(std::exp(kDrag * height)) / rate;
    const double impact = terminal * std::tanh(rate * fall);
    t += fall;
    if (t >= stopTime) return times;
    times.push_back(t);
    const double rise = kRestitution * impact / terminal;
    t += std::atan(rise) / rate;
    height = std::log1p(rise * rise) / (2.0 * kDrag);
  }
}

const std::vector<double>& referenceValues(const std::string& libraryDir,
                                           const Problem& problem) {
  static std::mutex guard;
  static std::map<std::string, std::vector<double>> cache;
  {
    const std::lock_guard<std::mutex> lock(guard);
    const auto found = cache.find(nameOf(problem));
    if (found != cache.end()) return found->second;
  }
  std::vector<double> values;
  switch (problem.reference) {
    case Reference::ClosedForm:
      // Whole periods of (sn, cn, dn) end where they began.
      values = {0.0, 1.0, 1.0};
      break;
    case Reference::BounceTimes:
      values = dragBallBounceTimes(problem.stopTime);
      break;
    case Reference::Published:
      values = problem.published;
      break;
    case Reference::TightBdf: {
      const Run run = runProblem(libraryDir, problem, "bdf",
                                 kReferenceRelativeTolerance,
                                 kReferenceAbsoluteShare * problem.scale);
      if (!run.stopMessage.empty())
        throw std::runtime_error("reference run of " +
                                 std::string(problem.library) + ": " +
                                 run.stopMessage);
      values = run.values;
      break;
    }
  }
  const std::lock_guard<std::mutex> lock(guard);
  return cache.emplace(nameOf(problem), std::move(values)).first->second;
}

double correctDigits(const Problem& problem, const std::vector<double>& values,
                     const std::vector<double>& reference) {
  if (values.size() != reference.size()) return 0.0;
  double worst = 0.0;
  for (std::size_t i = 0; i < values.size(); ++i)
    worst = std::max(worst, std::abs(values[i] - reference[i]) /
                                std::max(problem.scale, std::abs(reference[i])));
  if (worst == 0.0) return kDigitsCap;
  return std::clamp(-std::log10(worst), 0.0, kDigitsCap);
}

}  // namespace testset
