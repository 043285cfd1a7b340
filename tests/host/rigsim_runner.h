// Runs the rigsim program as a user would and collects what it left: exit
// status, what it printed, and the files in a scratch directory of its own.
#pragma once

#include <string>
#include <vector>

#include "host/io/results.h"
#include "tests/support/temp_dir.h"

namespace hosttest {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string path(const std::string& name) const { return dir_.file(name); }
  std::vector<std::string> files() const;
  void write(const std::string& name, const std::string& text) const;

 private:
  testing_support::TempDir dir_;
};

// rigsim with these arguments; `library` names a file in the build tree's
// top directory, where the block libraries are.
Outcome runRigsim(const Scratch& scratch, const std::string& library,
                  const std::vector<std::string>& args);
// The same with the library given as a path.
Outcome runRigsimOn(const Scratch& scratch, const std::string& libraryPath,
                    const std::vector<std::string>& args,
                    const std::string& command = "run");

std::string libraryPath(const std::string& name);
std::string fixturePath(const std::string& name);

// The column of a result table with that name.
std::vector<double> column(const rigsim::ResultTable& table,
                           const std::string& name);

// A case's description as a test name: every character that is not a letter
// or a digit becomes '_'.
std::string caseName(std::string description);

}  // namespace hosttest
