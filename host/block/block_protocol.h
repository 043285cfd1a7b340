// The messages between rigsim and a block server, the program that loads a
// block library rigsim cannot load itself (a 32-bit Windows library, under
// Wine) and drives it with the host protocol on rigsim's behalf.  One
// header for both sides: rigsim's RemoteBlock and the server rigblock.exe
// are built from it by their own compilers.
//
// The server owns the host structure; rigsim owns the solver.  Each host
// call is one request and one reply.  A request carries the time, the
// input, the step kind and, for the calls that read them, the states; a
// reply carries what the call may have changed, as the traffic table
// says, and whether the block asked for a solver reset.  Both sides run on
// little-endian x86, so numbers travel as their bytes.
//
// Every message is a header of two 32-bit words, its kind and the length
// of its body in bytes, followed by the body.  Lengths and counts are
// bounded (namespace limit); a Done reply's length follows from the
// declaration and the request.  The server starts with a
// Declaration (the size query's outcome) or a LibraryError, then answers
// each request with Done, RunError or LibraryError until its input ends.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/base/errors.h"
#include "host/block/block.h"

namespace blockprotocol {

enum class Request : std::uint32_t {
  InitializeSampleTimes = 1,
  Start,
  InitializeConditions,
  Outputs,
  Update,
  Derivatives,
  ZeroCrossings,
  Terminate,
};

enum class Reply : std::uint32_t {
  Declaration = 1,
  Done,
  LibraryError,  // body: the message
  RunError,      // body: the message
};

// The sections a Done reply carries, in this order.
namespace section {
constexpr std::uint32_t kSampleTimes = 1u << 0;
constexpr std::uint32_t kStates = 1u << 1;
constexpr std::uint32_t kDerivatives = 1u << 2;  // and the disabled flags
constexpr std::uint32_t kZeroCrossings = 1u << 3;
constexpr std::uint32_t kOutputs = 1u << 4;
constexpr std::uint32_t kDWork = 1u << 5;
}  // namespace section

// What travels with each request: whether the states go to the server, and
// which sections come back.  The states come back from every call that may
// change them (the block's clamp in a major step, its initial conditions).
struct Traffic {
  Request request;
  const char* method;
  bool sendsStates;
  std::uint32_t replySections;
};

constexpr Traffic kTraffic[] = {
    {Request::InitializeSampleTimes, "mdlInitializeSampleTimes", false,
     section::kSampleTimes},
    {Request::Start, "mdlStart", false, section::kDWork},
    {Request::InitializeConditions, "mdlInitializeConditions", false,
     section::kStates | section::kDWork},
    {Request::Outputs, "mdlOutputs", true,
     section::kStates | section::kOutputs | section::kDWork},
    {Request::Update, "mdlUpdate", true, section::kStates | section::kDWork},
    {Request::Derivatives, "mdlDerivatives", true, section::kDerivatives},
    {Request::ZeroCrossings, "mdlZeroCrossings", true, section::kZeroCrossings},
    {Request::Terminate, "mdlTerminate", false, 0},
};

// The traffic of `request`, or null for a kind no table row names.
inline const Traffic* trafficOf(std::uint32_t request) {
  for (const Traffic& row : kTraffic)
    if (static_cast<std::uint32_t>(row.request) == request) return &row;
  return nullptr;
}

struct Header {
  std::uint32_t kind;
  std::uint32_t length;
};

// A message that ends before what it must hold, or holds what no message
// may.
struct ProtocolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Builds a message body.
class Writer {
 public:
  template <typename T>
  void put(T value) {
    putArray(&value, 1);
  }
  template <typename T>
  void putArray(const T* values, std::size_t count) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(values);
    bytes_.insert(bytes_.end(), bytes, bytes + count * sizeof(T));
  }
  void putString(const std::string& text) {
    put(static_cast<std::uint32_t>(text.size()));
    putArray(text.data(), text.size());
  }
  const std::vector<unsigned char>& bytes() const { return bytes_; }
  void clear() { bytes_.clear(); }

 private:
  std::vector<unsigned char> bytes_;
};

