// What each rigsim command does with the command line resolved: print a
// library's declaration, simulate it, sweep it.  Each writes its results
// and messages to stdout and stderr; errors that end a command before its
// results are thrown (UsageError, LibraryError, RunError, OutputError).
#pragma once

#include "host/program/command_line.h"

namespace rigsim {

// How a command that ran ended, as its exit status tells it.
enum class CommandEnd {
  Done = 0,
  RunStopped = 1,    // results kept up to the stop
  OutputFailed = 4,  // a result file could not be written
};

CommandEnd showDeclaration(const Command& command);
CommandEnd simulateLibrary(const Command& command);
CommandEnd sweepLibrary(const Command& command);
CommandEnd linearizeLibrary(const Command& command);
CommandEnd trimLibrary(const Command& command);

}  // namespace rigsim
