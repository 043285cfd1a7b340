// Host calls on a started block of each kind: after the size query, the
// sample times, the start and the initial conditions, a sequence of calls
// with any flag (also flags that name no method, and flag arguments of
// other classes and shapes), each after the host has set any states,
// input, step kind, sample hits, call argument and work-vector contents.
// The block terminates at the end.  Every fault is a finding; a reported
// error is an answer, and the host clears it as it would before the next
// run.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "frame/simstruct.h"
#include "host/block/instance.h"
#include "mex/platform.h"
#include "tests/fuzz/block_libraries.h"
#include "tests/support/arrays.h"
#include "tests/support/gateway_calls.h"

namespace {

using rigsim::HostInstance;

// The flag of the next call: mostly the simulation's own, sometimes any.
int anyFlag(FuzzedDataProvider& data) {
  constexpr int kSimulationFlags[] = {
      hostcall::kOutputs, hostcall::kUpdate, hostcall::kDerivatives,
      hostcall::kZeroCrossings, hostcall::kInitializeConditions,
      hostcall::kInitializeSampleTimes, hostcall::kGetTimeOfNextVarHit};
  if (data.ConsumeBool())
    return data.PickValueInArray(kSimulationFlags);
  // Any other flag but a second start or an early terminate, which no host
  // sends: the frame answers each with its message or calls the method.
  const int flag = data.ConsumeIntegralInRange(-200, 400);
  return flag == hostcall::kStart || flag == hostcall::kTerminate ? 0 : flag;
}

void call(const fuzzing::BlockLibrary& library, HostInstance& host,
          FuzzedDataProvider& data) {
  const int flag = anyFlag(data);
  mexlayer::ArrayPtr argument;
  switch (data.ConsumeIntegralInRange(0, 5)) {
    case 0:
      argument = testing_support::charArray(std::to_string(flag));
      break;
    case 1:
      argument = mexlayer::realMatrix(0, 0);
      break;
    case 2:
      argument = testing_support::int8Matrix(
          1, 1, {static_cast<signed char>(flag)});
      break;
    case 3:  // truncated toward zero to the flag
      argument = mexlayer::scalar(
          flag + (flag < 0 ? -1 : 1) * data.ConsumeIntegralInRange(1, 99) / 100.0);
      break;
    default:
      argument = mexlayer::scalar(flag);
  }
  testing_support::hostCall(library.gateway, host.get(), argument.get(),
                            data.ConsumeIntegralInRange(3, 5),
                            data.ConsumeIntegralInRange(-3, -1));
  host.get()->errorStatus = nullptr;
}

// What the host may set between calls.
void setHostSide(HostInstance& host, int states, int dworks,
                 FuzzedDataProvider& data) {
  switch (data.ConsumeIntegralInRange(0, 5)) {
    case 0:
      host.states()[data.ConsumeIntegralInRange(0, states - 1)] =
          data.ConsumeFloatingPoint<double>();
      break;
    case 1:
      host.input() = data.ConsumeFloatingPoint<double>();
      break;
    case 2:
      host.setStep(data.ConsumeBool(), data.ConsumeBool());
      break;
    case 3:
      if (dworks > 0)
        host.dworkElement<std::int32_t>(
            data.ConsumeIntegralInRange(0, dworks - 1)) =
            data.ConsumeIntegral<std::int32_t>();
      break;
    case 4:
      host.get()->sizes[sizes::kCallArg] =
          data.ConsumeIntegral<std::uint32_t>();
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes,
                                      std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  const fuzzing::BlockLibrary& library =
      fuzzing::blockLibrary(data.ConsumeIntegral<std::uint8_t>());
  HostInstance host(library.name);
  const auto query = testing_support::hostQuery(library.gateway, host.get());
  if (query.outcome.raised) std::abort();
  host.allocateDeclared();
  host.setVariableStepSolver(true);
  for (int flag : {hostcall::kInitializeSampleTimes, hostcall::kStart,
                   hostcall::kInitializeConditions})
    if (testing_support::hostCall(library.gateway, host.get(), flag).raised ||
        host.errorStatus() != nullptr)
      std::abort();

  const int states = sizeEntry(host.get(), sizes::kNumContStates);
  const int dworks = host.dworkCount();
  while (data.remaining_bytes() > 0) {
    setHostSide(host, states, dworks, data);
    call(library, host, data);
  }
  // The instance frees what the block hung on the structure for the host.
  testing_support::hostCall(library.gateway, host.get(), hostcall::kTerminate);
  return 0;
}
