// Helpers of the host_io tests: a scratch directory per test, small file
// utilities and a way to run a program and see what it printed.
#pragma once

#include <string>
#include <vector>

namespace host_io_test {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // The names of everything in the directory, hidden files included, sorted.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

void writeText(const std::string& path, const std::string& text);
std::string readText(const std::string& path);

struct ProgramRun {
  int exitCode;        // -1 when the program could not be started
  std::string output;  // stdout and stderr together
};

// Runs argv[0] (looked up in PATH) without a shell.
ProgramRun runProgram(const std::vector<std::string>& argv);

}  // namespace host_io_test
