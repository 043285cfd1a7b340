// The matrix and MEX layer used by rigsim and the tests.
#include "mex/platform.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mex/array.h"

namespace mexlayer::detail {
#if defined(_WIN32)
thread_local CallocList threadCallocs = {nullptr, 0, 0};
#else
__thread CallocList threadCallocs __attribute__((tls_model("initial-exec"))) = {
    nullptr, 0, 0};
#endif
}  // namespace mexlayer::detail

namespace {

#if defined(_WIN32)
// On 32-bit Windows every library carries its own static copy of the C++
// runtime's unwinder, and none of them can unwind through another
// library's frames: an exception thrown in libmex.dll would never cross
// the block library back to callGateway.  A raised error jumps back to the
// landing that the innermost callGateway of the thread set instead.  The
// frame holds nothing that needs a destructor while it raises an error.
struct Landing {
  std::jmp_buf buffer;
  std::string message;
};
thread_local Landing* currentLanding = nullptr;
#endif

// The mxCalloc blocks alive on the calling thread, oldest first.  A gateway
// call runs on one thread and owns the blocks from the position at which it
// started, so block instances driven on different threads never share a
// list.  Blocks made outside any call stay until their thread ends.  One
// flat list per thread, so that opening and closing a call allocates
// nothing once the list has grown.
//
// The list is a plain record, zero at the start of every thread, so that a
// thread-local of it needs neither a constructor nor a destructor: such a
// thread-local of a shared library is found with one load, where any other
// costs a call into the dynamic linker at every use.  Of the initial-exec
// model where the platform has it (ELF, where the layer's users reach it
// too); the library is loaded with its program or by a module early
// enough for the static thread-local space that this needs.  A thread's
// blocks are released at its end by a second thread-local, which only the
// growth of the list brings into being.  The list is declared in
// platform.h, where callGatewayForError opens its scope inline.
using mexlayer::detail::CallocList;
using mexlayer::detail::threadCallocs;

// Frees the blocks from position `first` on and drops them from the list.
[[gnu::noinline]] void releaseFrom(CallocList& list, std::size_t first) {
  for (std::size_t i = first; i < list.count; ++i) std::free(list.blocks[i]);
  list.count = first;
}

// Releases every block of its thread, and the list, when the thread ends.
struct ThreadEndRelease {
  ThreadEndRelease() = default;
  ThreadEndRelease(const ThreadEndRelease&) = delete;
  ThreadEndRelease& operator=(const ThreadEndRelease&) = delete;
  ~ThreadEndRelease() {
    CallocList& list = threadCallocs;
    releaseFrom(list, 0);
    std::free(list.blocks);
    list = {nullptr, 0, 0};
  }
};

// Makes room for one more block in the list; false when there is no memory.
[[gnu::noinline]] bool growCallocList(CallocList& list) {
  thread_local ThreadEndRelease release;
  static_cast<void>(release);
  const std::size_t capacity = list.capacity == 0 ? 16 : 2 * list.capacity;
  void* grown = std::realloc(list.blocks, capacity * sizeof(void*));
  if (grown == nullptr) return false;
  list.blocks = static_cast<void**>(grown);
  list.capacity = capacity;
  return true;
}

using mexlayer::detail::CallocScope;
#if !defined(_WIN32)
using mexlayer::detail::GatewayError;
#endif

mxArray* newDouble(std::size_t rows, std::size_t columns, bool complex) {
  auto* array = new mxArray;
  array->rows = rows;
  array->columns = columns;
  array->real.assign(rows * columns, 0.0);
  if (complex) array->imaginary.assign(rows * columns, 0.0);
  return array;
}

}  // namespace

