// block_trace: drives a block library through its gateway with one fixed
// script of calls and records everything the library answers, as text with
// every double in exact hex.  The script needs no solver: it is the size
// queries of every kind (error cases included), start, and outputs, update,
// derivatives and zero crossings at a list of points (chosen states,
// inputs and step kinds), then unexpected and invalid calls and terminate.
// The points are the block's own table beside its trace (LIB.points next
// to LIB.trace, see trace_script.h) when it has one, and otherwise made
// from what the block declares.
//
//   block_trace LIBRARY --write TRACE   writes the trace
//   block_trace LIBRARY --check TRACE   compares with a recorded trace and
//                                       names each call and value that differ
//
// A recorded trace of each shipped block is kept beside this program, so
// that any change of the frame or of a block that moves a single bit of
// what a host sees fails the check.
#include "tests/support/loaded_library.h"

#include <cinttypes>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "frame/simstruct.h"
#include "host/block/instance.h"
#include "mex/platform.h"
#include "tests/support/arrays.h"
#include "tests/support/gateway_calls.h"
#include "tests/support/service_log.h"
#include "tests/trace/trace_script.h"

namespace {

using mexlayer::ArrayPtr;
using rigsim::HostInstance;
using rigsim::Service;
using testing_support::ServiceLog;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Bit 12 of modelFlags shows whether a report cleared it.
constexpr std::uint32_t kPresetModelFlags = 0xffffffffu;

// The bit pattern is what makes two recorded values equal or different; the decimal in brackets is
// for the reader. 1.0 becomes "0x3ff0000000000000 (1)", and -0.0 keeps its sign bit as
// "0x8000000000000000 (-0)". The longest finite text takes 45 characters, so the buffer of 64 does
// not truncate it.
std::string hex(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  char text[64];
  // C runtimes differ in how they print a NaN's sign; the bits decide.
  if (std::isnan(value))
    std::snprintf(text, sizeof text, "0x%016" PRIx64 " (%snan)", bits,
                  std::signbit(value) ? "-" : "");
  else
    std::snprintf(text, sizeof text, "0x%016" PRIx64 " (%.17g)", bits, value);
  return text;
}

// Always eight digits, so 5 prints as 0x00000005 and single bits can be compared by position
// between two traces.
std::string word(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIx32, value);
  return text;
}

// Collects the trace as a flat list of lines. The methods share call_, the label of the call under
// way: line() puts it in front of what it records, so it has to be set before a call's results are
// recorded. lines_ only grows, so a second run() on the same object would append a second trace to
// the first.
class Trace {
 public:
  // `name` is what a host calls the block: the library's file name without
  // its extension.
  // `table`: the block's points, or empty for the script made from its
  // declaration.
  Trace(MexGateway gateway, std::string name, std::string table)
      : gateway_(gateway), name_(std::move(name)), table_(std::move(table)) {}

  const std::vector<std::string>& lines() const { return lines_; }

  // The order of the stages is part of the recorded format, because traces are compared line by
  // line at equal positions. The first stage uses no host structure; the others build their own
  // host instances, so none of them inherits a structure changed by an earlier one.
  void run() {
    commandLineQueries();
    hostQueries();
    fixedStepStart();
    simulation();
  }

 private:
  void line(const std::string& what) { lines_.push_back(call_ + ": " + what); }
  void value(const std::string& name, double v) { line(name + " = " + hex(v)); }

  // The full message of a raised error goes into the trace, so a change of its wording alone makes
  // the check fail.
  void outcome(const mexlayer::GatewayOutcome& o) {
    line(o.raised ? "raised \"" + o.message + "\"" : "returned");
  }

  // The outcome is recorded first because a call may leave no reply, and then there is nothing to
  // measure. Elements are numbered in the column order of MATLAB arrays: in a 2x3 reply, reply[2]
  // is the first row of the second column.
  void reply(const testing_support::SizeQueryResult& r) {
    outcome(r.outcome);
    if (!r.reply) {
      line("no reply");
      return;
    }
    const std::size_t rows = mxGetM(r.reply.get());
    const std::size_t columns = mxGetN(r.reply.get());
    line("reply " + std::to_string(rows) + "x" + std::to_string(columns));
    // The reply is read as real doubles without a test of its class, so a gateway that answers
    // with another type needs this reader changed first.
    const double* values = mxGetPr(r.reply.get());
    for (std::size_t i = 0; i < rows * columns; ++i)
      value("reply[" + std::to_string(i) + "]", values[i]);
  }