// Reads a message body in the order it was written.
class Reader {
 public:
  Reader(const unsigned char* bytes, std::size_t size)
      : at_(bytes), end_(bytes + size) {}
  template <typename T>
  T get() {
    T value;
    getArray(&value, 1);
    return value;
  }
  template <typename T>
  void getArray(T* values, std::size_t count) {
    const std::size_t size = count * sizeof(T);
    if (static_cast<std::size_t>(end_ - at_) < size)
      throw ProtocolError("a message ended early");
    std::memcpy(values, at_, size);
    at_ += size;
  }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - at_); }
  std::string getString() {
    const auto size = get<std::uint32_t>();
    if (static_cast<std::size_t>(end_ - at_) < size)
      throw ProtocolError("a message ended early");
    std::string text(reinterpret_cast<const char*>(at_), size);
    at_ += size;
    return text;
  }

 private:
  const unsigned char* at_;
  const unsigned char* end_;
};

// The largest messages either side accepts.  Every count and width is
// checked against these before anything is allocated for it, so that a
// reply that makes no sense is refused instead of sized.
namespace limit {
// States, zero-crossing signals and the elements of all ports and DWork
// vectors together.
constexpr std::uint32_t kSignalElements = 1u << 20;
constexpr std::uint32_t kPorts = 1024;
constexpr std::uint32_t kDWorkVectors = 1024;
constexpr std::uint32_t kSampleTimes = 1024;
constexpr std::uint32_t kNameLength = 256;
// The text of a RunError or LibraryError.
constexpr std::uint32_t kMessageLength = 1u << 16;
// A declaration with every list at its limit.
constexpr std::uint32_t kDeclarationLength =
    sizes::kCount * 8 + 6 * 4 + kPorts * 12 +
    kDWorkVectors * (4 + kNameLength + 8);
}  // namespace limit

struct InputPort {
  std::int32_t width;
  std::uint32_t directFeedthrough;
};

struct DWorkDeclaration {
  std::string name;
  std::int32_t width;
  std::int32_t dataType;
};

// The size query's outcome as it travels.
struct Declaration {
  std::vector<double> sizes;
  std::int32_t states = 0;
  std::int32_t zeroCrossings = 0;
  std::uint32_t options = 0;
  std::vector<InputPort> inputs;
  std::vector<std::int32_t> outputs;
  std::vector<DWorkDeclaration> dwork;
};

// The declaration as the server's block holds it after the size query.
inline Declaration declarationOf(const rigsim::Block& block) {
  Declaration d;
  d.sizes = block.sizesReply();
  d.states = block.stateCount();
  d.zeroCrossings = block.zeroCrossingCount();
  d.options = block.options();
  for (std::size_t p = 0; p < block.inputWidths().size(); ++p)
    d.inputs.push_back({block.inputWidths()[p],
                        block.directFeedthrough(static_cast<int>(p))});
  for (int width : block.outputWidths()) d.outputs.push_back(width);
  for (const rigsim::DWorkVector& vector : block.dworkVectors())
    d.dwork.push_back({vector.name, vector.width, vector.dataType});
  return d;
}

inline void writeDeclaration(Writer& out, const Declaration& d) {
  out.putArray(d.sizes.data(), d.sizes.size());
  out.put(d.states);
  out.put(d.zeroCrossings);
  out.put(d.options);
  out.put(static_cast<std::uint32_t>(d.inputs.size()));
  for (const InputPort& port : d.inputs) {
    out.put(port.width);
    out.put(port.directFeedthrough);
  }
  out.put(static_cast<std::uint32_t>(d.outputs.size()));
  for (std::int32_t width : d.outputs) out.put(width);
  out.put(static_cast<std::uint32_t>(d.dwork.size()));
  for (const DWorkDeclaration& vector : d.dwork) {
    out.putString(vector.name);
    out.put(vector.width);
    out.put(vector.dataType);
  }
}

