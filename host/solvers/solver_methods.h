// The constructors behind makeIntegrator, one per family of methods.
#pragma once

#include <memory>

#include "host/solvers/integrator.h"

namespace rigsim {

enum class CvodeMethod { Bdf, Adams };
enum class ExplicitTable { DormandPrince54, BogackiShampine32 };
enum class FixedStepMethod { Euler, RungeKutta4 };

std::unique_ptr<Integrator> makeCvode(CvodeMethod method, OdeSystem& system,
                                      const SolverSettings& settings,
                                      double t0, const double* x0);
std::unique_ptr<Integrator> makeArkodeExplicit(ExplicitTable table,
                                               OdeSystem& system,
                                               const SolverSettings& settings,
                                               double t0, const double* x0);
// Dormand-Prince while the problem is not stiff, BDF while it is.
std::unique_ptr<Integrator> makeAutoSwitching(OdeSystem& system,
                                              const SolverSettings& settings,
                                              double t0, const double* x0);
std::unique_ptr<Integrator> makeFixedStep(FixedStepMethod method,
                                          OdeSystem& system,
                                          const SolverSettings& settings,
                                          double t0, const double* x0);

}  // namespace rigsim