  // -------------------------------------------------------------------------
  // Size queries without a host structure.

  void commandLineQueries() {
    const ArrayPtr zero = mexlayer::scalar(0.0);
    const mxArray* empty = testing_support::emptyArray();

    call_ = "size query nlhs 1";
    reply(testing_support::commandLineQuery(gateway_, 1));
    call_ = "size query nlhs 0";
    reply(testing_support::commandLineQuery(gateway_, 0));
    call_ = "size query nlhs 2";
    reply(testing_support::commandLineQuery(gateway_, 2));
    call_ = "size query nrhs 3";
    reply(testing_support::sizeQuery(gateway_, 1, {empty, empty, empty}));
    call_ = "size query nrhs 0";
    reply(testing_support::sizeQuery(gateway_, 1, {}));
    call_ = "size query one parameter";
    reply(testing_support::sizeQuery(gateway_, empty, zero.get(), {zero.get()}));
    call_ = "size query two parameters";
    reply(testing_support::sizeQuery(gateway_, empty, zero.get(),
                                     {zero.get(), empty}));

    struct FlagCase {
      const char* name;
      ArrayPtr flag;
    };
    // Each flag departs from a plain real scalar 0 in one way. 0.5 would become 0 if truncated, -0
    // equals 0 but has another bit pattern, 3e9 is above the largest 32-bit int of 2147483647, and
    // the later entries change complexity, class or shape while mostly keeping the value 0.
    FlagCase flags[] = {
        {"0.5", mexlayer::scalar(0.5)},
        {"1", mexlayer::scalar(1.0)},
        {"-1", mexlayer::scalar(-1.0)},
        {"-0", mexlayer::scalar(-0.0)},
        {"NaN", mexlayer::scalar(kNaN)},
        {"Inf", mexlayer::scalar(kInf)},
        {"3e9", mexlayer::scalar(3e9)},
        {"complex 0", testing_support::complexMatrix(1, 1, {0.0})},
        {"char 0", testing_support::charArray("0")},
        {"int8 0", testing_support::int8Matrix(1, 1, {0})},
        {"[0;0]", mexlayer::realMatrix(2, 1, {0.0, 0.0})},
        {"[]", mexlayer::realMatrix(0, 0)},
    };
    for (const FlagCase& c : flags) {
      call_ = std::string("size query flag ") + c.name;
      reply(testing_support::sizeQuery(gateway_, empty, c.flag.get()));
    }

    // Second arguments that carry no structure: the query then builds its
    // own.
    struct SecondCase {
      const char* name;
      ArrayPtr second;
    };
    // Each entry comes close to a column of 1 and the marker but misses in one respect: the first
    // lacks the leading 1, the second lacks the marker, the third has both but lies as a row, and
    // the last holds two characters instead of doubles.
    SecondCase seconds[] = {
        {"[0;marker]", mexlayer::realMatrix(2, 1, {0.0, sizes::kVersion})},
        {"[1;0]", mexlayer::realMatrix(2, 1, {1.0, 0.0})},
        {"[1,marker] row", mexlayer::realMatrix(1, 2, {1.0, sizes::kVersion})},
        {"char", testing_support::charArray("ab")},
    };
    for (const SecondCase& c : seconds) {
      call_ = std::string("size query second argument ") + c.name;
      reply(testing_support::sizeQuery(gateway_, c.second.get(), zero.get()));
    }
  }

  // -------------------------------------------------------------------------
  // Size queries on a host structure.

