#include "tests/host/rigsim_runner.h"

#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hosttest {
namespace {

std::string quoted(const std::string& arg) {
  std::string text = "'";
  for (char c : arg) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<std::string> Scratch::files() const {
  // The captured output of the last run is the runner's, not the program's.
  std::vector<std::string> names;
  for (const std::string& name : dir_.entries())
    if (name != "stdout" && name != "stderr") names.push_back(name);
  return names;
}

void Scratch::write(const std::string& name, const std::string& text) const {
  std::ofstream(path(name)) << text;
}

std::string libraryPath(const std::string& name) {
  return std::string(RIG_LIBRARY_DIR) + "/" + name;
}

std::string fixturePath(const std::string& name) {
  return std::string(HOST_FIXTURE_DIR) + "/" + name;
}

Outcome runRigsimOn(const Scratch& scratch, const std::string& libraryPath,
                    const std::vector<std::string>& args,
                    const std::string& command) {
  std::string line = quoted(RIGSIM) + " " + command + " " + quoted(libraryPath);
  for (const std::string& arg : args) line += " " + quoted(arg);
  // Run inside the scratch directory, so that a file written by mistake
  // lands where the test looks for it.
  line = "cd " + quoted(scratch.path("")) + " && " + line + " >" +
         quoted(scratch.path("stdout")) + " 2>" + quoted(scratch.path("stderr"));
  const int raw = std::system(line.c_str());
  Outcome outcome;
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  outcome.out = slurp(scratch.path("stdout"));
  outcome.err = slurp(scratch.path("stderr"));
  return outcome;
}

Outcome runRigsim(const Scratch& scratch, const std::string& library,
                  const std::vector<std::string>& args) {
  return runRigsimOn(scratch, libraryPath(library), args);
}

std::vector<double> column(const rigsim::ResultTable& table,
                           const std::string& name) {
  for (std::size_t j = 0; j < table.columns.size(); ++j)
    if (table.columns[j].name == name) {
      std::vector<double> values;
      for (const auto& row : table.rows) values.push_back(row[j]);
      return values;
    }
  throw std::runtime_error("no column " + name);
}

std::string caseName(std::string description) {
  for (char& c : description)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return description;
}

}  // namespace hosttest
