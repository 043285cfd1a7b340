// describeOutputs: the names, units and descriptions of a library's output
// elements, from the ".outputs" file beside the library.
#include <filesystem>
#include <fstream>
#include <optional>

#include "host/base/errors.h"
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

// The columns of the sidecar file, or nothing when there is none.  A line
// without a name is refused: a host that skipped it would give every later
// name to the wrong output.
std::optional<std::vector<OutputColumn>> readSidecar(
    const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::vector<OutputColumn> columns;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const auto content = text::stripComment(line);
    if (text::trim(content).empty()) continue;
    auto column = parseColumn(content);
    if (!column)
      throw LibraryError(path.string() + ":" + std::to_string(number) +
                         ": an output without a name");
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
  const auto path = sidecarOf(libraryPath);
  auto described = readSidecar(path);
  if (!described) return generic;
  if (described->size() != generic.size())
    throw LibraryError(path.string() + " names " +
                       std::to_string(described->size()) +
                       " outputs, but the library declares " +
                       std::to_string(generic.size()) +
                       " output elements: give one line per element");
  return *described;
}

}  // namespace rigsim
