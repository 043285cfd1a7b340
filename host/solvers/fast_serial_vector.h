// A serial N_Vector whose hot operations run kernels of our own, compiled
// with optimisation, instead of the serial module's: Debian's SUNDIALS
// library, which the build falls back to without the optimised one, is
// built without optimisation, and its vector operations were half of what
// a solver step cost.  The linear combination, a solver step's commonest
// operation, sums each element over all its terms in registers where the
// module's interface makes one call and one pass over z per term (the
// optimised module alike).  Each kernel performs exactly the
// operations of the module's own, in the same order, so that every result
// is the same double; clones copy the operations table and so inherit the
// kernels.
#pragma once

#include <nvector/nvector_serial.h>

namespace rigsim {

// N_VNew_Serial(length, context) with the kernels in its operations table;
// null if the vector could not be made.
N_Vector newFastSerialVector(sunindextype length, SUNContext context);

// Puts the kernels into the operations table of a serial vector.
void useFastKernels(N_Vector serial);

}  // namespace rigsim
