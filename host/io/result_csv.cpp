// Result tables as CSV: a header line of column headings with units, then
// one line of numbers per time.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "host/base/errors.h"
#include "host/base/format.h"
#include "host/io/result_formats.h"
#include "host/io/results.h"
#include "host/io/scratch_file.h"
#include "host/io/text.h"

namespace rigsim {

namespace {

const OutputColumn kTimeColumn{"time", "s", ""};

// A CSV result file: each row is written to the scratch file as it comes.
class CsvFile final : public ResultFile {
 public:
  using ResultFile::ResultFile;
  ~CsvFile() override { discard(); }

 private:
  void open(const std::string& directory) override {
    scratch_ = std::make_unique<ScratchFile>(directory, ".csv");
    stream_ = std::fopen(scratch_->path().c_str(), "w");
    if (!stream_) throw OutputError(std::strerror(errno));
    std::fputs(columnHeading(kTimeColumn.name, kTimeColumn.unit).c_str(),
               stream_);
    for (const auto& column : columns()) {
      std::fprintf(stream_, ",%s",
                   csvField(columnHeading(column.name, column.unit)).c_str());
    }
    std::fputc('\n', stream_);
    check();
    // Room for each number and its separator.
    row_.resize((columns().size() + 1) * (sizeof(NumberText) + 1));
  }

  // The row is formed in memory and written at once.  Each value is the
  // shortest text that reads back as the value computed: exact, and far
  // cheaper than every digit (which cost more than the solve on a fine
  // grid).
  void write(double time, const double* outputs) override {
    char* end = shortestNumber(time, row_.data());
    for (std::size_t j = 0; j < columns().size(); ++j) {
      *end++ = ',';
      end = shortestNumber(outputs[j], end);
    }
    *end++ = '\n';
    std::fwrite(row_.data(), 1, static_cast<std::size_t>(end - row_.data()),
                stream_);
    check();
  }

  void finish(const std::string& target) override {
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    if (closed != 0) throw OutputError(std::strerror(errno));
    scratch_->moveTo(target);
    scratch_.reset();
  }

  void discard() override {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    scratch_.reset();
  }

  // A write that failed (a full disk, a file size limit) marks the stream.
  void check() const {
    if (std::ferror(stream_)) throw OutputError(std::strerror(errno));
  }

  std::unique_ptr<ScratchFile> scratch_;
  std::FILE* stream_ = nullptr;
  std::vector<char> row_;
};

// The fields of a header line, with CSV quoting undone.
class HeaderParser {
 public:
  HeaderParser(const std::string& path, const std::string& line)
      : path_(path), line_(line) {}

  std::vector<std::string> fields() {
    std::vector<std::string> fields;
    do {
      fields.push_back(nextField());
    } while (position_ < line_.size() && line_[position_++] == ',');
    return fields;
  }

 private:
  std::string nextField() {
    const auto start = line_.find_first_not_of(" \t", position_);
    if (start == std::string::npos || line_[start] != '"') {
      const auto end = std::min(line_.find(',', position_), line_.size());
      auto field = std::string(text::trim(line_.substr(position_, end - position_)));
      position_ = end;
      return field;
    }
    std::string field;
    for (position_ = start + 1; position_ < line_.size(); ++position_) {
      const char c = line_[position_];
      if (c != '"') {
        field += c;
      } else if (position_ + 1 < line_.size() && line_[position_ + 1] == '"') {
        field += '"';
        ++position_;
      } else {
        position_ = line_.find(',', position_ + 1);
        if (position_ == std::string::npos) position_ = line_.size();
        return field;
      }
    }
    throw UsageError(path_ + ":1: unterminated quoted heading");
  }

  const std::string& path_;
  const std::string& line_;
  std::size_t position_ = 0;
};

// "junction_head [m]" is the column junction_head in m.
OutputColumn parseHeading(const std::string& heading) {
  const auto open = heading.rfind(" [");
  if (heading.empty() || heading.back() != ']' || open == std::string::npos) {
    return {heading, "", ""};
  }
  return {heading.substr(0, open),
          heading.substr(open + 2, heading.size() - open - 3), ""};
}

std::vector<OutputColumn> readHeader(const std::string& path,
                                     const std::string& line) {
  std::vector<OutputColumn> columns;
  for (const auto& heading : HeaderParser(path, line).fields()) {
    columns.push_back(parseHeading(heading));
  }
  if (columns.front().name != kTimeColumn.name) {
    throw UsageError(path + ":1: the first column must be time, found '" +
                     columns.front().name + "'");
  }
  columns.erase(columns.begin());
  return columns;
}

void readRow(const std::string& where, std::string_view line,
             ResultTable& table) {
  const auto fields = text::split(line, ',');
  if (fields.size() != table.columns.size() + 1) {
    throw UsageError(where + ": expected " +
                     std::to_string(table.columns.size() + 1) +
                     " values, found " + std::to_string(fields.size()));
  }
  std::vector<double> values;
  for (const auto field : fields) {
    const auto value = parseNumber(field, NumberRange::Any);
    if (!value) {
      throw UsageError(where + ": '" + std::string(field) +
                       "' is not a number");
    }
    values.push_back(*value);
  }
  const double time = values.front();
  if (!std::isfinite(time) || (!table.time.empty() && time < table.time.back())) {
    throw UsageError(where + ": time " + std::string(fields.front()) +
                     " does not follow the previous row's time");
  }
  table.time.push_back(time);
  table.rows.emplace_back(values.begin() + 1, values.end());
}

}  // namespace

std::unique_ptr<ResultFile> openCsvFile(const std::string& path,
                                        std::vector<OutputColumn> columns) {
  return std::make_unique<CsvFile>(path, std::move(columns));
}

ResultTable readResults(const std::string& path) {
  errno = 0;
  std::ifstream in(path);
  if (!in) {
    throw UsageError("cannot read result file '" + path +
                     "': " + std::strerror(errno));
  }
  std::string line;
  if (!std::getline(in, line) || text::trim(line).empty()) {
    throw UsageError(path + ":1: expected a header line of column names");
  }
  ResultTable table;
  table.columns = readHeader(path, line);
  for (std::size_t number = 2; std::getline(in, line); ++number) {
    const auto content = text::trim(line);
    if (content.empty()) continue;
    readRow(path + ":" + std::to_string(number), content, table);
  }
  if (in.bad()) throw UsageError("cannot read result file '" + path + "'");
  return table;
}

}  // namespace rigsim
