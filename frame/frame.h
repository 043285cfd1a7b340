// The S-function frame: the gateway, the dispatch of host calls by flag, the
// command-line size query with its stand-alone structure, and the
// port-width registrations.
//
// The frame is compiled into every block library.  A library describes its
// block in one BlockDescription (its name, its declaration of
// frame/block_kit.h, its methods) and forwards its exported gateway to
// frame::gateway; adding a block never means editing the frame.
#pragma once

#include <cstddef>

#include "frame/simstruct.h"
#include "mex/mex_api.h"

namespace frame {

// How a library reports a failure in the root structure.
enum class ReportStyle {
  // Clear bit 12 of the root's modelFlags, then store the message.
  ClearModelFlagBit12,
  // Only store the message.
  StoreOnly,
};

// Who answers a host call with flag 103 (variable-sample-time hit).
enum class VarHitHandling {
  CallOwnMethod,  // the block's mdlGetTimeOfNextVarHit reports the message
  FrameReports,   // the frame reports the message itself
};

// The create-matrix call that a library binds for the size-query reply.
using CreateMatrixCall = mxArray* (*)(std::size_t rows, std::size_t columns,
                                      mxComplexity kind);

// The block's own methods.  A null entry is a method the block does not
// have: its flag then ends in the frame's "Unexpected call to ..." report.
// mdlInitializeSizes is the one method every block must have.
struct BlockMethods {
  StructureMethod mdlInitializeSizes;
  StructureMethod mdlInitializeSampleTimes;
  StructureMethod mdlInitializeConditions;
  StructureMethod mdlStart;
  StructureMethod mdlGetTimeOfNextVarHit;
  TaskMethod mdlOutputs;
  TaskMethod mdlUpdate;
  StructureMethod mdlDerivatives;
  StructureMethod mdlZeroCrossings;
  StructureMethod mdlTerminate;
};

struct BlockDeclaration;

struct BlockDescription {
  const char* sfunctionName;  // also the name the host structure must carry
  // What the block declares to its host, its report style included
  // (frame/block_kit.h).
  const BlockDeclaration* declaration;
  VarHitHandling varHitHandling;
  CreateMatrixCall createReply;
  BlockMethods methods;
};

// The texts that the frame reports, shared with the blocks that report the
// same condition themselves.
namespace messages {
constexpr const char* kInvalidFlag = "Invalid flag encountered in simulink.c";
constexpr const char* kVariableSampleTime =
    "To have a variable sample time, you must define "
    "MDL_GET_TIME_OF_NEXT_VAR_HIT and add a mdlGetTimeOfNextVarHit routine";
}  // namespace messages

// Size of the buffer into which the size-query messages are formatted,
// terminating NUL included.
constexpr std::size_t kMessageBufferSize = 256;

// The two kinds of gateway call: a host call (a negative left-hand count)
// and a size query.  The host call takes the block last, so that a library's
// gateway hands its own four arguments on in the registers they arrive in.
void hostCall(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[],
              const BlockDescription& block);
void sizeQuery(const BlockDescription& block, int nlhs, mxArray* plhs[],
               int nrhs, const mxArray* prhs[]);

// The gateway: a negative left-hand count is a host call, any other a size
// query.
inline void gateway(const BlockDescription& block, int nlhs, mxArray* plhs[],
                    int nrhs, const mxArray* prhs[]) {
  if (nlhs < 0)
    hostCall(nlhs, plhs, nrhs, prhs, block);
  else
    sizeQuery(block, nlhs, plhs, nrhs, prhs);
}

// Stores `message` in the root's error status, in the given style.  The text
// is referred to, never copied.
void reportError(SimStruct* S, ReportStyle style, const char* message);

// Builds the structure of a command-line size query from mxCalloc memory.
SimStruct* createStandaloneStructure(const BlockDescription& block, int nrhs,
                                     const mxArray* prhs[]);

// Port-count services of the stand-alone structure; `context` is the
// structure.
int standaloneInputPortCount(void* context, int count);
int standaloneOutputPortCount(void* context, int count);

// Declare a one-dimensional port of `width` elements; non-zero = success.
int registerInputPortWidth(SimStruct* S, int port, int width);
int registerOutputPortWidth(SimStruct* S, int port, int width);

}  // namespace frame

// Marks the one symbol a block library exports.
#if defined(_WIN32)
#define BLOCK_LIBRARY_EXPORT extern "C" __declspec(dllexport)
#else
#define BLOCK_LIBRARY_EXPORT extern "C" __attribute__((visibility("default")))
#endif
