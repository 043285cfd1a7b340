// Rows kept on disk while a run goes: a scratch file of raw doubles, one
// record per row (the time, then the outputs), read back in chunks.  The
// MAT file and the plot need every row before they can begin; the spool
// lets them keep the memory of a long run flat.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "host/io/scratch_file.h"

namespace rigsim {

class RowSpool {
 public:
  // Throws OutputError when the directory does not take the file.
  RowSpool(const std::string& directory, std::size_t columns);
  ~RowSpool();
  RowSpool(const RowSpool&) = delete;
  RowSpool& operator=(const RowSpool&) = delete;

  void add(double time, const double* outputs);  // throws OutputError

  std::size_t rows() const { return rows_; }
  std::size_t columns() const { return columns_; }
  double firstTime() const { return firstTime_; }
  double lastTime() const { return lastTime_; }

  // Hands the rows to `visit` in consecutive chunks, from the first:
  // `first` is the index of the chunk's first row, `records` holds `count`
  // records of 1 + columns() doubles.  Throws OutputError.
  using ChunkVisitor = std::function<void(std::size_t first, std::size_t count,
                                          const double* records)>;
  void read(const ChunkVisitor& visit);

 private:
  ScratchFile file_;
  std::FILE* stream_ = nullptr;
  std::size_t columns_;
  std::size_t rows_ = 0;
  double firstTime_ = 0.0;
  double lastTime_ = 0.0;
};

}  // namespace rigsim
