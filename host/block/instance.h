// The host's side of one block instance: the simulation structure with the
// services a host offers, and the storage for everything the block
// declared in its size query.  rigsim's in-process block, the block
// server, the tests and the benchmarks all hold a block through this one
// record, so that every one of them runs the block on the storage rigsim
// ships.
//
// Storage rules: states, derivatives, disabled flags and zero-crossing
// signals by the declared counts; each port a buffer of doubles of its
// declared width (a width below 1 is refused by the dimension services and
// by the allocation); each DWork vector one zeroed double-sized cell per
// declared element, wide enough and aligned for every element type a block
// may register; one task per sample time, each with a hit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/simstruct.h"

namespace rigsim {

// The signals a host reads back after each call, in the shapes the
// simulation and the block server keep them.
struct DeclaredSignals {
  std::vector<double> states, derivatives, zeroCrossings;
  std::vector<std::uint8_t> disabled;
  std::vector<std::vector<double>> outputs;  // port after port
  // One double-sized cell per element, vector after vector.
  std::vector<std::vector<double>> dwork;
};

// Sizes `signals` for a declaration, every value zero.
void sizeSignals(DeclaredSignals& signals, int states, int zeroCrossings,
                 const std::vector<int>& outputWidths,
                 const std::vector<int>& dworkWidths);

// The services a block may call on its structure.
enum class Service {
  InputPortCount,   // first: the count
  OutputPortCount,  // first: the count
  DWorkCount,       // first: the count
  InputPortDims,    // first: the port, second: the width
  OutputPortDims,   // first: the port, second: the width
  Generic,          // first: the code, second: the index
};

struct ServiceCall {
  Service service;
  int first;
  int second;
};

// Sees every service call before the host serves it.  Returning false
// refuses the call: the service answers 0 and changes nothing.
using ServiceHook = std::function<bool(const ServiceCall&)>;

// A declaration the host cannot allocate storage for.
struct DeclarationFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class HostInstance {
 public:
  // `modelName` is what the host believes the S-function is called, `path`
  // where its library lies (the model name when not given).  The signals
  // live in `signals` when given (it must outlive the instance), else in
  // the instance.
  explicit HostInstance(std::string modelName, std::string path = {},
                        DeclaredSignals* signals = nullptr);
  // Releases what a block hung on the zero-crossing byte slot for the host
  // (taken from the C heap).
  ~HostInstance();
  HostInstance(const HostInstance&) = delete;
  HostInstance& operator=(const HostInstance&) = delete;

  SimStruct* get() { return &record_.structure; }
  const SimStruct* get() const { return &record_.structure; }
  RunTimeInfo& info() { return info_; }
  const char* errorStatus() const { return record_.structure.errorStatus; }

  void setServiceHook(ServiceHook hook) { hook_ = std::move(hook); }

  // The declaration as the block's service calls left it.
  const std::vector<InputPortRecord>& inputPorts() const { return inputPorts_; }
  const std::vector<OutputPortRecord>& outputPorts() const {
    return outputPorts_;
  }
  const std::vector<DWorkRecord>& dworkRecords() const { return dworkRecords_; }
  int dworkCount() const { return static_cast<int>(dworkRecords_.size()); }

  // Allocates and hangs on the structure what the block declared: states,
  // derivatives, disabled flags, zero-crossing signals (through the
  // structure and the solver record), DWork elements (zeroed), input
  // signal pointers and output buffers, sample-time arrays, task ids and
  // sample hits (all set).  Throws DeclarationFault naming the first
  // declaration it refuses.
  void allocateDeclared();

  // A variable-step solver unless told otherwise.
  void setVariableStepSolver(bool variableStep) {
    info_.variableStepSolver = variableStep ? 1 : 0;
  }
  // Sets the step kind and the hit of every task.
  void setStep(bool major, bool hit);

  double* states() { return signals_.states.data(); }
  double* derivatives() { return signals_.derivatives.data(); }
  std::uint8_t* disabled() { return signals_.disabled.data(); }
  double* zeroCrossings() { return signals_.zeroCrossings.data(); }
  double* output(int port) { return signals_.outputs.at(toIndex(port)).data(); }
  // Every input element of every port, port after port.
  std::vector<double>& inputValues() { return inputValues_; }
  double& input(int port = 0, int element = 0);
  std::vector<int>& sampleHits() { return sampleHits_; }
  // Element `element` of DWork vector `vector`, read as the block's own
  // element type.  Throws std::out_of_range beyond the declared width.
  template <typename T>
  T& dworkElement(int vector, int element = 0) {
    static_assert(sizeof(T) <= sizeof(double), "elements fit a cell");
    requireElement(vector, element);
    return static_cast<T*>(dworkRecords_[toIndex(vector)].data)[element];
  }

 private:
  // The structure with a way back to its instance, so that a service
  // called with a bare structure finds the instance it serves.  Standard
  // layout with the structure first, so the structure's address is the
  // record's.
  struct Record {
    SimStruct structure{};
    HostInstance* owner = nullptr;
  };
  static HostInstance& owner(const SimStruct* S);
  static std::size_t toIndex(int n) { return static_cast<std::size_t>(n); }
  bool admits(Service service, int first, int second = 0);
  void requireElement(int vector, int element) const;

  static int inputPortCount(void* context, int count);
  static int outputPortCount(void* context, int count);
  static int dworkCountService(SimStruct* S, int count);
  static int inputPortDims(SimStruct* S, int port, DimensionRecord* dims);
  static int outputPortDims(SimStruct* S, int port, DimensionRecord* dims);
  static int generic(SimStruct* S, int code, int index, int* value);

  std::string modelName_, path_;
  Record record_;
  RunTimeInfo info_{};
  SolverRecord solver_{};
  ExtraMethodSlots extraMethods_{};
  ServiceHook hook_;
  std::unique_ptr<DeclaredSignals> ownSignals_;
  DeclaredSignals& signals_;

  std::vector<InputPortRecord> inputPorts_;
  std::vector<OutputPortRecord> outputPorts_;
  std::vector<DWorkRecord> dworkRecords_;
  std::vector<double> inputValues_;
  std::vector<const double*> inputPointers_;
  std::vector<double> periods_, offsets_;
  std::vector<int> taskIds_, sampleHits_;
};

}  // namespace rigsim
