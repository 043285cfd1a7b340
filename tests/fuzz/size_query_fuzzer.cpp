// The size query of both block libraries with whatever a command-line
// caller or a host could hand in: any number of left- and right-hand
// arguments, arrays of any class, shape and value as the flag, the
// parameters and the structure argument, and structure addresses of every
// form: a real host structure (its own name, another, none), and numbers
// that no structure can have (misaligned, in the low guard pages, beyond
// the mapped memory).  A query either raises a message or replies the
// 38-by-1 real vector; anything else, and every fault, is a finding.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/simstruct.h"
#include "host/block/instance.h"
#include "mex/platform.h"
#include "tests/fuzz/block_libraries.h"
#include "tests/support/arrays.h"
#include "tests/support/gateway_calls.h"

namespace {

using mexlayer::ArrayPtr;

// A real double matrix of up to 3-by-3 elements, any values.
ArrayPtr anyRealMatrix(FuzzedDataProvider& data, bool complex) {
  const auto rows = data.ConsumeIntegralInRange<std::size_t>(0, 3);
  const auto columns = data.ConsumeIntegralInRange<std::size_t>(0, 3);
  ArrayPtr array = complex ? testing_support::complexMatrix(rows, columns)
                           : mexlayer::realMatrix(rows, columns);
  double* values = mxGetPr(array.get());
  for (std::size_t i = 0; i < rows * columns; ++i)
    values[i] = data.ConsumeFloatingPoint<double>();
  return array;
}

// The address part of a structure argument.
double anyAddress(FuzzedDataProvider& data, rigsim::HostInstance& host) {
  const double real = testing_support::addressOf(host.get());
  switch (data.ConsumeIntegralInRange(0, 4)) {
    case 0:
      return real;
    case 1:  // a real structure's address, misaligned
      return real + data.ConsumeIntegralInRange(1, 7);
    case 2:  // inside the low guard pages
      return data.ConsumeIntegralInRange<std::uint32_t>(0, 0xFFFF);
    case 3:  // beyond any user-space mapping
      return static_cast<double>(
          (std::uint64_t{1} << 47) +
          data.ConsumeIntegral<std::uint32_t>() * std::uint64_t{8});
    default:  // any double, a fraction or a NaN included
      return data.ConsumeFloatingPoint<double>();
  }
}

ArrayPtr anyArgument(FuzzedDataProvider& data, rigsim::HostInstance& host) {
  switch (data.ConsumeIntegralInRange(0, 6)) {
    case 0:
      return anyRealMatrix(data, false);
    case 1:
      return anyRealMatrix(data, true);
    case 2:
      return testing_support::charArray(data.ConsumeRandomLengthString(8));
    case 3: {
      const auto rows = data.ConsumeIntegralInRange<std::size_t>(0, 2);
      const auto columns = data.ConsumeIntegralInRange<std::size_t>(0, 2);
      const auto a = data.ConsumeIntegral<signed char>();
      const auto b = data.ConsumeIntegral<signed char>();
      return testing_support::int8Matrix(rows, columns, {a, b, a, b});
    }
    case 4:
      return mexlayer::scalar(data.ConsumeIntegralInRange(-2, 2));
    default: {  // [address; marker], the marker exact or nearly
      const double marker =
          data.ConsumeBool() ? sizes::kVersion
                             : sizes::kVersion + data.ConsumeIntegralInRange(-1, 1);
      ArrayPtr array = mexlayer::realMatrix(
          2, data.ConsumeIntegralInRange<std::size_t>(1, 2));
      mxGetPr(array.get())[0] = anyAddress(data, host);
      mxGetPr(array.get())[1] = marker;
      return array;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes,
                                      std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  const fuzzing::BlockLibrary& library =
      fuzzing::blockLibrary(data.ConsumeIntegral<std::uint8_t>());
  const int nlhs = data.ConsumeIntegralInRange(0, 3);
  const int nrhs = data.ConsumeIntegralInRange(0, 8);
  // The host structure's name: the block's own, another, or none.
  const int naming = data.ConsumeIntegralInRange(0, 2);
  rigsim::HostInstance host(naming == 0 ? library.name : "another_block_sf");
  if (naming == 2) host.get()->modelName = nullptr;

  std::vector<ArrayPtr> arrays;
  std::vector<const mxArray*> rhs;
  for (int i = 0; i < nrhs; ++i) {
    arrays.push_back(anyArgument(data, host));
    rhs.push_back(arrays.back().get());
  }
  const auto result =
      testing_support::sizeQuery(library.gateway, nlhs, std::move(rhs));
  const mxArray* reply = result.reply.get();
  const bool replied = reply != nullptr && mxGetM(reply) == 38 &&
                       mxGetN(reply) == 1 && mxIsDouble(reply) &&
                       !mxIsComplex(reply);
  if (result.outcome.raised ? result.outcome.message.empty() : !replied)
    std::abort();
  return 0;
}