  void declaration(HostInstance& host, const ServiceLog& log) {
    // Reads what the size query left in the structure, so it has to follow the query on the same
    // host. Service calls come first, in the order of the log, which makes a changed order of
    // calls visible as well as a changed result.
    SimStruct* S = host.get();
    for (const std::string& service : log.calls())
      line("service " + service);
    for (int i = 0; i < sizes::kCount; ++i)
      line("sizes[" + std::to_string(i) + "] = " + word(S->sizes[i]));
    line("modelFlags = " + word(host.info().modelFlags));
    // The null test is needed because building a std::string from a null pointer is undefined.
    line(std::string("errorStatus = ") +
         (S->errorStatus != nullptr ? S->errorStatus : "(none)"));
    const int inputs = sizeEntry(S, sizes::kNumInputPorts);
    // The count comes from the sizes array and the records from a separate pointer, so both are
    // tested. A count of 2 with no record array then records no ports instead of reading through
    // null.
    for (int p = 0; p < inputs && S->inputPorts != nullptr; ++p) {
      const InputPortRecord& r = S->inputPorts[p];
      const std::string name = "input port " + std::to_string(p);
      line(name + " width " + std::to_string(r.width) + " feedthrough " +
           std::to_string(r.directFeedthrough) + " type " +
           std::to_string(r.dataType) + " attributes " + word(r.attributes));
      value(name + " sample time", r.sampleTime);
      value(name + " offset time", r.offsetTime);
    }
    const int outputs = sizeEntry(S, sizes::kNumOutputPorts);
    for (int p = 0; p < outputs && S->outputPorts != nullptr; ++p) {
      const OutputPortRecord& r = S->outputPorts[p];
      const std::string name = "output port " + std::to_string(p);
      line(name + " width " + std::to_string(r.width) + " type " +
           std::to_string(r.dataType) + " attributes " + word(r.attributes));
      value(name + " sample time", r.sampleTime);
      value(name + " offset time", r.offsetTime);
    }
    if (S->dWork != nullptr)
      for (int d = 0; d < host.dworkCount(); ++d) {
        const DWorkRecord& r = S->dWork[d];
        line("dwork " + std::to_string(d) + " name " +
             (r.name != nullptr ? r.name : "(null)") + " width " +
             std::to_string(r.width) + " type " + std::to_string(r.dataType));
      }
    std::string slots;
    // The slot structure is walked as an array of pointers, which holds only while its members are
    // all pointer-sized with no padding between them. One digit per slot is recorded instead of
    // the address, since addresses can change from run to run.
    const auto* entries = reinterpret_cast<void* const*>(&S->methods);
    for (std::size_t i = 0; i < sizeof(MethodSlots) / sizeof(void*); ++i)
      slots += entries[i] != nullptr ? '1' : '0';
    line("method slots " + slots);
  }

  // The size query on a fresh host instance named `modelName`, after
  // `prepare` has set up the instance and its service log.
  template <typename Prepare>
  void hostQuery(const std::string& name, const std::string& modelName,
                 Prepare prepare) {
    // The log is attached before prepare runs, because prepare may tell it which services to
    // refuse. The model flags are preset after prepare, so a flag value set there would be lost. A
    // new host for each case keeps cleared services and refusals out of the next one.
    HostInstance host(modelName);
    ServiceLog log(host);
    prepare(host, log);
    call_ = "host size query " + name;
    host.info().modelFlags = kPresetModelFlags;
    reply(testing_support::hostQuery(gateway_, host.get()));
    declaration(host, log);
  }

