// The solvers rigsim offers, by name: each one's description, whether it
// steps with a variable step, and the constructor behind it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/solvers/integrator.h"

namespace rigsim {

struct SolverInfo {
  const char* name;
  const char* description;
  bool variableStep;
  std::unique_ptr<Integrator> (*make)(OdeSystem& system,
                                      const SolverSettings& settings,
                                      double t0, const double* x0);
};

// Every solver rigsim offers, in the order of its help text.
const std::vector<SolverInfo>& solvers();
// The solver of that name, or null: the one lookup by name, where a name
// is given (the command line); everything after holds the SolverInfo.
const SolverInfo* findSolver(const std::string& name);

std::unique_ptr<Integrator> makeIntegrator(const SolverInfo& solver,
                                           OdeSystem& system,
                                           const SolverSettings& settings,
                                           double t0, const double* x0);

}  // namespace rigsim
