/*
 * Creates and enters a temporary directory, and keeps its path for the exit handler that deletes
 * it.
 */
#include "tests/fuzz/empty_directory.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fuzzing {
namespace {

std::string& directory() {
  static std::string path;
  return path;
}

void removeDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(directory(), ignored);
}

}  // namespace

void enterEmptyDirectory() {
  char pattern[] = "/tmp/rigsim-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) {
    std::perror("rigsim fuzzing directory");
    std::abort();
  }
  // The order matters: this first use constructs the static string before atexit registers the
  // handler, so the string is destroyed only after removeDirectory has run.
  directory() = pattern;
  std::atexit(removeDirectory);
}

bool reachesOutside(const char* text, unsigned long length) {
  return std::memchr(text, '/', length) != nullptr ||
         std::memchr(text, '~', length) != nullptr;
}

}  // namespace fuzzing