  void hostQueries() {
    const auto asItIs = [](HostInstance&, ServiceLog&) {};
    hostQuery("wrong name", "not_this_block", asItIs);
    hostQuery("long wrong name", std::string(300, 'n'), asItIs);
    hostQuery("clean", name_, asItIs);
    hostQuery("sizes-only mode with generic service", name_,
              [](HostInstance& host, ServiceLog&) {
                host.info().simMode = kSimModeSizesOnly;
                host.get()->genericServiceSwitch = 1;
              });
    hostQuery("port dimensions refused", name_,
              [](HostInstance&, ServiceLog& log) {
                log.refuse({Service::InputPortDims, Service::OutputPortDims});
              });
    hostQuery("dwork count refused", name_, [](HostInstance&, ServiceLog& log) {
      log.refuse({Service::DWorkCount});
    });
    // This case and the next two take a service away by nulling its pointer, whereas the refusals
    // above leave it in place and make it say no.
    hostQuery("no dwork service", name_, [](HostInstance& host, ServiceLog&) {
      host.get()->dWorkCountService = nullptr;
    });
    hostQuery("no output port service", name_,
              [](HostInstance& host, ServiceLog&) {
                host.get()->outputPortCountService = nullptr;
              });
    hostQuery("no input port service", name_,
              [](HostInstance& host, ServiceLog&) {
                host.get()->inputPortCountService = nullptr;
              });
    // The status is set before the query and hostQuery() does not clear it, so the errorStatus
    // line shows whether the earlier text is still there afterwards.
    hostQuery("earlier error", name_, [](HostInstance& host, ServiceLog&) {
      host.get()->errorStatus = "earlier error";
    });
    hostQuery("one parameter given", name_,
              [](HostInstance& host, ServiceLog&) {
                host.get()->givenParamCount = 1;
              });
  }

  // -------------------------------------------------------------------------
  // Host calls.

  void hostCall(SimStruct* S, double flag) {
    // Error, flags and reset request are put back before the gateway is entered, so what is found
    // afterwards comes from this call and not from an earlier one. recordSignals() depends on this
    // when it reads the reset request.
    S->errorStatus = nullptr;
    S->mdlInfo->modelFlags = kPresetModelFlags;
    S->mdlInfo->solverNeedsReset = 0;
    outcome(testing_support::hostCall(gateway_, S, flag));
    if (S->errorStatus != nullptr) {
      line(std::string("error \"") + S->errorStatus + "\"");
      // The flags are recorded just for calls that report an error; without one this line is
      // absent from the trace.
      line("modelFlags = " + word(S->mdlInfo->modelFlags));
    }
  }

  // The query has to come first, since allocateDeclared() provides the memory for what the block
  // has declared by then. The answer is not recorded here because the "clean" case of
  // hostQueries() already holds it.
  void declare(HostInstance& host) {
    host.info().modelFlags = kPresetModelFlags;
    testing_support::hostQuery(gateway_, host.get());
    host.allocateDeclared();
  }

  // Starts and terminates a block under a fixed-step solver without running a point. The solver
  // kind is set before the first of the recorded calls so that they all see it. For userData just
  // set or null is recorded, as the pointer itself would differ between runs.
  void fixedStepStart() {
    HostInstance host(name_);
    declare(host);
    host.setVariableStepSolver(false);
    SimStruct* S = host.get();
    call_ = "fixed step 101";
    hostCall(S, hostcall::kInitializeSampleTimes);
    call_ = "fixed step 117";
    hostCall(S, hostcall::kStart);
    line(std::string("userData ") + (S->userData != nullptr ? "set" : "null"));
    call_ = "fixed step 107";
    hostCall(S, hostcall::kTerminate);
    line(std::string("userData ") + (S->userData != nullptr ? "set" : "null"));
  }

  // `before` must be a copy taken ahead of the call. The bytes are compared instead of the values:
  // a NaN state that was left alone then counts as unchanged, although NaN != NaN, and a change
  // from 0.0 to -0.0 is reported, although the two compare equal.
  void recordSignals(HostInstance& host, const std::vector<double>& before) {
    SimStruct* S = host.get();
    const int states = sizeEntry(S, sizes::kNumContStates);
    for (int i = 0; i < states; ++i)
      if (std::memcmp(&before[static_cast<std::size_t>(i)], &host.states()[i],
                      sizeof(double)) != 0)
        value("x[" + std::to_string(i) + "] changed to", host.states()[i]);
    if (S->mdlInfo->solverNeedsReset != 0) line("reset requested");
  }

  // Returns a copy, so later calls that write the host's states do not alter it. It is empty for a
  // block without continuous states.
  std::vector<double> states(HostInstance& host) {
    const int n = sizeEntry(host.get(), sizes::kNumContStates);
    return std::vector<double>(host.states(), host.states() + n);
  }

