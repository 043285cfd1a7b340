#include "host/solvers/solver_table.h"

#include "host/solvers/solver_methods.h"

namespace rigsim {

const std::vector<SolverInfo>& solvers() {
  static const std::vector<SolverInfo> table = {
      {"auto",
       "dopri5 while not stiff, bdf while stiff, switching during a run "
       "(the default)",
       true,
       [](OdeSystem& s, const SolverSettings& c, double t, const double* x) {
         return makeAutoSwitching(s, c, t, x);
       }},
      {"bdf", "CVODE BDF, variable order 1-5 (stiff)", true,
       [](OdeSystem& s, const SolverSettings& c, double t, const double* x) {
         return makeCvode(CvodeMethod::Bdf, s, c, t, x);
       }},
      {"adams", "CVODE Adams-Moulton, variable order 1-12", true,
       [](OdeSystem& s, const SolverSettings& c, double t, const double* x) {
         return makeCvode(CvodeMethod::Adams, s, c, t, x);
       }},
      {"dopri5", "ARKODE explicit Dormand-Prince 5(4)", true,
       [](OdeSystem& s, const SolverSettings& c, double t, const double* x) {
         return makeArkodeExplicit(ExplicitTable::DormandPrince54, s, c, t, x);
       }},
      {"bs32", "ARKODE explicit Bogacki-Shampine 3(2)", true,
       [](OdeSystem& s, const SolverSettings& c, double t, const double* x) {
         return makeArkodeExplicit(ExplicitTable::BogackiShampine32, s, c, t,
                                   x);
       }},
      {"euler", "fixed-step explicit Euler, step --dt", false,
       [](OdeSystem& s, const SolverSettings& c, double t, const double* x) {
         return makeFixedStep(FixedStepMethod::Euler, s, c, t, x);
       }},
      {"rk4", "fixed-step classical Runge-Kutta 4, step --dt", false,
       [](OdeSystem& s, const SolverSettings& c, double t, const double* x) {
         return makeFixedStep(FixedStepMethod::RungeKutta4, s, c, t, x);
       }},
  };
  return table;
}

const SolverInfo* findSolver(const std::string& name) {
  for (const SolverInfo& info : solvers())
    if (name == info.name) return &info;
  return nullptr;
}

std::unique_ptr<Integrator> makeIntegrator(const SolverInfo& solver,
                                           OdeSystem& system,
                                           const SolverSettings& settings,
                                           double t0, const double* x0) {
  return solver.make(system, settings, t0, x0);
}

}  // namespace rigsim
