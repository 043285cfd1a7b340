// The cost of one cycle of a block as a variable-step solver drives it: a
// minor step (outputs, then derivatives) and a major step (outputs with
// the sample hits set, then update).  Each cycle is timed three ways at the
// same operating point:
//   direct      the block's methods, linked from its object library, called
//               on the structure the library was started on;
//   gateway     the numbered host calls through the gateway the loaded
//               library exports, on that very structure, each checked for
//               a raised error and the root's error status as a host does;
//   host_block  the same calls through rigsim's Block, with the host's
//               bookkeeping of each call.
// After the run a table gives each cycle's cost through the gateway and
// through Block over the direct calls.
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_main.h"
#include "block_a/model.h"
#include "block_b/model.h"
#include "block_b/wiring.h"
#include "frame/simstruct.h"
#include "host/block/block.h"
#include "host/block/instance.h"
#include "host/block/library.h"
#include "mex/platform.h"

namespace {

using namespace hostcall;
// The host calls whose flag arguments are made once.
constexpr int kHostCalls[] = {kInitializeSampleTimes,
                              kInitializeConditions,
                              kOutputs,
                              kUpdate,
                              kDerivatives,
                              kTerminate,
                              kStart};

struct BlockUnderTest {
  const char* name;  // the S-function name, the library's file name too
  const char* libraryPath;
  int valveOpeningState;
  TaskMethod outputs;
  TaskMethod update;
  StructureMethod derivatives;
};

const BlockUnderTest kBlocks[] = {
    {"Tarnwick_Rigs_sf", BLOCK_A_LIBRARY, block_a::state::kValveOpening,
     &block_a::mdlOutputs, &block_a::mdlUpdate, &block_a::mdlDerivatives},
    {"tamar_1998_rigblueprints_sf", BLOCK_B_LIBRARY,
     block_b::state::kValveOpening, &block_b::mdlOutputs, &block_b::mdlUpdate,
     &block_b::mdlDerivatives},
};

// The operating point of every cycle: 2 s into an opening at 0.25 per
// second, the valve half open, the other states at their initial values,
// the modes and held signs as a major step at that point leaves them.
constexpr double kTime = 2.0;
constexpr double kOpeningRate = 0.25;
constexpr double kValveOpening = 0.5;

// The step kind and the sample hits a host sets for a call: in a minor step
// only the plainly continuous sample times (offset 0) have a hit, the ones
// fixed in minor steps (offset 1) do not.
void setStep(SimStruct* S, bool majorStep) {
  S->mdlInfo->simTimeStep = majorStep ? kMajorTimeStep : kMinorTimeStep;
  const int tasks = sizeEntry(S, sizes::kNumSampleTimes);
  for (int i = 0; i < tasks; ++i)
    S->mdlInfo->sampleHits[i] = majorStep || S->offsetTimes[i] == 0.0;
}

bool allFinite(const double* values, int count) {
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

// The block's library loaded by file name and started through its gateway
// on a host structure, with the argument arrays of the host calls made
// once, as a host keeps them.
class GatewayInstance {
 public:
  GatewayInstance(const BlockUnderTest& block,
                  const rigsim::BlockLibrary& library);
  ~GatewayInstance();
  GatewayInstance(const GatewayInstance&) = delete;
  GatewayInstance& operator=(const GatewayInstance&) = delete;

  SimStruct* S() { return host_.get(); }
  // The prepared flag argument of a host call.
  const mxArray* flagArgument(int flag) const;
  // One host call; false when the block raised or reported an error, whose
  // text is then in failure().
  bool call(const mxArray* flag);
  const std::string& failure() const { return failure_; }

 private:
  void querySizes();
  void require(int flag);

  MexGateway gateway_;
  rigsim::HostInstance host_;
  mexlayer::ArrayPtr empty_ = mexlayer::realMatrix(0, 0);
  std::vector<std::pair<int, mexlayer::ArrayPtr>> flags_;
  std::string failure_;
};

GatewayInstance::GatewayInstance(const BlockUnderTest& block,
                                 const rigsim::BlockLibrary& library)
    : gateway_(library.gateway()), host_(block.name) {
  for (int flag : kHostCalls) flags_.emplace_back(flag, mexlayer::scalar(flag));
  querySizes();
  host_.allocateDeclared();
  require(kInitializeSampleTimes);
  require(kStart);
  require(kInitializeConditions);
  S()->contStates[block.valveOpeningState] = kValveOpening;
  S()->mdlInfo->simTime = kTime;
  host_.input() = kOpeningRate;
  setStep(S(), true);
  require(kOutputs);
  require(kUpdate);
  setStep(S(), false);
  require(kOutputs);
  require(kDerivatives);
  if (!allFinite(S()->dX, sizeEntry(S(), sizes::kNumContStates)))
    throw std::runtime_error(std::string(block.name) +
                             ": a derivative at the operating point is not "
                             "finite");
}

// The instance frees what the block hung on the zero-crossing byte slot.
GatewayInstance::~GatewayInstance() { call(flagArgument(kTerminate)); }

void GatewayInstance::querySizes() {
  const auto address =
      static_cast<double>(reinterpret_cast<std::uintptr_t>(S()));
  const auto structure = mexlayer::realMatrix(2, 1, {address, kVersionMarkerValue});
  const auto flag = mexlayer::scalar(0.0);
  const mxArray* prhs[4] = {empty_.get(), structure.get(), empty_.get(),
                            flag.get()};
  mxArray* plhs[1] = {nullptr};
  const auto outcome = mexlayer::callGateway(gateway_, 1, plhs, 4, prhs);
  const mexlayer::ArrayPtr reply(plhs[0]);
  if (outcome.raised || S()->errorStatus != nullptr)
    throw std::runtime_error(
        "size query failed: " +
        (outcome.raised ? outcome.message : std::string(S()->errorStatus)));
}

const mxArray* GatewayInstance::flagArgument(int flag) const {
  for (const auto& prepared : flags_)
    if (prepared.first == flag) return prepared.second.get();
  throw std::logic_error("no prepared argument for flag " +
                         std::to_string(flag));
}

bool GatewayInstance::call(const mxArray* flag) {
  mxArray* plhs[2] = {nullptr, reinterpret_cast<mxArray*>(S())};
  const mxArray* prhs[4] = {empty_.get(), empty_.get(), empty_.get(), flag};
  const auto outcome = mexlayer::callGateway(gateway_, -1, plhs, 4, prhs);
  if (!outcome.raised && S()->errorStatus == nullptr) return true;
  failure_ = outcome.raised ? outcome.message : S()->errorStatus;
  S()->errorStatus = nullptr;
  return false;
}

void GatewayInstance::require(int flag) {
  if (!call(flagArgument(flag)))
    throw std::runtime_error("host call " + std::to_string(flag) +
                             " failed: " + failure_);
}

// The same block through rigsim's own Block, at the same operating point.
std::unique_ptr<rigsim::LibraryBlock> startHostBlock(
    const BlockUnderTest& block, const rigsim::BlockLibrary& library) {
  auto hostBlock = std::make_unique<rigsim::LibraryBlock>(library, true);
  hostBlock->setTime(0.0);
  hostBlock->initializeSampleTimes();
  hostBlock->start();
  hostBlock->initializeConditions();
  hostBlock->states()[block.valveOpeningState] = kValveOpening;
  hostBlock->setTime(kTime);
  hostBlock->setInput(kOpeningRate);
  hostBlock->outputs(true);
  hostBlock->update();
  return hostBlock;
}

// One block with everything its benchmarks drive, kept alive for the run.
// The library is declared first so that it is unloaded last.
struct Subject {
  const BlockUnderTest& block;
  rigsim::BlockLibrary library;
  GatewayInstance gateway;
  std::unique_ptr<rigsim::LibraryBlock> hostBlock;
  // What the block reported when a call failed.
  std::string failure;

  explicit Subject(const BlockUnderTest& b)
      : block(b),
        library(b.libraryPath),
        gateway(b, library),
        hostBlock(startHostBlock(b, library)) {}
};

// The two cycles, each an outputs call followed by a second method.
struct Cycle {
  const char* name;
  bool majorStep;
  int secondFlag;
};
const Cycle kCycles[] = {
    {"minor_cycle", false, kDerivatives},
    {"major_cycle", true, kUpdate},
};

// `count` cycles along one path.  False when a call failed, with the
// block's message in the subject.  The direct and the gateway path share
// the structure that setStep prepared for the cycle.
bool directCycles(Subject& subject, const Cycle& cycle, int count) {
  SimStruct* S = subject.gateway.S();
  const BlockUnderTest& block = subject.block;
  for (int i = 0; i < count; ++i) {
    block.outputs(S, 0);
    if (cycle.secondFlag == kDerivatives)
      block.derivatives(S);
    else
      block.update(S, 0);
    benchmark::ClobberMemory();
  }
  if (S->errorStatus == nullptr) return true;
  subject.failure = S->errorStatus;
  return false;
}

bool gatewayCycles(Subject& subject, const Cycle& cycle, int count) {
  GatewayInstance& instance = subject.gateway;
  const mxArray* outputs = instance.flagArgument(kOutputs);
  const mxArray* second = instance.flagArgument(cycle.secondFlag);
  for (int i = 0; i < count; ++i)
    if (!instance.call(outputs) || !instance.call(second)) {
      subject.failure = instance.failure();
      return false;
    }
  return true;
}

bool hostBlockCycles(Subject& subject, const Cycle& cycle, int count) {
  rigsim::Block& block = *subject.hostBlock;
  try {
    for (int i = 0; i < count; ++i) {
      block.outputs(cycle.majorStep);
      if (cycle.secondFlag == kDerivatives)
        block.derivatives();
      else
        block.update();
    }
  } catch (const std::exception& error) {
    subject.failure = error.what();
    return false;
  }
  return true;
}

struct Path {
  const char* name;
  bool (*cycles)(Subject&, const Cycle&, int count);
};
const Path kPaths[] = {
    {"direct", &directCycles},
    {"gateway", &gatewayCycles},
    {"host_block", &hostBlockCycles},
};
constexpr std::size_t kPathCount = std::size(kPaths);

// Cycles are run in batches, so that neither a call through the path table
// nor a clock reading weighs on a cycle of tens of nanoseconds.
constexpr int kBatch = 64;

void timePath(benchmark::State& state, Subject& subject, const Cycle& cycle,
              const Path& path) {
  setStep(subject.gateway.S(), cycle.majorStep);
  while (state.KeepRunningBatch(kBatch))
    if (!path.cycles(subject, cycle, kBatch)) {
      state.SkipWithError(subject.failure.c_str());
      break;
    }
}

// The three paths in turn, a batch each, so that all of them meet the same
// moods of a busy machine: a gateway overhead of a few percent is lost in
// the drift between benchmarks timed one after the other.  The counters
// are each path's time per cycle and the overheads over the direct calls.
void timePathsInTurn(benchmark::State& state, Subject& subject,
                     const Cycle& cycle) {
  using Clock = std::chrono::steady_clock;
  setStep(subject.gateway.S(), cycle.majorStep);
  std::array<Clock::duration, kPathCount> spent{};
  while (state.KeepRunningBatch(kBatch))
    for (std::size_t p = 0; p < kPathCount; ++p) {
      const auto start = Clock::now();
      const bool ran = kPaths[p].cycles(subject, cycle, kBatch);
      spent[p] += Clock::now() - start;
      if (!ran) {
        state.SkipWithError(subject.failure.c_str());
        return;
      }
    }
  const auto perCycle = [&](std::size_t p) {
    return std::chrono::duration<double, std::nano>(spent[p]).count() /
           static_cast<double>(state.iterations());
  };
  for (std::size_t p = 0; p < kPathCount; ++p)
    state.counters[std::string(kPaths[p].name) + "_ns"] = perCycle(p);
  for (std::size_t p = 1; p < kPathCount; ++p)
    state.counters[std::string(kPaths[p].name) + "_over_direct_pct"] =
        100.0 * (perCycle(p) - perCycle(0)) / perCycle(0);
}

constexpr const char* kInTurn = "in_turn";

std::string benchmarkName(const Cycle& cycle, const char* path,
                          const BlockUnderTest& block) {
  return std::string(cycle.name) + "/" + path + "/" + block.name;
}

void registerCycles(std::vector<std::unique_ptr<Subject>>& subjects) {
  for (const auto& subject : subjects)
    for (const Cycle& cycle : kCycles) {
      for (const Path& path : kPaths)
        benchmark::RegisterBenchmark(
            benchmarkName(cycle, path.name, subject->block).c_str(),
            [&subject = *subject, &cycle, &path](benchmark::State& state) {
              timePath(state, subject, cycle, path);
            })
            ->Unit(benchmark::kNanosecond);
      benchmark::RegisterBenchmark(
          benchmarkName(cycle, kInTurn, subject->block).c_str(),
          [&subject = *subject, &cycle](benchmark::State& state) {
            timePathsInTurn(state, subject, cycle);
          })
          ->Unit(benchmark::kNanosecond);
    }
}

void printOverheads(const bench::KeepingReporter& kept) {
  std::printf(
      "\nCost per cycle over the direct calls of the methods, the paths "
      "timed in turn\n%-12s %-28s %10s %11s %9s %14s %9s\n",
      "cycle", "library", "direct ns", "gateway ns", "gateway", "host_block ns",
      "Block");
  for (const BlockUnderTest& block : kBlocks)
    for (const Cycle& cycle : kCycles) {
      const auto* run = kept.run(benchmarkName(cycle, kInTurn, block));
      if (run == nullptr) continue;
      const auto counter = [run](const char* name) {
        return run->counters.at(name).value;
      };
      std::printf("%-12s %-28s %10.1f %11.1f %+8.1f%% %14.1f %+8.1f%%\n",
                  cycle.name, block.name, counter("direct_ns"),
                  counter("gateway_ns"), counter("gateway_over_direct_pct"),
                  counter("host_block_ns"),
                  counter("host_block_over_direct_pct"));
    }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::unique_ptr<Subject>> subjects;
  try {
    for (const BlockUnderTest& block : kBlocks)
      subjects.push_back(std::make_unique<Subject>(block));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_block_cycle: %s\n", error.what());
    return 1;
  }
  registerCycles(subjects);
  return bench::runBenchmarks(argc, argv, &printOverheads);
}