  // Each work vector as its elements, comma-separated, in its declared
  // type: doubles in hex, every other type as the 32-bit integers the host
  // knows.
  void dwork(HostInstance& host) {
    std::string text = "dwork";
    for (int d = 0; d < host.dworkCount(); ++d) {
      const DWorkRecord& record = host.dworkRecords()[static_cast<std::size_t>(d)];
      // A blank starts each vector and commas part its elements: vectors {3,4} and {7} of an
      // integer type give "dwork 3,4 7". A vector of width 0 adds nothing, and a block without
      // work vectors records the bare word "dwork".
      for (int k = 0; k < record.width; ++k)
        text += (k == 0 ? " " : ",") +
                (record.dataType == kDataTypeDouble
                     ? hex(host.dworkElement<double>(d, k))
                     : std::to_string(host.dworkElement<std::int32_t>(d, k)));
    }
    line(text);
  }

  // States are computed from those after initialization, not from the current ones, so the result
  // does not depend on what earlier points did to them.
  void setStates(HostInstance& host, const std::vector<double>& initial,
                 const trace_script::StateSetting& setting) {
    const int n = sizeEntry(host.get(), sizes::kNumContStates);
    for (int i = 0; i < n; ++i) {
      // The weight spreads one offset over the states so that neighbours get different values:
      // state 0 has 1.0, state 3 has 1.375, state 7 has 1.875, and state 8 starts again at 1.0.
      // With an initial value of 2, scale 1 and offset 0.5, state 3 becomes 2.6875. The weights
      // are exact in binary.
      const double weight = 1.0 + 0.125 * static_cast<double>(i % 8);
      host.states()[i] = initial[static_cast<std::size_t>(i)] * setting.scale +
                         setting.offset * weight;
    }
    // Single settings come last because they replace the computed value. The index is used
    // unchecked here; the table reader has already compared it with the state count.
    for (const auto& [state, v] : setting.single) host.states()[state] = v;
  }

  void setStep(HostInstance& host, const trace_script::Step& step) {
    host.setStep(step.major, step.hit);
    // A negative index means that no single sample time was picked, and the hits stay as setStep()
    // left them.
    if (step.onlySampleTime < 0) return;
    // All hits are cleared before one is set, and this must follow setStep() so that the selection
    // has the last word.
    for (int& hit : host.sampleHits()) hit = 0;
    host.sampleHits()[static_cast<std::size_t>(step.onlySampleTime)] = 1;
  }

  static std::string stepText(const trace_script::Step& step) {
    std::string text = step.major ? "major" : "minor";
    // When one sample time is picked the text leaves out step.hit, because setStep() then
    // overrides the hits: a major step with index 1 reads "major hit of sample time 1 only".
    if (step.onlySampleTime >= 0)
      return text + " hit of sample time " +
             std::to_string(step.onlySampleTime) + " only";
    return text + (step.hit ? " hit" : " no hit");
  }

