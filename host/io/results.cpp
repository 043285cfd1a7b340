// writeResults: the file format chosen by the file's extension.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "host/errors.h"
#include "host/io/result_formats.h"
#include "host/io/results.h"
#include "host/io/scratch_file.h"

namespace rigsim {

namespace {

struct ResultFormat {
  const char* extension;
  void (*write)(const std::string& path, const ResultTable& table);
};

constexpr ResultFormat kFormats[] = {
    {".csv", writeCsvFile},
    {".mat", writeMatFile},
};

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::string columnHeading(const std::string& name, const std::string& unit) {
  return unit.empty() ? name : name + " [" + unit + "]";
}

void checkShape(const ResultTable& table) {
  if (table.rows.size() != table.time.size()) {
    throw std::invalid_argument("result table: " +
                                std::to_string(table.time.size()) +
                                " times but " +
                                std::to_string(table.rows.size()) + " rows");
  }
  for (const auto& row : table.rows) {
    if (row.size() != table.columns.size()) {
      throw std::invalid_argument("result table: a row of " +
                                  std::to_string(row.size()) + " values for " +
                                  std::to_string(table.columns.size()) +
                                  " columns");
    }
  }
}

void writeResults(const std::string& path, const ResultTable& table) {
  checkShape(table);
  const auto extension =
      lowerCase(std::filesystem::path(path).extension().string());
  const auto format =
      std::find_if(std::begin(kFormats), std::end(kFormats),
                   [&](const ResultFormat& f) { return extension == f.extension; });
  if (format == std::end(kFormats)) {
    throw UsageError("cannot tell the format of result file '" + path +
                     "': its name must end in .csv or .mat");
  }
  replaceFile(path, [&](const std::string& scratch) {
    format->write(scratch, table);
  });
}

}  // namespace rigsim
