// describeOutputs: the names, units and descriptions of a library's output
// elements, from the ".outputs" file beside the library.
#include <filesystem>
#include <fstream>
#include <optional>

#include "host/io/results.h"
#include "host/io/text.h"

namespace rigsim {

namespace {

std::filesystem::path sidecarOf(const std::string& libraryPath) {
  auto sidecar = std::filesystem::path(libraryPath);
  return sidecar.replace_extension(".outputs");
}

// A line "name<TAB>unit<TAB>description"; unit and description may be
// left out, a name may not.
std::optional<OutputColumn> parseColumn(std::string_view line) {
  OutputColumn column;
  std::string* fields[] = {&column.name, &column.unit, &column.description};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto tab = i < 2 ? line.find('\t') : std::string_view::npos;
    *fields[i] = std::string(text::trim(line.substr(0, tab)));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  if (column.name.empty()) return std::nullopt;
  return column;
}

// The columns of the sidecar file, or nothing when it is missing or has a
// line without a name.
std::optional<std::vector<OutputColumn>> readSidecar(
    const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::vector<OutputColumn> columns;
  std::string line;
  while (std::getline(in, line)) {
    const auto content = text::stripComment(line);
    if (text::trim(content).empty()) continue;
    auto column = parseColumn(content);
    if (!column) return std::nullopt;
    columns.push_back(std::move(*column));
  }
  return columns;
}

std::vector<OutputColumn> genericColumns(const std::vector<int>& portWidths) {
  std::vector<OutputColumn> columns;
  for (std::size_t port = 0; port < portWidths.size(); ++port) {
    for (int element = 0; element < portWidths[port]; ++element) {
      columns.push_back({"port" + std::to_string(port) + "[" +
                             std::to_string(element) + "]",
                         "", ""});
    }
  }
  return columns;
}

}  // namespace

std::vector<OutputColumn> describeOutputs(const std::string& libraryPath,
                                          const std::vector<int>& portWidths) {
  auto generic = genericColumns(portWidths);
  auto described = readSidecar(sidecarOf(libraryPath));
  if (described && described->size() == generic.size()) return *described;
  return generic;
}

}  // namespace rigsim