  // One point: the states, every input element and the step are set, then
  // outputs, update, derivatives and zero crossings are called in turn.
  void point(HostInstance& host, const std::vector<double>& initial,
             int index, const trace_script::Point& p) {
    SimStruct* S = host.get();
    const int n = sizeEntry(S, sizes::kNumContStates);
    const std::string prefix =
        "point " + std::to_string(index) + " (" + p.label + ")";
    call_ = prefix;
    // With keep, the states stay as the calls of the previous point left them, so such a point
    // depends on its place in the list.
    if (!p.states.keep) setStates(host, initial, p.states);
    for (double& u : host.inputValues()) u = p.input;
    setStep(host, p.step);
    // The starting states are recorded before any call, so a difference in the later lines can be
    // told from a difference in what the block was given.
    for (int i = 0; i < n; ++i)
      value("x[" + std::to_string(i) + "]", host.states()[i]);
    if (!host.inputValues().empty()) value("u", p.input);
    line(stepText(p.step));

    struct Step {
      int flag;
      const char* name;
    };
    const Step steps[] = {{hostcall::kOutputs, "outputs"},
                          {hostcall::kUpdate, "update"},
                          {hostcall::kDerivatives, "derivatives"},
                          {hostcall::kZeroCrossings, "zero crossings"}};
    // The four calls share one set of states, so a state changed by update is what derivatives and
    // zero crossings then see. Changing the order would change the recorded values. The same four
    // are made for minor steps too.
    for (const Step& step : steps) {
      call_ = prefix + " " + step.name;
      // Taken anew for each call, so that a changed state is recorded under the call that changed
      // it.
      const std::vector<double> before = states(host);
      hostCall(S, step.flag);
      recordSignals(host, before);
      if (step.flag == hostcall::kOutputs)
        for (int port = 0; port < sizeEntry(S, sizes::kNumOutputPorts); ++port)
          for (int k = 0; k < S->outputPorts[port].width; ++k)
            value("y" + std::to_string(port) + "[" + std::to_string(k) + "]",
                  host.output(port)[k]);
      if (step.flag == hostcall::kDerivatives) {
        // One digit for each state, 1 for a disabled one, so three states of which the second is
        // disabled give "010".
        std::string disabled;
        for (int i = 0; i < n; ++i) {
          value("dx[" + std::to_string(i) + "]", host.derivatives()[i]);
          disabled += host.disabled()[i] != 0 ? '1' : '0';
        }
        line("disabled " + disabled);
      }
      if (step.flag == hostcall::kZeroCrossings)
        for (int i = 0; i < sizeEntry(S, sizes::kNumNonsampledZCs); ++i)
          value("zc[" + std::to_string(i) + "]", host.zeroCrossings()[i]);
      // Work vectors are recorded after each of the four calls, which shows the call that wrote
      // them and not just the result at the end of the point.
      dwork(host);
    }
  }

  // Runs on a started block after its last point and before terminate. The pointers taken out of
  // the structure on the way are put back before the next group, so that later calls, terminate
  // among them, find them again.
  void unexpectedCalls(HostInstance& host) {
    SimStruct* S = host.get();
    // The last three are no ordinary flags: one is negative, NaN corresponds to no integer, and
    // 1e12 does not fit a 32-bit int. Labels carry the flag in hex form, which keeps them
    // distinct.
    const double flags[] = {0,   99,  100, 103, 109, 110, 111, 112,
                            113, 114, 115, 116, 118, 119, 120, 121,
                            122, 123, 124, 126, 127, 128, 131, 132,
                            133, 134, 141, 142, 143, -5,  kNaN, 1e12};
    for (double flag : flags) {
      call_ = "host call flag " + hex(flag);
      hostCall(S, flag);
    }
    // The port-dimension bit turns the width slots over to dimension calls.
    S->sizes[sizes::kFlags] |= sizes::kFlagPortDimensionCalls;
    for (double flag : {115.0, 116.0, 126.0, 127.0}) {
      call_ = "host call with port dimension calls, flag " + hex(flag);
      hostCall(S, flag);
    }
    S->sizes[sizes::kFlags] &= ~sizes::kFlagPortDimensionCalls;
    // Without the extra slots.
    ExtraMethodSlots* extras = S->extraMethods;
    S->extraMethods = nullptr;
    for (double flag : {128.0, 131.0, 142.0}) {
      call_ = "host call without extra slots, flag " + hex(flag);
      hostCall(S, flag);
    }
    // The structure was only detached, not released, so the saved pointer is still good to put
    // back.
    S->extraMethods = extras;
    // Slots the host cleared after the size query.
    struct Cleared {
      int flag;
      StructureMethod* slot;
    };
    // The table holds the addresses of the slots, so one loop can save, clear and restore each of
    // them through the same pointer.
    const Cleared cleared[] = {
        {hostcall::kInitializeConditions, &S->methods.mdlInitializeConditions},
        {hostcall::kDerivatives, &S->methods.mdlDerivatives},
        {hostcall::kStart, &S->methods.mdlStart},
    };
    for (const Cleared& c : cleared) {
      const StructureMethod kept = *c.slot;
      *c.slot = nullptr;
      call_ = "host call with cleared slot, flag " + std::to_string(c.flag);
      hostCall(S, c.flag);
      *c.slot = kept;
    }
    // Handled apart from the table above because this slot has a different function type,
    // TaskMethod instead of StructureMethod.
    const TaskMethod keptUpdate = S->methods.mdlUpdate;
    S->methods.mdlUpdate = nullptr;
    call_ = "host call with cleared slot, flag 105";
    hostCall(S, hostcall::kUpdate);
    S->methods.mdlUpdate = keptUpdate;

    // Calls whose flag argument is no usable double.
    call_ = "host call without flag";
    // The member hostCall() takes a double and so cannot pass these arguments. The support
    // function is called directly, and the error status has to be cleared by hand before each
    // call.
    S->errorStatus = nullptr;
    outcome(testing_support::hostCall(gateway_, S, nullptr, 3));
    line(std::string("error ") + (S->errorStatus ? S->errorStatus : "(none)"));
    const ArrayPtr text = testing_support::charArray("e");
    call_ = "host call with char flag";
    S->errorStatus = nullptr;
    outcome(testing_support::hostCall(gateway_, S, text.get()));
    line(std::string("error ") + (S->errorStatus ? S->errorStatus : "(none)"));
    call_ = "host call with empty flag";
    S->errorStatus = nullptr;
    outcome(testing_support::hostCall(gateway_, S,
                                      testing_support::emptyArray()));
    line(std::string("error ") + (S->errorStatus ? S->errorStatus : "(none)"));
  }

