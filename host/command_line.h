// The command line of rigsim: what the user asked for, checked before
// anything is loaded or run.
#pragma once

#include <string>

#include "host/simulation.h"

namespace rigsim {

// The defaults of a run.  The tolerances are chosen for the stiffest plant
// we ship, the lumped one: its end-node state sits near 2328 while the
// pressure made from it multiplies the state's deviation by about 4.3e11,
// and its downstream flow state is of order 1e-4 while the valve is shut.
// With these its pressure and flows agree with runs at a hundred times
// tighter tolerances to within 1 Pa and 1e-5 of their range.
constexpr double kDefaultStopTime = 10.0;
constexpr double kDefaultRelativeTolerance = 1e-8;
constexpr double kDefaultAbsoluteTolerance = 1e-10;
// The step of the fixed-step methods when --dt is not given.
constexpr double kDefaultFixedStep = 1e-3;

enum class CommandKind { Help, Info, Run };

struct Command {
  CommandKind kind = CommandKind::Help;
  std::string library;
  RunSettings run;
  bool inputGiven = false;
  std::string input = "0";
  std::string outPath;   // empty: no result file
  std::string plotPath;  // empty: no plot
};

// Throws UsageError for anything it cannot accept, with what is wrong.
Command parseCommandLine(int argc, const char* const argv[]);

std::string usageText();

}  // namespace rigsim
