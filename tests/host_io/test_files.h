// Helpers of the host_io tests: a scratch directory per test, small file
// utilities and a way to run a program and see what it printed.
#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace host_io_test {

// A fresh directory, removed with everything in it at the end of the test.
using testing_support::TempDir;

void writeText(const std::string& path, const std::string& text);
std::string readText(const std::string& path);

struct ProgramRun {
  int exitCode;        // -1 when the program could not be started
  std::string output;  // stdout and stderr together
};

// Runs argv[0] (looked up in PATH) without a shell.
ProgramRun runProgram(const std::vector<std::string>& argv);

}  // namespace host_io_test