extern "C" {

size_t mxGetM(const mxArray* array) { return array->rows; }
size_t mxGetN(const mxArray* array) { return array->columns; }
size_t mxGetNumberOfElements(const mxArray* array) {
  return array->rows * array->columns;
}

bool mxIsComplex(const mxArray* array) {
  return array->kind == mxArray::Kind::Double && !array->imaginary.empty();
}

bool mxIsNumeric(const mxArray* array) {
  return array->kind != mxArray::Kind::Char;
}

bool mxIsDouble(const mxArray* array) {
  return array->kind == mxArray::Kind::Double;
}

double* mxGetPr(const mxArray* array) {
  // Only double arrays ever hold real parts: for any other kind `real` is
  // empty, and the answer null.
  if (array->real.empty()) return nullptr;
  return const_cast<double*>(array->real.data());
}

void* mxCalloc(size_t count, size_t elementSize) {
  void* block = std::calloc(count == 0 ? 1 : count,
                            elementSize == 0 ? 1 : elementSize);
  if (block == nullptr) mexlayer::raiseGatewayError("Out of memory");
  CallocList& list = threadCallocs;
  if (list.count == list.capacity && !growCallocList(list)) {
    std::free(block);
    mexlayer::raiseGatewayError("Out of memory");
  }
  list.blocks[list.count++] = block;
  return block;
}

mxArray* mxCreateDoubleMatrix(size_t rows, size_t columns, mxComplexity kind) {
  return newDouble(rows, columns, kind == mxCOMPLEX);
}

mxArray* mxCreateDoubleMatrix_700(size_t rows, size_t columns,
                                  mxComplexity kind) {
  return newDouble(rows, columns, kind == mxCOMPLEX);
}

void mxDestroyArray(mxArray* array) { delete array; }

}  // extern "C"

namespace mexlayer {

ArrayPtr realMatrix(std::size_t rows, std::size_t columns,
                    std::initializer_list<double> values) {
  ArrayPtr array(newDouble(rows, columns, false));
  std::size_t i = 0;
  for (double v : values) {
    if (i == array->real.size()) break;
    array->real[i++] = v;
  }
  return array;
}

ArrayPtr scalar(double value) { return realMatrix(1, 1, {value}); }

#if defined(_WIN32)
void raiseGatewayError(const char* message) {
  Landing* const landing = currentLanding;
  if (landing == nullptr) {
    std::fprintf(stderr, "error raised outside a gateway call: %s\n",
                 message != nullptr ? message : "");
    std::abort();
  }
  // The text may live in the caller's frame, which the jump discards.
  landing->message = message != nullptr ? message : "";
  std::longjmp(landing->buffer, 1);
}

GatewayOutcome callGateway(MexGateway gateway, int nlhs, mxArray* plhs[],
                           int nrhs, const mxArray* prhs[]) {
  CallocScope scope;
  Landing landing;
  Landing* const outer = currentLanding;
  currentLanding = &landing;
  if (setjmp(landing.buffer) == 0) {
    gateway(nlhs, plhs, nrhs, prhs);
    currentLanding = outer;
    return GatewayOutcome{};
  }
  currentLanding = outer;
  return GatewayOutcome{true, landing.message};
}

const char* callGatewayForError(int nlhs, mxArray* plhs[], int nrhs,
                                const mxArray* prhs[], MexGateway gateway) {
  const GatewayOutcome outcome =
      callGateway(gateway, nlhs, plhs, nrhs, prhs);
  return outcome.raised ? detail::keepRaisedMessage(outcome.message) : nullptr;
}
#else
void raiseGatewayError(const char* message) {
  throw GatewayError{message != nullptr ? message : ""};
}

GatewayOutcome callGateway(MexGateway gateway, int nlhs, mxArray* plhs[],
                           int nrhs, const mxArray* prhs[]) {
  CallocScope scope;
  try {
    gateway(nlhs, plhs, nrhs, prhs);
  } catch (const GatewayError& error) {
    return GatewayOutcome{true, error.message};
  }
  return GatewayOutcome{};
}

#endif

namespace detail {
void releaseCallocsFrom(std::size_t first) { releaseFrom(threadCallocs, first); }

const char* keepRaisedMessage(const std::string& message) {
  thread_local std::string raised;
  raised = message;
  return raised.c_str();
}
}  // namespace detail

std::size_t liveCallocBlocks() { return threadCallocs.count; }

}  // namespace mexlayer
