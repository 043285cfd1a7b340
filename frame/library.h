// What makes a block library of a declaration and its physics: the methods
// that the kit makes from the declaration, the block's description for the
// frame, and the one exported gateway.
//
//   const frame::BlockDescription kBlock =
//       frame::describe<kDeclaration>({&mdlInitializeConditions, &mdlOutputs,
//                                      &mdlUpdate, &mdlDerivatives,
//                                      &mdlZeroCrossings});
//   RIG_BLOCK_GATEWAY(mexFunction, kBlock)
#pragma once

#include <cstddef>

#include "frame/block_kit.h"
#include "frame/frame.h"
#include "mex/mex_api.h"

namespace frame {

// The methods that are the block's own.  A null entry is a method the
// block does not have (the frame answers its flag "Unexpected call to
// ..."), except start and terminate, where null means the kit's.
struct BlockPhysics {
  StructureMethod mdlInitializeConditions = nullptr;
  TaskMethod mdlOutputs = nullptr;
  TaskMethod mdlUpdate = nullptr;
  StructureMethod mdlDerivatives = nullptr;
  StructureMethod mdlZeroCrossings = nullptr;
  // A start of the block's own, which calls startBlock and goes on with
  // its own part when that returns true; and a terminate of its own.
  StructureMethod mdlStart = nullptr;
  StructureMethod mdlTerminate = nullptr;
};

// The methods that every block has, made from its declaration.
template <const BlockDeclaration& block>
struct KitMethods {
  static void mdlInitializeSizes(SimStruct* S) { declareSizes(S, block); }
  static void mdlInitializeSampleTimes(SimStruct* S) {
    declareSampleTimes(S, block);
  }
  static void mdlStart(SimStruct* S) { startBlock(S, block); }
  static void mdlTerminate(SimStruct* S) { terminateBlock(S, block); }
  // No block of this frame has a variable sample time.
  static void mdlGetTimeOfNextVarHit(SimStruct* S) {
    report(S, block, messages::kVariableSampleTime);
  }
};

template <const BlockDeclaration& block>
BlockDescription describe(const BlockPhysics& physics) {
  using Kit = KitMethods<block>;
  const CompatibilityChoices& choices = block.compatibility;
  return {block.name,
          &block,
          choices.varHitHandling,
          choices.createReply,
          {&Kit::mdlInitializeSizes, &Kit::mdlInitializeSampleTimes,
           physics.mdlInitializeConditions,
           physics.mdlStart != nullptr ? physics.mdlStart : &Kit::mdlStart,
           &Kit::mdlGetTimeOfNextVarHit, physics.mdlOutputs, physics.mdlUpdate,
           physics.mdlDerivatives, physics.mdlZeroCrossings,
           physics.mdlTerminate != nullptr ? physics.mdlTerminate
                                           : &Kit::mdlTerminate}};
}

}  // namespace frame

#if defined(_WIN32)
namespace frame {
// The Windows library imports the reply call under its 7.0 name from
// libmx.dll, which provides both names; the binding is fixed at import.
inline mxArray* createReplyUnderOlderName(std::size_t rows,
                                          std::size_t columns,
                                          mxComplexity kind) {
  return mxCreateDoubleMatrix_700(rows, columns, kind);
}
}  // namespace frame
#else
// Processes with an older matrix library export the reply call under its
// 7.0 name; others (GNU Octave) lack it.  A weak reference lets the library
// load in both and fall back to the plain name.  Only a library whose block
// chooses this call refers to the older name at all.
extern "C" mxArray* mxCreateDoubleMatrix_700(size_t rows, size_t columns,
                                             mxComplexity kind)
    __attribute__((weak));

namespace frame {
inline mxArray* createReplyUnderOlderName(std::size_t rows,
                                          std::size_t columns,
                                          mxComplexity kind) {
  if (&mxCreateDoubleMatrix_700 != nullptr)
    return mxCreateDoubleMatrix_700(rows, columns, kind);
  return mxCreateDoubleMatrix(rows, columns, kind);
}
}  // namespace frame
#endif

// The one symbol a block library exports: the gateway `name`, forwarding to
// the frame with the block's description.
#define RIG_BLOCK_GATEWAY(name, description)                              \
  BLOCK_LIBRARY_EXPORT void name(int nlhs, mxArray* plhs[], int nrhs,     \
                                 const mxArray* prhs[]) {                 \
    frame::gateway(description, nlhs, plhs, nrhs, prhs);                  \
  }