  // Takes one block through its whole life on one host: declare, sample times, start, initial
  // conditions, points, unexpected calls, terminate. The steps build on each other, for instance
  // the points need the states that flag 102 leaves.
  void simulation() {
    HostInstance host(name_);
    declare(host);
    SimStruct* S = host.get();
    // The points are read before the block starts, so that a table that
    // does not read ends the trace with nothing of the block's to release.
    const int sampleTimes = sizeEntry(S, sizes::kNumSampleTimes);
    const std::vector<trace_script::Point> points =
        table_.empty()
            ? trace_script::declaredScript(sampleTimes)
            : trace_script::readTable(table_, sizeEntry(S, sizes::kNumContStates),
                                      sampleTimes);
    call_ = "101";
    hostCall(S, hostcall::kInitializeSampleTimes);
    // Read after the call with flag 101, so that values the block sets in it are included.
    for (int i = 0; i < sizeEntry(S, sizes::kNumSampleTimes); ++i) {
      value("sample time " + std::to_string(i), S->sampleTimes[i]);
      value("offset time " + std::to_string(i), S->offsetTimes[i]);
    }
    call_ = "117";
    hostCall(S, hostcall::kStart);
    for (int i = sizes::kChecksum0;
         i < sizes::kChecksum0 + sizes::kChecksumCount; ++i)
      line("sizes[" + std::to_string(i) + "] = " + word(S->sizes[i]));
    line(std::string("userData ") + (S->userData != nullptr ? "set" : "null"));
    line(std::string("zcBytes ") + (S->zcBytes != nullptr ? "set" : "null"));
    call_ = "102";
    hostCall(S, hostcall::kInitializeConditions);
    // This copy is the base from which setStates() computes the states of later points, so it has
    // to be taken before the first point runs.
    const std::vector<double> initial = states(host);
    for (std::size_t i = 0; i < initial.size(); ++i)
      value("x[" + std::to_string(i) + "]", initial[i]);

    int index = 0;
    for (const trace_script::Point& p : points) point(host, initial, index++, p);

    unexpectedCalls(host);

    call_ = "107";
    hostCall(S, hostcall::kTerminate);
    line(std::string("userData ") + (S->userData != nullptr ? "set" : "null"));
    // Calls terminate once more on the same structure, to record how the block answers when it has
    // already been terminated.
    call_ = "107 again";
    hostCall(S, hostcall::kTerminate);
  }

  MexGateway gateway_;
  std::string name_;
  std::string table_;
  // Label of the current call, put in front of each recorded line.
  std::string call_;
  std::vector<std::string> lines_;
};

