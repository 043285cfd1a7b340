// Declarations of the matrix and MEX calls that a block library makes.
//
// A block library leaves these undefined and lets the loading process bind
// them: our own platform layer (mex/platform.cpp) in rigsim and the tests,
// GNU Octave's own implementation when Octave loads the library.  The types
// are therefore chosen to match what such a process passes on the supported
// targets: sizes are size_t, predicates return bool, the complexity flag is
// a plain enumeration.
#pragma once

#include <cstddef>

#ifdef __cplusplus
extern "C" {
#endif

// Opaque to the libraries; its layout belongs to whichever process loaded them.
typedef struct mxArray_tag mxArray;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

// The signature of a gateway: (left-hand count, left-hand array,
// right-hand count, right-hand array).
typedef void (*MexGateway)(int nlhs, mxArray* plhs[], int nrhs,
                           const mxArray* prhs[]);

size_t mxGetM(const mxArray* array);
size_t mxGetN(const mxArray* array);
// The number of elements: the product of the dimensions.
size_t mxGetNumberOfElements(const mxArray* array);
bool mxIsComplex(const mxArray* array);
bool mxIsNumeric(const mxArray* array);
// True for an array of doubles (the only kind whose elements mxGetPr reads).
bool mxIsDouble(const mxArray* array);
double* mxGetPr(const mxArray* array);

// Zero-filled memory that the process reclaims when the gateway call ends.
void* mxCalloc(size_t count, size_t elementSize);

mxArray* mxCreateDoubleMatrix(size_t rows, size_t columns, mxComplexity kind);
// The same call under the name that older matrix libraries export; a
// process may lack it (GNU Octave does), so libraries bind it weakly.
mxArray* mxCreateDoubleMatrix_700(size_t rows, size_t columns,
                                  mxComplexity kind);

// Raises an error with the given text in the caller of the gateway; never
// returns to the library.
[[noreturn]] void mexErrMsgTxt(const char* message);

#ifdef __cplusplus
}
#endif
