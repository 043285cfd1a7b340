// rigsim: loads a block library and simulates it, or prints what it
// declares.
#include <exception>
#include <iostream>

#include "host/program/command_line.h"
#include "host/program/commands.h"
#include "host/base/errors.h"
#include "host/io/scratch_file.h"

namespace rigsim {
namespace {

// Exit statuses, as the help text tells them: a command that ran ends
// with its CommandEnd, one that could not with these.
constexpr int kDone = static_cast<int>(CommandEnd::Done);
constexpr int kRunStopped = static_cast<int>(CommandEnd::RunStopped);
constexpr int kBadUse = 2;
constexpr int kLibraryUnusable = 3;
constexpr int kOutputFailed = static_cast<int>(CommandEnd::OutputFailed);

int dispatch(int argc, const char* const argv[]) {
  try {
    const Command command = parseCommandLine(argc, argv);
    switch (command.kind) {
      case CommandKind::Help:
        std::cout << usageText();
        return kDone;
      case CommandKind::Info:
        return static_cast<int>(showDeclaration(command));
      case CommandKind::Run:
        return static_cast<int>(simulateLibrary(command));
      case CommandKind::Sweep:
        return static_cast<int>(sweepLibrary(command));
      case CommandKind::Linearize:
        return static_cast<int>(linearizeLibrary(command));
      case CommandKind::Trim:
        return static_cast<int>(trimLibrary(command));
    }
  } catch (const UsageError& error) {
    std::cerr << "rigsim: " << error.what() << "\n"
              << "(rigsim --help shows how to call it)\n";
    return kBadUse;
  } catch (const LibraryError& error) {
    std::cerr << "rigsim: " << error.what() << "\n";
    return kLibraryUnusable;
  } catch (const RunError& error) {
    std::cerr << "rigsim: " << error.what() << "\n";
    return kRunStopped;
  } catch (const OutputError& error) {
    std::cerr << "rigsim: " << error.what() << "\n";
    return kOutputFailed;
  } catch (const std::exception& error) {
    std::cerr << "rigsim: internal error: " << error.what() << "\n";
    return kRunStopped;
  }
  return kDone;
}

}  // namespace
}  // namespace rigsim

int main(int argc, char* argv[]) {
  rigsim::removeScratchFilesOnSignal();
  return rigsim::dispatch(argc, argv);
}
