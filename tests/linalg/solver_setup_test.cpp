// Solvers whose setup fails part of the way through: the error names the
// call that failed, and everything made before it is released (the
// sanitizer stage finds a leak, valgrind a lost block).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "host/base/errors.h"
#include "host/solvers/integrator.h"
#include "host/solvers/solver_methods.h"

namespace {

using rigsim::Evaluation;

// A system of `states` states and `signals` zero-crossing signals, every
// derivative and signal zero.
class FlatSystem final : public rigsim::OdeSystem {
 public:
  FlatSystem(int states, int signals) : states_(states), signals_(signals) {}
  int stateCount() const override { return states_; }
  int zeroCrossingCount() const override { return signals_; }
  Evaluation derivatives(double, const double*, double* dx) override {
    for (int i = 0; i < states_; ++i) dx[i] = 0.0;
    return Evaluation::Ok;
  }
  Evaluation zeroCrossings(double, const double*, double* zc) override {
    for (int i = 0; i < signals_; ++i) zc[i] = 1.0;
    return Evaluation::Ok;
  }

 private:
  int states_, signals_;
};

rigsim::SolverSettings settingsWith(rigsim::LinearAlgebraChoice choice) {
  rigsim::SolverSettings settings;
  settings.relativeTolerance = 1e-8;
  settings.absoluteTolerance = 1e-10;
  settings.linearAlgebra = choice;
  return settings;
}

// No state leaves Newton's matrix without a row: making it fails once the
// context, the vectors and CVODE's memory exist.
TEST(SolverSetup, AMatrixThatCannotBeMadeFailsTheSetupNamingTheCall) {
  struct Case {
    const char* name;
    rigsim::CvodeMethod method;
    rigsim::LinearAlgebraChoice choice;
    const char* message;
  };
  const Case cases[] = {
      {"bdf, chosen", rigsim::CvodeMethod::Bdf,
       rigsim::LinearAlgebraChoice::Automatic,
       "solver setup failed in SUNDenseMatrix"},
      {"bdf, KLU", rigsim::CvodeMethod::Bdf,
       rigsim::LinearAlgebraChoice::SparseKlu,
       "solver setup failed in SUNSparseMatrix"},
      {"adams, dense", rigsim::CvodeMethod::Adams,
       rigsim::LinearAlgebraChoice::Dense,
       "solver setup failed in SUNDenseMatrix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlatSystem system(0, 1);
    try {
      rigsim::makeCvode(c.method, system, settingsWith(c.choice), 0.0, nullptr);
      ADD_FAILURE() << "the setup did not fail";
    } catch (const rigsim::RunError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

// A failure after the context and the state vectors are made but before
// the solver's memory: a count of signals no vector can hold.
TEST(SolverSetup, AFailureAfterTheFirstObjectsReleasesThem) {
  FlatSystem system(2, -1);
  const double x0[] = {1.0, 2.0};
  const auto settings = settingsWith(rigsim::LinearAlgebraChoice::Automatic);
  EXPECT_THROW(
      rigsim::makeCvode(rigsim::CvodeMethod::Bdf, system, settings, 0.0, x0),
      std::length_error);
  EXPECT_THROW(
      rigsim::makeArkodeExplicit(rigsim::ExplicitTable::DormandPrince54, system,
                                 settings, 0.0, x0),
      std::length_error);
}

}  // namespace