// The length of a Done reply's body that carries `sections` for a block
// with this declaration and `sampleTimes` sample times: the reset flag and
// the sections, nothing else.
inline std::size_t doneLength(const Declaration& d, std::uint32_t sections,
                              std::size_t sampleTimes) {
  const auto states = static_cast<std::size_t>(d.states);
  std::size_t length = sizeof(std::uint32_t);
  if (sections & section::kSampleTimes)
    length += sizeof(std::uint32_t) +
              sampleTimes * (2 * sizeof(double) + sizeof(std::uint32_t));
  if (sections & section::kStates) length += states * sizeof(double);
  if (sections & section::kDerivatives)
    length += states * (sizeof(double) + sizeof(std::uint8_t));
  if (sections & section::kZeroCrossings)
    length += static_cast<std::size_t>(d.zeroCrossings) * sizeof(double);
  if (sections & section::kOutputs)
    for (std::int32_t width : d.outputs)
      length += static_cast<std::size_t>(width) * sizeof(double);
  if (sections & section::kDWork)
    for (const DWorkDeclaration& vector : d.dwork)
      length += static_cast<std::size_t>(vector.width) * sizeof(double);
  return length;
}

// The sections of a Done reply, from the server's block.
inline void writeSections(Writer& out, rigsim::Block& block,
                          std::uint32_t sections) {
  const auto states = static_cast<std::size_t>(block.stateCount());
  if (sections & section::kSampleTimes) {
    out.put<std::uint32_t>(
        static_cast<std::uint32_t>(block.sampleTimes().size()));
    for (const rigsim::SampleTime& st : block.sampleTimes()) {
      out.put(st.period);
      out.put(st.offset);
      out.put(static_cast<std::uint32_t>(st.kind));
    }
  }
  if (sections & section::kStates) out.putArray(block.states(), states);
  if (sections & section::kDerivatives) {
    out.putArray(block.derivativeValues(), states);
    for (std::size_t i = 0; i < states; ++i)
      out.put<std::uint8_t>(block.stateDisabled(static_cast<int>(i)));
  }
  if (sections & section::kZeroCrossings)
    out.putArray(block.zeroCrossingSignals(),
                 static_cast<std::size_t>(block.zeroCrossingCount()));
  if (sections & section::kOutputs) {
    std::vector<double> row(static_cast<std::size_t>(block.outputElementCount()));
    block.copyOutputs(row.data());
    out.putArray(row.data(), row.size());
  }
  if (sections & section::kDWork)
    for (const std::vector<double>& cells : block.dworkValues())
      out.putArray(cells.data(), cells.size());
}

// The body of a RunError or LibraryError, the text cut to what the other
// side accepts.
inline void putMessage(Writer& out, const std::string& text) {
  out.clear();
  out.putString(text.substr(0, limit::kMessageLength));
}

// Makes the call a request names, after taking over the time, the input,
// the step kind and the states it carries, and writes the reply's body
// into `out`: Done with its sections, or the block's error.  The server's
// answer to every request; a server in a test process gives the same.
inline Reply answer(rigsim::Block& block, const Traffic& traffic,
                    Reader& in, Writer& out) {
  out.clear();
  try {
    const auto time = in.get<double>();
    const auto input = in.get<double>();
    const bool majorStep = in.get<std::uint32_t>() != 0;
    if (traffic.sendsStates)
      in.getArray(block.states(), static_cast<std::size_t>(block.stateCount()));
    block.setTime(time);
    block.setInput(input);
    switch (traffic.request) {
      case Request::InitializeSampleTimes: block.initializeSampleTimes(); break;
      case Request::Start: block.start(); break;
      case Request::InitializeConditions: block.initializeConditions(); break;
      case Request::Outputs: block.outputs(majorStep); break;
      case Request::Update: block.update(); break;
      case Request::Derivatives: block.derivatives(); break;
      case Request::ZeroCrossings: block.zeroCrossings(); break;
      case Request::Terminate: block.terminate(); break;
    }
    out.put<std::uint32_t>(block.takeResetRequest());
    writeSections(out, block, traffic.replySections);
    return Reply::Done;
  } catch (const rigsim::RunError& error) {
    putMessage(out, error.what());
    return Reply::RunError;
  } catch (const rigsim::LibraryError& error) {
    putMessage(out, error.what());
    return Reply::LibraryError;
  }
}

}  // namespace blockprotocol