// A file that cannot be opened gives an empty list, the same as an empty file; main() tests
// beforehand that the trace exists.
std::vector<std::string> readLines(const char* path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string text; std::getline(in, text);) lines.push_back(text);
  return lines;
}

// Prints each line that differs (up to a limit) with its number; 0 when the
// traces are equal.
int compare(const std::vector<std::string>& recorded,
            const std::vector<std::string>& now, const char* path) {
  // Limits the printing, not the counting: with 100 differences, 40 are shown and the summary
  // still says 100.
  constexpr int kShown = 40;
  int differences = 0;
  const std::size_t n = std::max(recorded.size(), now.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Past the end of the shorter trace the pointer is null, so surplus lines on either side count
    // as differences. Lines are matched by position alone: one inserted line shifts all that
    // follow, and the first difference shown is then the one to look at.
    const std::string* a = i < recorded.size() ? &recorded[i] : nullptr;
    const std::string* b = i < now.size() ? &now[i] : nullptr;
    if (a != nullptr && b != nullptr && *a == *b) continue;
    if (differences++ < kShown)
      std::fprintf(stderr, "line %zu\n  recorded: %s\n  now:      %s\n", i + 1,
                   a != nullptr ? a->c_str() : "(end of trace)",
                   b != nullptr ? b->c_str() : "(end of trace)");
  }
  if (differences > 0)
    std::fprintf(stderr, "%d of %zu lines differ from %s\n", differences, n,
                 path);
  return differences == 0 ? 0 : 1;
}

}  // namespace

// The exit status is 0 for success, 1 when the traces differ or no trace has been recorded, and 2
// for wrong usage, a library or gateway that cannot be had, a faulty points table or a failed
// write.
int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[2], "--write") != 0 &&
                    std::strcmp(argv[2], "--check") != 0)) {
    std::fprintf(stderr, "usage: block_trace LIBRARY --write|--check TRACE\n");
    return 2;
  }
  const bool writing = std::strcmp(argv[2], "--write") == 0;
  const std::filesystem::path tracePath = argv[3];
  if (!writing && !std::filesystem::exists(tracePath)) {
    std::fprintf(stderr,
                 "no recorded trace %s: record it once with `%s %s --write "
                 "%s` and commit it\n",
                 argv[3], argv[0], argv[1], argv[3]);
    return 1;
  }
  // The table is looked up beside the trace, not beside the library: for traces/gain.trace it is
  // traces/gain.points. If there is none the path becomes empty, which Trace takes as the request
  // for the declared script.
  std::filesystem::path table = tracePath;
  table.replace_extension(".points");
  if (!std::filesystem::exists(table)) table.clear();
  void* handle = testing_support::openLibrary(argv[1]);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s\n", testing_support::libraryError().c_str());
    return 2;
  }
  auto gateway = reinterpret_cast<MexGateway>(
      testing_support::librarySymbol(handle, "mexFunction"));
  // Some platforms put an underscore in front of C symbol names, so that spelling is tried second.
  if (gateway == nullptr)
    gateway = reinterpret_cast<MexGateway>(
        testing_support::librarySymbol(handle, "_mexFunction"));
  if (gateway == nullptr) {
    std::fprintf(stderr, "%s has no gateway\n", argv[1]);
    return 2;
  }
  std::string name = argv[1];
  // Without a slash, find_last_of gives npos, and adding 1 wraps it to 0, which keeps the whole
  // text.
  name = name.substr(name.find_last_of('/') + 1);
  // Cuts at the first dot, so "gain.mexw32" gives "gain" and "a.b.so" gives "a". The size query is
  // given this name, and a name the block does not expect is a separate case of the trace.
  name = name.substr(0, name.find('.'));
  Trace trace(gateway, name, table.string());
  try {
    trace.run();
  } catch (const trace_script::ScriptError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }
  if (writing) {
    // The file is opened only after the run has finished, so a faulty points table leaves an
    // earlier trace as it was.
    std::ofstream out(argv[3]);
    for (const std::string& text : trace.lines()) out << text << '\n';
    return out ? 0 : 2;
  }
  return compare(readLines(argv[3]), trace.lines(), argv[3]);
}
