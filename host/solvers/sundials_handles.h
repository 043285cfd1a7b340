// Owners of the SUNDIALS objects rigsim makes, and the one check that every
// SUNDIALS call's result goes through.  An object is owned from the moment
// it is made, so that a setup failure half-way releases what was made.
#pragma once

#include <sundials/sundials_context.h>
#include <sundials/sundials_linearsolver.h>
#include <sundials/sundials_matrix.h>
#include <sundials/sundials_nvector.h>

#include <memory>
#include <string>
#include <type_traits>

#include "host/base/errors.h"

namespace rigsim {

// A failed call is a fault of rigsim's own use of the solver, never of the
// block: a negative flag, or no object where one was to be made.
inline void check(int flag, const char* call) {
  if (flag < 0)
    throw RunError(std::string("solver setup failed in ") + call + " (flag " +
                   std::to_string(flag) + ")");
}
template <typename T>
T* check(T* made, const char* call) {
  if (made == nullptr)
    throw RunError(std::string("solver setup failed in ") + call);
  return made;
}

struct ContextFree {
  void operator()(SUNContext context) const { SUNContext_Free(&context); }
};
using Context = std::unique_ptr<std::remove_pointer_t<SUNContext>, ContextFree>;

struct VectorFree {
  void operator()(N_Vector v) const { N_VDestroy(v); }
};
using Vector = std::unique_ptr<std::remove_pointer_t<N_Vector>, VectorFree>;

struct MatrixFree {
  void operator()(SUNMatrix m) const { SUNMatDestroy(m); }
};
using Matrix = std::unique_ptr<std::remove_pointer_t<SUNMatrix>, MatrixFree>;

struct LinearSolverFree {
  void operator()(SUNLinearSolver s) const { SUNLinSolFree(s); }
};
using LinearSolver =
    std::unique_ptr<std::remove_pointer_t<SUNLinearSolver>, LinearSolverFree>;

// An integrator's memory, released by its package's own free call.
struct SolverMemoryFree {
  void (*release)(void**);
  void operator()(void* memory) const { release(&memory); }
};
using SolverMemory = std::unique_ptr<void, SolverMemoryFree>;

inline Context makeContext() {
  SUNContext context = nullptr;
  const int flag = SUNContext_Create(nullptr, &context);
  Context owned(context);
  check(flag, "SUNContext_Create");
  return owned;
}

}  // namespace rigsim
