#include "host/io/row_spool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/base/errors.h"

namespace rigsim {

namespace {

// Rows read back at a time: a few hundred kilobytes for the plants' nine
// outputs.
constexpr std::size_t kChunkRows = 8192;

}  // namespace

RowSpool::RowSpool(const std::string& directory, std::size_t columns)
    : file_(directory, ".rows"), columns_(columns) {
  stream_ = std::fopen(file_.path().c_str(), "w+b");
  if (!stream_) throw OutputError(std::strerror(errno));
}

RowSpool::~RowSpool() { std::fclose(stream_); }

void RowSpool::add(double time, const double* outputs) {
  const bool written =
      std::fwrite(&time, sizeof time, 1, stream_) == 1 &&
      std::fwrite(outputs, sizeof *outputs, columns_, stream_) == columns_;
  if (!written) throw OutputError(std::strerror(errno));
  if (rows_ == 0) firstTime_ = time;
  lastTime_ = time;
  ++rows_;
}

void RowSpool::read(const ChunkVisitor& visit) {
  if (std::fflush(stream_) != 0 || std::fseek(stream_, 0, SEEK_SET) != 0)
    throw OutputError(std::strerror(errno));
  const std::size_t record = 1 + columns_;
  std::vector<double> chunk(kChunkRows * record);
  for (std::size_t first = 0; first < rows_;) {
    const std::size_t count = std::min(kChunkRows, rows_ - first);
    if (std::fread(chunk.data(), sizeof(double) * record, count, stream_) !=
        count)
      throw OutputError("cannot read back the rows of the run");
    visit(first, count, chunk.data());
    first += count;
  }
  if (std::fseek(stream_, 0, SEEK_END) != 0)
    throw OutputError(std::strerror(errno));
}

}  // namespace rigsim
