// rigblock: the block server.  Loads one 32-bit Windows block library,
// owns its host structure, and answers rigsim's host calls over its
// standard input and output in the messages of host/block/block_protocol.h.
//
//   rigblock.exe LIBRARY [--fixed-step]
//
// It ends when its input ends.  Nothing but messages may reach its
// standard output; its own trouble goes to standard error.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "host/block/block.h"
#include "host/block/block_protocol.h"
#include "host/base/errors.h"

namespace {

using blockprotocol::Header;
using blockprotocol::Reply;
using blockprotocol::Request;

// Reads exactly `size` bytes; false at the end of the input.
bool readAll(HANDLE input, void* buffer, std::size_t size) {
  auto* at = static_cast<char*>(buffer);
  while (size > 0) {
    DWORD got = 0;
    if (!ReadFile(input, at, static_cast<DWORD>(size), &got, nullptr) ||
        got == 0)
      return false;
    at += got;
    size -= got;
  }
  return true;
}

bool writeAll(HANDLE output, const void* buffer, std::size_t size) {
  const auto* at = static_cast<const char*>(buffer);
  while (size > 0) {
    DWORD put = 0;
    if (!WriteFile(output, at, static_cast<DWORD>(size), &put, nullptr) ||
        put == 0)
      return false;
    at += put;
    size -= put;
  }
  return true;
}

// A request carries the time, the input, the step kind and the states.
constexpr std::uint32_t kLongestRequest =
    2 * sizeof(double) + sizeof(std::uint32_t) +
    blockprotocol::limit::kSignalElements * sizeof(double);

class Server {
 public:
  Server()
      : input_(GetStdHandle(STD_INPUT_HANDLE)),
        output_(GetStdHandle(STD_OUTPUT_HANDLE)) {}

  bool send(Reply kind, const blockprotocol::Writer& body) {
    const Header header{static_cast<std::uint32_t>(kind),
                        static_cast<std::uint32_t>(body.bytes().size())};
    return writeAll(output_, &header, sizeof header) &&
           writeAll(output_, body.bytes().data(), body.bytes().size());
  }

  bool sendMessage(Reply kind, const std::string& message) {
    blockprotocol::Writer body;
    blockprotocol::putMessage(body, message);
    return send(kind, body);
  }

  // The next request, or false at the end of the input.
  bool receive(Header* header, std::vector<unsigned char>* body) {
    if (!readAll(input_, header, sizeof *header)) return false;
    if (header->length > kLongestRequest) return false;
    body->resize(header->length);
    return readAll(input_, body->data(), body->size());
  }

 private:
  HANDLE input_;
  HANDLE output_;
};

int serve(const std::string& library, bool variableStepSolver) {
  Server server;
  std::unique_ptr<rigsim::Block> block;
  try {
    block = std::make_unique<rigsim::LibraryBlock>(
        std::make_unique<rigsim::BlockLibrary>(library), variableStepSolver);
  } catch (const rigsim::LibraryError& error) {
    server.sendMessage(Reply::LibraryError, error.what());
    return 3;
  }
  blockprotocol::Writer body;
  blockprotocol::writeDeclaration(body, blockprotocol::declarationOf(*block));
  if (!server.send(Reply::Declaration, body)) return 1;

  Header header{};
  std::vector<unsigned char> request;
  while (server.receive(&header, &request)) {
    const blockprotocol::Traffic* traffic =
        blockprotocol::trafficOf(header.kind);
    if (traffic == nullptr) {
      std::fprintf(stderr, "rigblock: unknown request %u\n", header.kind);
      return 2;
    }
    blockprotocol::Reader in(request.data(), request.size());
    const Reply kind = blockprotocol::answer(*block, *traffic, in, body);
    if (!server.send(kind, body)) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  const bool fixedStep = argc == 3 && std::strcmp(argv[2], "--fixed-step") == 0;
  if (argc != 2 && !fixedStep) {
    std::fprintf(stderr, "usage: rigblock.exe LIBRARY [--fixed-step]\n");
    return 2;
  }
  try {
    return serve(argv[1], !fixedStep);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "rigblock: %s\n", error.what());
    return 1;
  }
}
