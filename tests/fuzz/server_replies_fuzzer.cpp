// rigsim's side of the block-server protocol, against a server that
// spoils its replies.  A fake server on a thread of this process answers
// with the lumped block loaded here, as rigblock.exe would, after the
// edits the input asks for: bytes and words of any reply overwritten,
// bodies cut or lengthened, kinds changed, or a header claiming a length
// it does not send (after which the server hangs up).  rigsim then opens
// the block and makes the calls of a start and of some steps with any
// time, input and states.  A refused reply is an answer (LibraryError,
// RunError); every other exception, fault, leak, oversized allocation or
// wait is a finding.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "host/base/errors.h"
#include "host/block/block.h"
#include "host/block/block_protocol.h"
#include "host/block/library.h"
#include "host/block/remote_block.h"

namespace {

using blockprotocol::Header;
using blockprotocol::Reply;

enum class EditKind : std::uint8_t {
  Byte,        // a byte of the body set to the value
  Word,        // a 32-bit word of the body (a count, a width, a flag)
  Cut,         // the body cut to the offset
  Lengthen,    // value % 16 bytes added to the body
  Kind,        // the header's kind
  ClaimLength  // the header's length, whatever the body; then hang up
};

struct Edit {
  std::size_t reply;  // 0 the declaration, then the replies in turn
  EditKind kind;
  std::uint32_t offset;
  std::uint32_t value;
};

struct Message {
  Header header;
  std::vector<unsigned char> body;
  bool hangUp = false;
};

void apply(const Edit& edit, Message& m) {
  const std::size_t size = m.body.size();
  switch (edit.kind) {
    case EditKind::Byte:
      if (size > 0) m.body[edit.offset % size] = static_cast<unsigned char>(edit.value);
      break;
    case EditKind::Word:
      if (size >= 4)
        std::memcpy(m.body.data() + (edit.offset % (size / 4)) * 4, &edit.value, 4);
      break;
    case EditKind::Cut:
      m.body.resize(edit.offset % (size + 1));
      break;
    case EditKind::Lengthen:
      m.body.insert(m.body.end(), edit.value % 16, 0xA5);
      break;
    case EditKind::Kind:
      m.header.kind = edit.value;
      break;
    case EditKind::ClaimLength:
      m.header.length = edit.value;
      m.hangUp = true;
      return;
  }
  m.header.length = static_cast<std::uint32_t>(m.body.size());
}

bool writeAll(int fd, const void* buffer, std::size_t size) {
  const auto* at = static_cast<const char*>(buffer);
  while (size > 0) {
    const ssize_t put = write(fd, at, size);
    if (put <= 0) return false;
    at += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

bool readAll(int fd, void* buffer, std::size_t size) {
  auto* at = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t got = read(fd, at, size);
    if (got <= 0) return false;
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

const rigsim::BlockLibrary& lumpedBlock() {
  static const rigsim::BlockLibrary library(BLOCK_A_LIBRARY);
  return library;
}

// The fake server: answers on `requests` and `replies` until rigsim hangs
// up or an edit makes it hang up, then closes its ends.
class FakeServer {
 public:
  FakeServer(int requests, int replies, std::vector<Edit> edits)
      : requests_(requests), replies_(replies), edits_(std::move(edits)) {}

  // Hangs up when it stops answering, as a server process ends.
  void serve() {
    answerAll();
    close(requests_);
    close(replies_);
  }

 private:
  void answerAll() {
    rigsim::LibraryBlock block(lumpedBlock(), true);
    blockprotocol::Writer body;
    blockprotocol::writeDeclaration(body, blockprotocol::declarationOf(block));
    if (!send(Reply::Declaration, body)) return;
    Header header{};
    std::vector<unsigned char> request;
    while (readAll(requests_, &header, sizeof header)) {
      request.resize(header.length);
      if (!readAll(requests_, request.data(), request.size())) return;
      const blockprotocol::Traffic* traffic =
          blockprotocol::trafficOf(header.kind);
      if (traffic == nullptr) std::abort();  // rigsim sent what it may not
      blockprotocol::Reader in(request.data(), request.size());
      if (!send(blockprotocol::answer(block, *traffic, in, body), body)) return;
    }
  }

  bool send(Reply kind, const blockprotocol::Writer& body) {
    Message m{{static_cast<std::uint32_t>(kind),
               static_cast<std::uint32_t>(body.bytes().size())},
              body.bytes()};
    for (const Edit& edit : edits_)
      if (edit.reply == sent_ && !m.hangUp) apply(edit, m);
    ++sent_;
    const std::size_t length = m.hangUp ? m.body.size() : m.header.length;
    return writeAll(replies_, &m.header, sizeof m.header) &&
           writeAll(replies_, m.body.data(), length) && !m.hangUp;
  }

  int requests_, replies_;
  std::vector<Edit> edits_;
  std::size_t sent_ = 0;
};

std::vector<Edit> anyEdits(FuzzedDataProvider& data) {
  std::vector<Edit> edits(data.ConsumeIntegralInRange<std::size_t>(0, 6));
  for (Edit& edit : edits) {
    edit.reply = data.ConsumeIntegralInRange<std::size_t>(0, 24);
    edit.kind = static_cast<EditKind>(data.ConsumeIntegralInRange<std::uint8_t>(
        0, static_cast<std::uint8_t>(EditKind::ClaimLength)));
    edit.offset = data.ConsumeIntegral<std::uint32_t>();
    edit.value = data.ConsumeIntegral<std::uint32_t>();
  }
  return edits;
}

// The calls of a start and of some steps, as the solver makes them.
void drive(rigsim::Block& block, FuzzedDataProvider& data) {
  block.initializeSampleTimes();
  block.start();
  block.initializeConditions();
  for (int step = 0; step < 20 && data.remaining_bytes() > 0; ++step) {
    block.setTime(data.ConsumeFloatingPoint<double>());
    block.setInput(data.ConsumeFloatingPoint<double>());
    if (block.stateCount() > 0 && data.ConsumeBool())
      block.states()[data.ConsumeIntegralInRange(0, block.stateCount() - 1)] =
          data.ConsumeFloatingPoint<double>();
    switch (data.ConsumeIntegralInRange(0, 4)) {
      case 0: block.outputs(data.ConsumeBool()); break;
      case 1: block.update(); break;
      case 2: block.derivatives(); break;
      case 3: block.zeroCrossings(); break;
      default: block.takeResetRequest();
    }
  }
  block.terminate();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A reply that never comes is a finding of libFuzzer's own timeout.
  setenv("RIGSIM_FIRST_REPLY_TIMEOUT", "60", 1);
  setenv("RIGSIM_REPLY_TIMEOUT", "60", 1);
  signal(SIGPIPE, SIG_IGN);
  lumpedBlock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes,
                                      std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  int requests[2], replies[2];
  if (pipe2(requests, O_CLOEXEC) != 0) std::abort();
  if (pipe2(replies, O_CLOEXEC) != 0) std::abort();
  FakeServer server(requests[0], replies[1], anyEdits(data));
  std::thread serving([&server] { server.serve(); });
  try {
    rigsim::RemoteBlock block("Tarnwick_Rigs_sf.mexw32",
                              rigsim::ServerPipes{requests[1], replies[0]});
    drive(block, data);
  } catch (const rigsim::LibraryError&) {
  } catch (const rigsim::RunError&) {
  }
  serving.join();
  return 0;
}
