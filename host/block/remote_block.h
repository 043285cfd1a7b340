// The backend for a block library that rigsim cannot load itself: a 32-bit
// Windows library (.mexw32), driven by the block server rigblock.exe under
// Wine.  The server owns the host structure and makes the host calls;
// this side sends each call with the time, input and states it needs and
// takes back what the call changed (host/block/block_protocol.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/block/block.h"

namespace rigsim {

class RemoteBlock final : public Block {
 public:
  // Starts the server on the library and reads its size query.  The server
  // is $RIGSIM_BLOCK_SERVER, else rigblock.exe beside the library; Wine is
  // $RIGSIM_WINE, else wine on the PATH.  Throws LibraryError when the
  // library is missing or no 32-bit Windows DLL, when Wine or the server
  // cannot be found or started, or when the library refuses the query.
  RemoteBlock(const std::string& path, bool variableStepSolver);
  // Terminates the block if it was started and lets the server end.
  ~RemoteBlock() override;

  void initializeSampleTimes() override;
  void start() override;
  void initializeConditions() override;
  void terminate() override;
  void setTime(double t) override { time_ = t; }
  void setInput(double u) override { input_ = u; }
  void outputs(bool majorStep) override;
  void update() override;
  void derivatives() override;
  void zeroCrossings() override;
  bool takeResetRequest() override;
  // Refused: the block server keeps the work vectors, and the protocol has no
  // message to write them back.
  void restoreState(const std::vector<double>& states,
                    const std::vector<std::vector<double>>& dwork) override;

 private:
  void startServer(const std::string& wine, const std::string& server,
                   const std::string& library, bool variableStepSolver);
  void readDeclaration();
  // One request and its reply; a server that is gone or answers nonsense
  // ends the run with `Failure` naming what it was asked to do.
  template <typename Failure>
  void exchange(std::uint32_t request, const char* what);
  void call(std::uint32_t request);
  // The next message from the server into reply_; its kind.
  template <typename Failure>
  std::uint32_t receive(const char* what);
  template <typename Failure>
  [[noreturn]] void serverGone(const char* what);
  void stopServer();

  pid_t server_ = -1;
  int toServer_ = -1;
  int fromServer_ = -1;
  double time_ = 0.0;
  double input_ = 0.0;
  bool majorStep_ = true;
  bool resetRequested_ = false;
  bool started_ = false;
  bool terminated_ = false;
  std::vector<unsigned char> request_;
  std::vector<unsigned char> reply_;
};

}  // namespace rigsim
