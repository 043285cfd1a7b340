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
// of its body in bytes, followed by the body.  The server starts with a
// Declaration (the size query's outcome) or a LibraryError, then answers
// each request with Done, RunError or LibraryError until its input ends.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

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

// The declaration as the server's block holds it after the size query.
inline void writeDeclaration(Writer& out, const rigsim::Block& block) {
  out.putArray(block.sizesReply().data(), block.sizesReply().size());
  out.put<std::int32_t>(block.stateCount());
  out.put<std::int32_t>(block.zeroCrossingCount());
  out.put<std::uint32_t>(block.options());
  out.put<std::uint32_t>(static_cast<std::uint32_t>(block.inputWidths().size()));
  for (std::size_t p = 0; p < block.inputWidths().size(); ++p) {
    out.put<std::int32_t>(block.inputWidths()[p]);
    out.put<std::uint32_t>(block.directFeedthrough(static_cast<int>(p)));
  }
  out.put<std::uint32_t>(static_cast<std::uint32_t>(block.outputWidths().size()));
  for (int width : block.outputWidths()) out.put<std::int32_t>(width);
  out.put<std::uint32_t>(static_cast<std::uint32_t>(block.dworkVectors().size()));
  for (const rigsim::DWorkVector& vector : block.dworkVectors()) {
    out.putString(vector.name);
    out.put<std::int32_t>(vector.width);
    out.put<std::int32_t>(vector.dataType);
  }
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

}  // namespace blockprotocol
