/*
 * Sets up the structure a simulation block expects from its host, answers the block's calls while
 * it declares its ports and work vectors, and then gives it storage. Construction wires the
 * service pointers, the static services record counts and widths in the instance's vectors, and
 * allocateDeclared checks the result before publishing buffer addresses through the structure. The
 * order matters: count services come before dimension services, and both come before allocation.
 * Element access and step settings work on the storage that allocation leaves behind.
 */
#include "host/block/instance.h"

#include <cstdlib>
#include <type_traits>
#include <utility>

namespace rigsim {
namespace {

// Callers rule out negatives first or pass the result to a checked at(), where a negative turns
// into a huge index and throws.
std::size_t toSize(int n) { return static_cast<std::size_t>(n); }

// The width a dimension record describes; 0 for a record that makes no
// sense.
int widthOf(const DimensionRecord* dims) {
  if (dims == nullptr || dims->width < 1) return 0;
  return dims->width;
}

// A count from the size query, refused when negative.
std::size_t declaredCount(const SimStruct& S, int entry, const char* what) {
  // The structure is taken by reference but queried by address; zero is a valid count and yields
  // empty storage.
  const int count = sizeEntry(&S, entry);
  if (count < 0)
    throw DeclarationFault("declares " + std::to_string(count) + " " + what);
  return toSize(count);
}

// Sets the width of a declared port from its dimension record; 0 for a
// port that was not declared or a record that makes no sense.
template <typename Port>
int setPortWidth(std::vector<Port>& ports, int port,
                 const DimensionRecord* dims) {
  const int width = widthOf(dims);
  // The sign test has to precede the conversion, since -1 converted to an unsigned size would be a
  // huge number. With two declared ports, indices 0 and 1 pass and 2 is answered with 0, leaving
  // every width as it was.
  if (port < 0 || toSize(port) >= ports.size() || width == 0) return 0;
  ports[toSize(port)].width = width;
  return 1;
}

// The output and input buffers hold doubles, so another data type would make the block read or
// write cells of the wrong shape.
template <typename Port>
void requireServedPort(const Port& port, const char* kind, std::size_t p) {
  if (port.width < 1 || port.dataType != kDataTypeDouble)
    throw DeclarationFault(std::string(kind) + " port " + std::to_string(p) +
                           " has width " + std::to_string(port.width) +
                           " and data type " + std::to_string(port.dataType) +
                           "; rigsim serves ports of doubles with a width");
}

}  // namespace

static_assert(std::is_standard_layout_v<SimStruct>,
              "the structure must keep a C layout");

// Earlier contents are replaced, not extended, so a reused object starts from zeros. Buffers may
// move here, and addresses taken from them before the call must be taken again.
void sizeSignals(DeclaredSignals& signals, int states, int zeroCrossings,
                 const std::vector<int>& outputWidths,
                 const std::vector<int>& dworkWidths) {
  signals.states.assign(toSize(states), 0.0);
  signals.derivatives.assign(toSize(states), 0.0);
  signals.disabled.assign(toSize(states), 0);
  signals.zeroCrossings.assign(toSize(zeroCrossings), 0.0);
  signals.outputs.resize(outputWidths.size());
  for (std::size_t p = 0; p < outputWidths.size(); ++p)
    signals.outputs[p].assign(toSize(outputWidths[p]), 0.0);
  signals.dwork.resize(dworkWidths.size());
  for (std::size_t i = 0; i < dworkWidths.size(); ++i)
    signals.dwork[i].assign(toSize(dworkWidths[i]), 0.0);
}

// Initialization follows member order: modelName_ precedes path_, which may copy it, and
// ownSignals_ precedes signals_, which may refer to what it owns.
HostInstance::HostInstance(std::string modelName, std::string path,
                           DeclaredSignals* signals)
    : modelName_(std::move(modelName)),
      path_(path.empty() ? modelName_ : std::move(path)),
      ownSignals_(signals == nullptr ? std::make_unique<DeclaredSignals>()
                                     : nullptr),
      signals_(signals == nullptr ? *ownSignals_ : *signals) {
  static_assert(std::is_standard_layout_v<Record>,
                "a service finds its instance through the structure's address");
  record_.owner = this;
  SimStruct& S = record_.structure;
  // The structure borrows these characters, so both strings must stay unchanged for the life of
  // the instance.
  S.modelName = modelName_.c_str();
  S.path = path_.c_str();
  S.root = &S;
  S.inputPortCountService = &HostInstance::inputPortCount;
  // The port count services receive an untyped context, so it is set to the structure's address,
  // which owner() can map back to the instance.
  S.inputPortCountContext = &S;
  S.outputPortCountService = &HostInstance::outputPortCount;
  S.outputPortCountContext = &S;
  S.dWorkCountService = &HostInstance::dworkCountService;
  S.extraMethods = &extraMethods_;
  S.mdlInfo = &info_;
  info_.solverRecord = &solver_;
  info_.genericService = &HostInstance::generic;
  info_.inputPortDimsService = &HostInstance::inputPortDims;
  info_.outputPortDimsService = &HostInstance::outputPortDims;
  info_.variableStepSolver = 1;
  info_.simTimeStep = kMajorTimeStep;
}

HostInstance::~HostInstance() {
  // free accepts null, so a slot that was left empty needs no test.
  std::free(record_.structure.zcBytes);
  record_.structure.zcBytes = nullptr;
}

// Valid only for a structure embedded in a Record; a copy of the structure elsewhere has no owner
// behind it.
HostInstance& HostInstance::owner(const SimStruct* S) {
  return *reinterpret_cast<const Record*>(S)->owner;
}

// With no hook installed every call is admitted.
bool HostInstance::admits(Service service, int first, int second) {
  return !hook_ || hook_(ServiceCall{service, first, second});
}

// ---------------------------------------------------------------------------
// Services

int HostInstance::inputPortCount(void* context, int count) {
  auto& self = owner(static_cast<SimStruct*>(context));
  // The hook runs before the range test, so it also sees negative counts that are then refused.
  if (!self.admits(Service::InputPortCount, count) || count < 0) return 0;
  // A repeated call discards widths set earlier, and the structure's pointer is refreshed because
  // the records may have moved.
  self.inputPorts_.assign(toSize(count), InputPortRecord{});
  self.get()->inputPorts = self.inputPorts_.data();
  setSizeEntry(self.get(), sizes::kNumInputPorts, count);
  return 1;
}

int HostInstance::outputPortCount(void* context, int count) {
  auto& self = owner(static_cast<SimStruct*>(context));
  if (!self.admits(Service::OutputPortCount, count) || count < 0) return 0;
  self.outputPorts_.assign(toSize(count), OutputPortRecord{});
  self.get()->outputPorts = self.outputPorts_.data();
  setSizeEntry(self.get(), sizes::kNumOutputPorts, count);
  return 1;
}

// Unlike the port counts, this one is not written to the size entries; the length of dworkRecords_
// is the only record of it kept here.
int HostInstance::dworkCountService(SimStruct* S, int count) {
  auto& self = owner(S);
  if (!self.admits(Service::DWorkCount, count) || count < 0) return 0;
  self.dworkRecords_.assign(toSize(count), DWorkRecord{});
  S->dWork = self.dworkRecords_.data();
  return 1;
}

int HostInstance::inputPortDims(SimStruct* S, int port, DimensionRecord* dims) {
  auto& self = owner(S);
  // The hook gets the width as the block passed it, before validation, or 0 for a null record.
  if (!self.admits(Service::InputPortDims, port,
                   dims != nullptr ? dims->width : 0))
    return 0;
  return setPortWidth(self.inputPorts_, port, dims);
}

int HostInstance::outputPortDims(SimStruct* S, int port,
                                 DimensionRecord* dims) {
  auto& self = owner(S);
  if (!self.admits(Service::OutputPortDims, port,
                   dims != nullptr ? dims->width : 0))
    return 0;
  return setPortWidth(self.outputPorts_, port, dims);
}

// The generic service acknowledges the per-port settings a block reports
// through it; the host needs nothing from them.
int HostInstance::generic(SimStruct* S, int code, int index, int*) {
  return owner(S).admits(Service::Generic, code, index) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Allocation

void HostInstance::allocateDeclared() {
  SimStruct& S = record_.structure;
  // All checks come before the first buffer is sized, so a refused declaration leaves the signals
  // untouched.
  const std::size_t states =
      declaredCount(S, sizes::kNumContStates, "continuous states");
  const std::size_t zeroCrossings =
      declaredCount(S, sizes::kNumNonsampledZCs, "zero-crossing signals");
  const std::size_t tasks =
      declaredCount(S, sizes::kNumSampleTimes, "sample times");
  for (std::size_t p = 0; p < inputPorts_.size(); ++p)
    requireServedPort(inputPorts_[p], "input", p);
  std::vector<int> outputWidths, dworkWidths;
  for (std::size_t p = 0; p < outputPorts_.size(); ++p) {
    requireServedPort(outputPorts_[p], "output", p);
    outputWidths.push_back(outputPorts_[p].width);
  }
  for (std::size_t i = 0; i < dworkRecords_.size(); ++i) {
    if (dworkRecords_[i].width < 0)
      throw DeclarationFault("DWork vector " + std::to_string(i) +
                             " has a negative width");
    dworkWidths.push_back(dworkRecords_[i].width);
  }

  sizeSignals(signals_, static_cast<int>(states),
              static_cast<int>(zeroCrossings), outputWidths, dworkWidths);
  // Addresses are taken only after sizing, because sizing can reallocate the vectors.
  S.contStates = signals_.states.data();
  S.dX = signals_.derivatives.data();
  S.contStateDisabled = signals_.disabled.data();
  S.nonsampledZCs = signals_.zeroCrossings.data();
  solver_.zcSignalVector = signals_.zeroCrossings.data();
  for (std::size_t i = 0; i < dworkRecords_.size(); ++i)
    dworkRecords_[i].data = signals_.dwork[i].data();
  for (std::size_t p = 0; p < outputPorts_.size(); ++p)
    outputPorts_[p].signal = signals_.outputs[p].data();

  // Inputs share one flat array, with a parallel array of pointers to its elements. For widths 2
  // and 3 there are 5 elements; port 0 starts at pointer 0 and port 1 at pointer 2.
  std::size_t inputElements = 0;
  for (const InputPortRecord& port : inputPorts_)
    inputElements += toSize(port.width);
  inputValues_.assign(inputElements, 0.0);
  // inputValues_ must already have its final size, as each pointer refers directly to one of its
  // elements.
  inputPointers_.resize(inputElements);
  for (std::size_t i = 0; i < inputElements; ++i)
    inputPointers_[i] = &inputValues_[i];
  std::size_t first = 0;
  for (InputPortRecord& port : inputPorts_) {
    port.signal = inputPointers_.data() + first;
    first += toSize(port.width);
  }

  periods_.assign(tasks, 0.0);
  offsets_.assign(tasks, 0.0);
  taskIds_.resize(tasks);
  for (std::size_t i = 0; i < tasks; ++i) taskIds_[i] = static_cast<int>(i);
  sampleHits_.assign(tasks, 1);
  S.sampleTimes = periods_.data();
  S.offsetTimes = offsets_.data();
  S.sampleTimeTaskIds = taskIds_.data();
  info_.sampleHits = sampleHits_.data();
}

void HostInstance::setStep(bool major, bool hit) {
  info_.simTimeStep = major ? kMajorTimeStep : kMinorTimeStep;
  // Flags are rewritten in place, so the address published in info_ stays valid.
  for (int& h : sampleHits_) h = hit ? 1 : 0;
}

// Sums the widths of the preceding ports to find the element. With widths 2 and 3, port 1 element
// 2 is flat index 4. An unknown port throws from at().
double& HostInstance::input(int port, int element) {
  const InputPortRecord& record = inputPorts_.at(toSize(port));
  std::size_t first = 0;
  for (int p = 0; p < port; ++p) first += toSize(inputPorts_[toSize(p)].width);
  // The comparison with the array's size also catches a port that has a width but no storage
  // allocated yet.
  if (element < 0 || element >= record.width ||
      first + toSize(element) >= inputValues_.size())
    throw std::out_of_range("input port " + std::to_string(port) +
                            " has no element " + std::to_string(element));
  return inputValues_[first + toSize(element)];
}

// The null test covers vectors declared but not yet allocated, so dworkElement can dereference the
// data pointer after this returns.
void HostInstance::requireElement(int vector, int element) const {
  const DWorkRecord& record = dworkRecords_.at(toSize(vector));
  if (element < 0 || element >= record.width || record.data == nullptr)
    throw std::out_of_range("DWork vector " + std::to_string(vector) +
                            " has no element " + std::to_string(element));
}

}  // namespace rigsim
