// Helpers shared by the result formats.
#include <stdexcept>

#include "host/io/result_formats.h"
#include "host/io/results.h"
#include "host/io/text.h"

namespace rigsim {

std::string columnHeading(const std::string& name, const std::string& unit) {
  return unit.empty() ? name : name + " [" + unit + "]";
}

std::string csvField(const std::string& field) {
  const bool plain = field.find_first_of(",\"\r\n") == std::string::npos &&
                     text::trim(field).size() == field.size();
  if (plain) return field;
  std::string quoted = "\"";
  for (const char c : field) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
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

}  // namespace rigsim
