/*
 * Reads and writes whole files and runs child programs for the tests. A run spawns the child with
 * both output streams sent into one pipe, reads that pipe to its end and only then collects the
 * exit status.
 */
#include "test_files.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace host_io_test {

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ProgramRun runProgram(const std::vector<std::string>& argv) {
  int output[2];
  if (pipe(output) != 0) return {-1, "pipe failed"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, output[1], 2);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, args[0], &actions, nullptr,
                                   args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its own write end, or the read loop would wait forever for the end of
  // the output.
  close(output[1]);
  ProgramRun run{-1, {}};
  char buffer[4096];
  for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) {
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(output[0]);
  if (spawned != 0) {
    run.output = "cannot start " + argv[0];
    return run;
  }
  int status = 0;
  // Waiting comes after reading, because a child that has filled the pipe blocks until someone
  // drains it.
  waitpid(child, &status, 0);
  // A child ended by a signal has no exit code and also gives -1.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace host_io_test
