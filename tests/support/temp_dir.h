// A fresh directory for one test, removed with everything in it at the end.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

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

}  // namespace testing_support
