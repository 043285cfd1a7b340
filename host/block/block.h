// One block instance driven through the host protocol: the interface the
// simulation drives, and its in-process backend, which holds the block on a
// host instance (host/block/instance.h) and sends the numbered calls through the
// library's gateway.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/simstruct.h"
#include "host/block/instance.h"
#include "host/block/library.h"
#include "mex/platform.h"

namespace rigsim {

// How the block's sample time is served: every call of a continuous one
// is a hit; one that is fixed in minor steps has hits in major steps only.
// rigsim schedules no hits of its own, so it serves no other kind.
enum class SampleTimeKind { Continuous, FixedInMinorStep, NotServed };

struct SampleTime {
  double period = 0.0;
  double offset = 0.0;
  SampleTimeKind kind = SampleTimeKind::Continuous;
};

// The call that follows the outputs of a minor step: the solver evaluates
// either the derivatives or the zero-crossing signals there.
enum class MinorStepCall { Derivatives, ZeroCrossings };

struct DWorkVector {
  std::string name;
  int width = 0;
  int dataType = 0;
};

// One block instance driven through the host protocol.  Two backends serve
// it: LibraryBlock, a library loaded into this process, and RemoteBlock, a
// library served by a block server in another process.  The declaration
// and the signals of the last call live here, so that the solver reads them
// the same way from either backend.
class Block {
 public:
  virtual ~Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // The library's path, its file name without directory, and that name
  // without extension: the S-function name the size query carries.
  const std::string& path() const { return path_; }
  const std::string& fileName() const { return fileName_; }
  const std::string& modelName() const { return modelName_; }

  // The declaration, as the size query left it.
  int stateCount() const { return stateCount_; }
  int zeroCrossingCount() const { return zeroCrossingCount_; }
  const std::vector<int>& inputWidths() const { return inputWidths_; }
  const std::vector<int>& outputWidths() const { return outputWidths_; }
  int outputElementCount() const { return outputElementCount_; }
  int inputElementCount() const { return inputElementCount_; }
  const std::vector<DWorkVector>& dworkVectors() const { return dworkInfo_; }
  const std::vector<double>& sizesReply() const { return sizesReply_; }
  std::uint32_t options() const { return options_; }
  bool directFeedthrough(int port) const;
  // Filled by initializeSampleTimes().
  const std::vector<SampleTime>& sampleTimes() const { return sampleTimes_; }
  // Throws LibraryError naming the first sample time rigsim cannot serve.
  void requireServedSampleTimes() const;

  // The lifecycle calls, in the order the blocks expect them.  Each throws
  // RunError carrying the block's own message when it reports one.
  virtual void initializeSampleTimes() = 0;  // flag 101
  virtual void start() = 0;                  // flag 117
  virtual void initializeConditions() = 0;   // flag 102
  // Flag 107, once; safe after any error and before start.
  virtual void terminate() = 0;

  // The time and the input of the next calls.  setInput gives every input
  // element the one input signal; setInputs gives each element its own
  // value (inputElementCount() of them), as a model wires a block.
  virtual void setTime(double t) = 0;
  virtual void setInput(double u) = 0;
  virtual void setInputs(const double* values);
  // The time at which the block's own sources read their signals, for a
  // block that has any (a model): in a minor step the time before the
  // coming time event, in a major step the step's time.
  virtual void setSourceTime(double t) { static_cast<void>(t); }
  // The times in (0, stop) where the block's own sources jump: time events
  // of the run, besides the input's.
  virtual std::vector<double> timeEvents(double stop) const {
    static_cast<void>(stop);
    return {};
  }
  // How messages name state i: "x[3]", or "plant.x[3]" in a model.
  virtual std::string stateLabel(int i) const;

  // The calls of a time step.
  virtual void outputs(bool majorStep) = 0;  // flag 104, with the sample hits set
  virtual void update() = 0;                 // flag 105, when the block has one
  virtual void derivatives() = 0;            // flag 106
  virtual void zeroCrossings() = 0;          // flag 108
  // Outputs in a minor step, then `call`, with nothing changed between
  // them: what each evaluation of the solver makes.  A backend whose every
  // call is a round trip to another process sends the two at once.
  virtual void outputsThen(MinorStepCall call);
  // Outputs in a major step, then `withOutputs` (which reads them), then
  // update: what each major step makes.  A backend that sends the two
  // calls at once may have made the update already when `withOutputs`
  // throws; what the update changed is then not taken.
  virtual void outputsThenUpdate(const std::function<void()>& withOutputs);

