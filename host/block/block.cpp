#include "host/block/block.h"

#include <cmath>

#include "host/base/errors.h"
#include "host/base/format.h"

namespace rigsim {
namespace {

// The numbered calls rigsim sends, with the method each one runs.
struct HostCall {
  int flag;
  const char* method;
};
constexpr HostCall kHostCalls[] = {
    {hostcall::kInitializeSampleTimes, "mdlInitializeSampleTimes"},
    {hostcall::kInitializeConditions, "mdlInitializeConditions"},
    {hostcall::kOutputs, "mdlOutputs"},
    {hostcall::kUpdate, "mdlUpdate"},
    {hostcall::kDerivatives, "mdlDerivatives"},
    {hostcall::kTerminate, "mdlTerminate"},
    {hostcall::kZeroCrossings, "mdlZeroCrossings"},
    {hostcall::kStart, "mdlStart"},
};
using namespace hostcall;

const char* methodOf(int flag) {
  for (const HostCall& call : kHostCalls)
    if (call.flag == flag) return call.method;
  return "an unknown method";
}

// The sample times rigsim serves: (period, offset) pairs of the continuous
// kinds.
struct SampleTimeRule {
  double period;
  double offset;
  SampleTimeKind kind;
};
constexpr SampleTimeRule kServedSampleTimes[] = {
    {0.0, 0.0, SampleTimeKind::Continuous},
    {0.0, 1.0, SampleTimeKind::FixedInMinorStep},
};

std::size_t toSize(int n) { return static_cast<std::size_t>(n); }

}  // namespace

Block::Block(const std::string& path)
    : path_(path), fileName_(fileNameOf(path)), modelName_(modelNameOf(path)) {}

void Block::outputsThen(MinorStepCall call) {
  outputs(false);
  if (call == MinorStepCall::Derivatives)
    derivatives();
  else
    zeroCrossings();
}

void Block::outputsThenUpdate(const std::function<void()>& withOutputs) {
  outputs(true);
  withOutputs();
  update();
}

bool Block::directFeedthrough(int port) const {
  return directFeedthrough_.at(toSize(port));
}

void Block::allocateSignals() {
  std::vector<int> dworkWidths;
  for (const DWorkVector& vector : dworkInfo_)
    dworkWidths.push_back(vector.width);
  sizeSignals(signals_, stateCount_, zeroCrossingCount_, outputWidths_,
              dworkWidths);
}

LibraryBlock::LibraryBlock(std::unique_ptr<BlockLibrary> library,
                           bool variableStepSolver)
    : LibraryBlock(*library, variableStepSolver) {
  ownedLibrary_ = std::move(library);
}

LibraryBlock::LibraryBlock(const BlockLibrary& library, bool variableStepSolver)
    : Block(library.path()),
      library_(library),
      instance_(library.modelName(), library.path(), &signals_),
      info_(instance_.info()),
      emptyArgument_(mexlayer::realMatrix(0, 0)),
      flagArgument_(mexlayer::scalar(0.0)),
      flagValue_(mxGetPr(flagArgument_.get())),
      hostCallArguments_{emptyArgument_.get(), emptyArgument_.get(),
                         emptyArgument_.get(), flagArgument_.get()},
      inputValues_(instance_.inputValues()),
      sampleHits_(instance_.sampleHits()) {
  // The generic service acknowledges the per-port settings a block reports
  // through it; rigsim needs nothing from them.
  structure().genericServiceSwitch = 1;
  instance_.setVariableStepSolver(variableStepSolver);

  querySizes();
  readDeclaration();
}

LibraryBlock::~LibraryBlock() {
  try {
    terminate();
  } catch (const RunError&) {
    // A failing terminate at teardown has nobody left to tell; the run's
    // own outcome was reported already.
  }
}

// ---------------------------------------------------------------------------
// Size query and declaration

void LibraryBlock::querySizes() {
  const auto address = reinterpret_cast<std::uintptr_t>(&structure());
  const double addressValue = static_cast<double>(address);
  if (static_cast<std::uintptr_t>(addressValue) != address)
    throw LibraryError("the host structure's address does not fit a double");
  const auto structureArgument =
      mexlayer::realMatrix(2, 1, {addressValue, kVersionMarkerValue});
  const auto flag = mexlayer::scalar(0.0);
  const mxArray* prhs[4] = {emptyArgument_.get(), structureArgument.get(),
                            emptyArgument_.get(), flag.get()};
  mxArray* plhs[1] = {nullptr};
  const auto outcome =
      mexlayer::callGateway(library_.gateway(), 1, plhs, 4, prhs);
  const mexlayer::ArrayPtr reply(plhs[0]);
  if (outcome.raised)
    throw LibraryError(library_.fileName() +
                       " refused the size query: " + outcome.message);
  if (structure().errorStatus != nullptr)
    throw LibraryError(library_.fileName() + " failed its size query: " +
                       structure().errorStatus);
  if (!reply || !mxIsDouble(reply.get()) || mxIsComplex(reply.get()) ||
      mxGetM(reply.get()) * mxGetN(reply.get()) != sizes::kCount ||
      mxGetPr(reply.get()) == nullptr)
    throw LibraryError(library_.fileName() +
                       " answered the size query without a 38-element "
                       "sizes vector");
  const double* values = mxGetPr(reply.get());
  sizesReply_.assign(values, values + sizes::kCount);
}

void LibraryBlock::readDeclaration() {
  const std::string& file = library_.fileName();
  const auto entry = [this](int row) {
    return static_cast<int>(sizesReply_[toSize(row)]);
  };
  stateCount_ = entry(sizes::kNumContStates);
  zeroCrossingCount_ = entry(sizes::kNumNonsampledZCs);
  sampleTimeCount_ = entry(sizes::kNumSampleTimes);
  if (stateCount_ < 1)
    throw LibraryError(file + " declares no continuous states; rigsim "
                              "integrates continuous blocks only");
  if (zeroCrossingCount_ < 0 || sampleTimeCount_ < 1)
    throw LibraryError(file + " declares " +
                       std::to_string(zeroCrossingCount_) +
                       " zero-crossing signals and " +
                       std::to_string(sampleTimeCount_) +
                       " sample times: its size query did not complete");

  try {
    instance_.allocateDeclared();
  } catch (const DeclarationFault& fault) {
    throw LibraryError(file + ": " + fault.what());
  }
  minorStepHits_.assign(toSize(sampleTimeCount_), 0);

  for (const InputPortRecord& port : instance_.inputPorts()) {
    inputWidths_.push_back(port.width);
    directFeedthrough_.push_back(port.directFeedthrough != 0);
    inputElementCount_ += port.width;
  }
  for (const OutputPortRecord& port : instance_.outputPorts()) {
    outputWidths_.push_back(port.width);
    outputElementCount_ += port.width;
  }
  for (const DWorkRecord& record : instance_.dworkRecords())
    dworkInfo_.push_back({record.name != nullptr ? record.name : "",
                          record.width, record.dataType});
  options_ = structure().sizes[sizes::kOptions];
}

// ---------------------------------------------------------------------------
// Host calls

namespace {
// The error of a numbered call, built apart from the call's own path.
[[noreturn, gnu::noinline, gnu::cold]] void throwCallFailure(
    const std::string& fileName, int flag, double t, const char* message) {
  throw RunError(fileName + " stopped the run in " + methodOf(flag) +
                 " at t = " + formatNumber(t) + ": " + message);
}
}  // namespace

void LibraryBlock::call(int flag) {
  hostCallsBegun_ = true;
  *flagValue_ = flag;
  SimStruct& S = structure();
  hostCallResults_[0] = nullptr;
  hostCallResults_[1] = reinterpret_cast<mxArray*>(&S);
  const char* raised = mexlayer::callGatewayForError(
      -1, hostCallResults_, 4, hostCallArguments_, library_.gateway());
  if (raised != nullptr || S.errorStatus != nullptr) failCall(raised);
}

// The flag is read back from the call's argument, so that the call's own
// path keeps nothing across the gateway call for its failure.
void LibraryBlock::failCall(const char* raised) {
  SimStruct& S = structure();
  const char* reported = S.errorStatus;
  // The error is taken over by the exception, so that terminate can still
  // run on a clean structure.
  S.errorStatus = nullptr;
  throwCallFailure(library_.fileName(), static_cast<int>(*flagValue_),
                   info_.simTime, raised != nullptr ? raised : reported);
}

void LibraryBlock::initializeSampleTimes() {
  call(kInitializeSampleTimes);
  sampleTimes_.clear();
  for (int i = 0; i < sampleTimeCount_; ++i) {
    SampleTime st{structure().sampleTimes[i], structure().offsetTimes[i],
                  SampleTimeKind::NotServed};
    for (const SampleTimeRule& rule : kServedSampleTimes)
      if (st.period == rule.period && st.offset == rule.offset)
        st.kind = rule.kind;
    sampleTimes_.push_back(st);
  }
  for (std::size_t i = 0; i < sampleTimes_.size(); ++i)
    minorStepHits_[i] =
        sampleTimes_[i].kind == SampleTimeKind::Continuous ? 1 : 0;
  minorStepHitsSet_ = false;
}

void Block::requireServedSampleTimes() const {
  for (std::size_t i = 0; i < sampleTimes_.size(); ++i) {
    const SampleTime& st = sampleTimes_[i];
    if (st.kind == SampleTimeKind::NotServed)
      throw LibraryError(fileName() + " declares sample time " +
                         std::to_string(i) + " with period " +
                         formatNumber(st.period) + " and offset " +
                         formatNumber(st.offset) +
                         "; rigsim serves continuous sample times only "
                         "(period 0, offset 0 or 1)");
  }
}

void LibraryBlock::start() {
  if (structure().methods.mdlStart != nullptr) call(kStart);
}

void LibraryBlock::initializeConditions() {
  if (structure().methods.mdlInitializeConditions != nullptr)
    call(kInitializeConditions);
}

void LibraryBlock::terminate() {
  if (!hostCallsBegun_ || terminated_) return;
  terminated_ = true;
  call(kTerminate);
}

void LibraryBlock::setTime(double t) { info_.simTime = t; }

void Block::setInputs(const double* values) {
  if (inputElementCount_ > 1)
    throw LibraryError(fileName_ + " takes " +
                       std::to_string(inputElementCount_) +
                       " input elements, which this backend serves as one");
  if (inputElementCount_ == 1) setInput(values[0]);
}

void Block::restoreState(const std::vector<double>& states,
                         const std::vector<std::vector<double>>& dwork) {
  if (states.size() != signals_.states.size())
    throw UsageError("the saved state has " + std::to_string(states.size()) +
                     " states; " + fileName() + " declares " +
                     std::to_string(signals_.states.size()));
  if (dwork.size() != signals_.dwork.size())
    throw UsageError("the saved state has " + std::to_string(dwork.size()) +
                     " work vectors; " + fileName() + " declares " +
                     std::to_string(signals_.dwork.size()));
  for (std::size_t i = 0; i < dwork.size(); ++i)
    if (dwork[i].size() != signals_.dwork[i].size())
      throw UsageError("work vector " + std::to_string(i) +
                       " of the saved state has " +
                       std::to_string(dwork[i].size()) + " elements; " +
                       fileName() + " declares " +
                       std::to_string(signals_.dwork[i].size()));
  // Element by element: the in-process backend's structure points at
  // these very buffers, so they must not be reallocated.
  std::copy(states.begin(), states.end(), signals_.states.begin());
  for (std::size_t i = 0; i < dwork.size(); ++i)
    std::copy(dwork[i].begin(), dwork[i].end(), signals_.dwork[i].begin());
}

std::string Block::stateLabel(int i) const {
  return "x[" + std::to_string(i) + "]";
}

void LibraryBlock::setInputs(const double* values) {
  std::copy(values, values + inputValues_.size(), inputValues_.begin());
}

void LibraryBlock::setInput(double u) {
  for (double& value : inputValues_) value = u;
}

void LibraryBlock::outputs(bool majorStep) {
  info_.simTimeStep = majorStep ? kMajorTimeStep : kMinorTimeStep;
  // Every task has a hit in a major step, the continuous ones in a minor
  // step too.  The hits are the host's, which a block reads and never
  // writes: a minor step after a minor step finds them set already, and
  // the many minor steps between two major ones set them once.
  if (majorStep || !minorStepHitsSet_) setSampleHits(majorStep);
  setSizeEntry(&structure(), sizes::kCallArg, 0);
  call(kOutputs);
}

// Through plain pointers: the stores into the hits could otherwise alias
// the vectors' own bounds, read again at each task.
void LibraryBlock::setSampleHits(bool majorStep) {
  const int major = majorStep ? 1 : 0;
  int* hits = sampleHits_.data();
  const int* minorHits = minorStepHits_.data();
  const std::size_t tasks = sampleHits_.size();
  for (std::size_t i = 0; i < tasks; ++i) hits[i] = major | minorHits[i];
  minorStepHitsSet_ = !majorStep;
}

void LibraryBlock::outputsThen(MinorStepCall then) {
  outputs(false);
  if (then == MinorStepCall::Derivatives)
    LibraryBlock::derivatives();
  else
    LibraryBlock::zeroCrossings();
}

void LibraryBlock::update() {
  if (structure().methods.mdlUpdate != nullptr) call(kUpdate);
}

void LibraryBlock::derivatives() {
  if (structure().methods.mdlDerivatives != nullptr) call(kDerivatives);
}

void LibraryBlock::zeroCrossings() {
  if (zeroCrossingCount_ > 0) call(kZeroCrossings);
}

void Block::copyOutputs(double* row) const {
  for (const auto& port : signals_.outputs)
    for (double value : port) *row++ = value;
}

bool LibraryBlock::takeResetRequest() {
  const bool requested = info_.solverNeedsReset != 0;
  info_.solverNeedsReset = 0;
  return requested;
}

}  // namespace rigsim