  double* states() { return signals_.states.data(); }
  const std::vector<double>& stateValues() const { return signals_.states; }
  const double* derivativeValues() const {
    return signals_.derivatives.data();
  }
  bool stateDisabled(int i) const { return signals_.disabled[i] != 0; }
  // Non-zero for each state that is disabled, state after state.
  const std::uint8_t* disabledFlags() const {
    return signals_.disabled.data();
  }
  const double* zeroCrossingSignals() const {
    return signals_.zeroCrossings.data();
  }
  // The outputs of all ports, port after port.
  void copyOutputs(double* row) const;
  // The elements of each DWork vector as the last call left them, one
  // double-sized cell per element.
  const std::vector<std::vector<double>>& dworkValues() const {
    return signals_.dwork;
  }
  // True when the block asked for a solver reset since the last call of
  // this function.
  virtual bool takeResetRequest() = 0;

  // Writes states and work vectors back over what initializeConditions
  // set, so that a run goes on from the state another run ended in: the
  // block is started as always, then given the saved state.  Throws
  // UsageError when the counts differ from the declaration's, or when the
  // backend keeps the work vectors where the host cannot write them.
  virtual void restoreState(const std::vector<double>& states,
                            const std::vector<std::vector<double>>& dwork);

 protected:
  explicit Block(const std::string& path);
  // Sizes the signal vectors for the declaration read so far.
  void allocateSignals();

  int stateCount_ = 0;
  int zeroCrossingCount_ = 0;
  int inputElementCount_ = 0;
  int outputElementCount_ = 0;
  std::uint32_t options_ = 0;
  std::vector<double> sizesReply_;
  std::vector<int> inputWidths_, outputWidths_;
  std::vector<bool> directFeedthrough_;
  std::vector<DWorkVector> dworkInfo_;
  std::vector<SampleTime> sampleTimes_;

  // The signals of the last call: the in-process backend's host instance
  // points the structure at them, the remote backend fills them from the
  // block server's replies.
  DeclaredSignals signals_;

 private:
  std::string path_, fileName_, modelName_;
};

// The in-process backend: the library is loaded into this process, its
// host instance lives here and every call goes through the library's
// gateway.
class LibraryBlock final : public Block {
 public:
  // Runs the size query on a fresh host structure and allocates what the
  // block declared.  Throws LibraryError when the library refuses the
  // query or declares something rigsim cannot serve.
  LibraryBlock(const BlockLibrary& library, bool variableStepSolver);
  // The same for a library that the block owns.
  LibraryBlock(std::unique_ptr<BlockLibrary> library, bool variableStepSolver);
  // Terminates the block if it was started and releases everything,
  // including what the block hung on the structure for the host.
  ~LibraryBlock() override;

  void initializeSampleTimes() override;
  void start() override;
  void initializeConditions() override;
  void terminate() override;
  void setTime(double t) override;
  void setInput(double u) override;
  void setInputs(const double* values) override;
  // The output and derivative calls of every evaluation, each made in one
  // function with the gateway call inline.
  [[gnu::flatten]] void outputs(bool majorStep) override;
  void update() override;
  [[gnu::flatten]] void derivatives() override;
  void zeroCrossings() override;
  // Both calls of an evaluation in one function, neither through the
  // interface.
  [[gnu::flatten]] void outputsThen(MinorStepCall call) override;
  bool takeResetRequest() override;

 private:
  SimStruct& structure() { return *instance_.get(); }
  const SimStruct& structure() const { return *instance_.get(); }
  void querySizes();
  // Checks the declaration against what rigsim integrates, allocates its
  // storage on the instance and keeps the declaration for the simulation.
  void readDeclaration();
  // Sends one numbered call through the gateway and turns a reported or
  // raised error into a RunError naming the method.
  void call(int flag);
  [[noreturn, gnu::noinline, gnu::cold]] void failCall(const char* raised);
  // Sets every task's hit for a major or a minor step.
  void setSampleHits(bool majorStep);

  std::unique_ptr<BlockLibrary> ownedLibrary_;
  const BlockLibrary& library_;
  // The structure, its services and the storage the block declared; the
  // signals the simulation reads are the base's.
  HostInstance instance_;
  RunTimeInfo& info_;
  mexlayer::ArrayPtr emptyArgument_;
  mexlayer::ArrayPtr flagArgument_;
  // The arguments of every numbered call, made once: only the flag's value
  // changes from call to call.
  double* flagValue_;
  const mxArray* hostCallArguments_[4];
  // The left-hand array of a numbered call, set afresh for each: nothing,
  // then the structure.
  mxArray* hostCallResults_[2] = {nullptr, nullptr};

  int sampleTimeCount_ = 0;
  std::vector<double>& inputValues_;
  std::vector<int>& sampleHits_;
  // Each task's sample hit in a minor step, from its sample time; whether
  // the hits are those of a minor step, as the last outputs call set them.
  std::vector<int> minorStepHits_;
  bool minorStepHitsSet_ = false;

  bool hostCallsBegun_ = false;
  bool terminated_ = false;
};

// Opens the block library at `path` with the backend its kind needs: a
// 32-bit Windows library (.mexw32) through the block server, any other in
// this process.
std::unique_ptr<Block> openBlock(const std::string& path,
                                 bool variableStepSolver);

}  // namespace rigsim
