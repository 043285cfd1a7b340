#include "host/model/model_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "host/base/errors.h"
#include "host/base/format.h"

namespace rigsim::model {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBlockForm =
    "'block NAME KIND [key=value ...]' or 'block NAME library PATH'";
constexpr std::string_view kConnectForm = "'connect FROM -> TO'";
constexpr std::string_view kRecordForm = "'record NAME [UNIT] = SIGNAL'";
constexpr std::string_view kSignalForm =
    "block, block.port, block.element or block.port[first:last]";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

// Letters, digits and underscores, not starting with a digit.
bool isName(std::string_view text) {
  return !text.empty() && !(text.front() >= '0' && text.front() <= '9') &&
         std::all_of(text.begin(), text.end(), isNameChar);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string singleQuoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// Where a line came from, and the errors that name it.
struct LinePlace {
  const std::string& file;
  int line;

  Origin origin() const { return {file, line}; }
  [[noreturn]] void fail(const std::string& message) const {
    const std::string where = file.empty() ? "line " + std::to_string(line)
                                           : file + ":" + std::to_string(line);
    throw UsageError(where + ": " + message);
  }
};

// The line before its '#' comment; a '#' between quotes is text.
std::string_view withoutComment(std::string_view line) {
  bool inQuotes = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') inQuotes = !inQuotes;
    if (line[i] == '#' && !inQuotes) return line.substr(0, i);
  }
  return line;
}

// The words of a line, split at blanks outside quotes, each as written
// (quotes included, so that `key="a b"` keeps its key unquoted).
std::vector<std::string_view> rawWords(std::string_view text,
                                       const LinePlace& place) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i == text.size()) return words;
    const std::size_t start = i;
    bool inQuotes = false;
    for (; i < text.size() && (inQuotes || !isBlank(text[i])); ++i)
      if (text[i] == '"') inQuotes = !inQuotes;
    if (inQuotes)
      place.fail("quote left open in " + singleQuoted(text.substr(start)));
    words.push_back(text.substr(start, i - start));
  }
}

// A raw word without its quotes; "" between quotes stands for one quote.
std::string unquote(std::string_view word) {
  std::string text;
  bool inQuotes = false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '"') {
      text += word[i];
    } else if (inQuotes && i + 1 < word.size() && word[i + 1] == '"') {
      text += '"';
      ++i;
    } else {
      inQuotes = !inQuotes;
    }
  }
  return text;
}

// What a placeholder's name stands for: its number's text when a model is
// read, nothing when only the names are collected.
using PlaceholderText =
    std::function<std::string(const std::string& name, const LinePlace& place)>;

// The value with each {name} replaced by placeholderText(name), and {{ and
// }} by single braces.
std::string fillPlaceholders(std::string_view value, const LinePlace& place,
                             const PlaceholderText& placeholderText) {
  std::string filled;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const bool doubled = i + 1 < value.size() && value[i + 1] == c;
    if ((c == '{' || c == '}') && doubled) {
      filled += c;
      ++i;
    } else if (c == '}') {
      place.fail("'}' with no '{' before it in " + singleQuoted(value) +
                 "; write }} for a brace");
    } else if (c == '{') {
      const std::size_t close = value.find_first_of("{}", i + 1);
      if (close == std::string_view::npos || value[close] != '}')
        place.fail("brace left open in " + singleQuoted(value) +
                   "; a placeholder is {name}, and {{ is a brace");
      const std::string name(value.substr(i + 1, close - i - 1));
      if (!isName(name))
        place.fail("placeholder {" + name +
                   "} is not a name (letters, "
                   "digits and _, not starting with a digit)");
      filled += placeholderText(name, place);
      i = close;
    } else {
      filled += c;
    }
  }
  return filled;
}

// A whole non-negative number, or -1.
int elementIndex(std::string_view text) {
  int index = -1;
  const auto [end, status] =
      std::from_chars(text.data(), text.data() + text.size(), index);
  if (text.empty() || status != std::errc() || end != text.data() + text.size())
    return -1;
  return index;
}

// "block", "block.port", "block[k]", "block.port[first:last]", ... or
// nothing when the text is none of these.
std::optional<SignalRef> signalRef(std::string_view text) {
  SignalRef ref;
  ref.text = std::string(text);
  const std::size_t bracket = text.find('[');
  std::string_view names = text.substr(0, bracket);
  const std::size_t dot = names.find('.');
  ref.block = std::string(names.substr(0, dot));
  if (!isName(ref.block)) return std::nullopt;
  if (dot != std::string_view::npos) {
    ref.port = std::string(names.substr(dot + 1));
    if (!isName(ref.port)) return std::nullopt;
  }
  if (bracket == std::string_view::npos) return ref;
  if (text.back() != ']') return std::nullopt;
  const std::string_view range =
      text.substr(bracket + 1, text.size() - bracket - 2);
  const std::size_t colon = range.find(':');
  ref.first = elementIndex(range.substr(0, colon));
  ref.last = colon == std::string_view::npos
                 ? ref.first
                 : elementIndex(range.substr(colon + 1));
  if (ref.first < 0 || ref.last < ref.first) return std::nullopt;
  return ref;
}

SignalRef requireSignalRef(std::string_view text, const LinePlace& place) {
  const auto ref = signalRef(trim(text));
  if (!ref)
    place.fail("malformed signal reference " + singleQuoted(trim(text)) +
               ": write " + std::string(kSignalForm) +
               " (elements counted from 0)");
  return *ref;
}

std::string resolveLibrary(const std::string& library,
                           const std::string& modelFile) {
  const fs::path path(library);
  const fs::path folder = fs::path(modelFile).parent_path();
  if (path.is_absolute() || folder.empty()) return library;
  return (folder / path).lexically_normal().string();
}

// Whether a model's values are read with their placeholders filled in, or
// kept as written (placeholders and doubled braces as they stand, their
// form checked all the same).
enum class ValueForm { Filled, AsWritten };

// Reads a model line by line into a spec.
class ModelReader {
 public:
  ModelReader(std::string file, PlaceholderText placeholderText,
              ValueForm form = ValueForm::Filled)
      : placeholderText_(std::move(placeholderText)), form_(form) {
    spec_.file = std::move(file);
  }

  void readLine(std::string_view line, int number) {
    const LinePlace place{spec_.file, number};
    const std::string_view text = trim(withoutComment(line));
    if (text.empty()) return;
    const std::size_t keywordEnd =
        std::min(text.size(), text.find_first_of(" \t"));
    const std::string_view keyword = text.substr(0, keywordEnd);
    const std::string_view rest = text.substr(keywordEnd);
    if (keyword == "block") {
      readBlock(rest, place);
    } else if (keyword == "connect") {
      readConnection(rest, place);
    } else if (keyword == "record") {
      readRecord(rest, place);
    } else {
      place.fail("unknown line " + singleQuoted(keyword) +
                 ": a line is a block, connect or record line");
    }
  }

  ModelSpec take() { return std::move(spec_); }

 private:
  void readBlock(std::string_view rest, const LinePlace& place) {
    const auto words = rawWords(rest, place);
    if (words.size() < 2) place.fail("expected " + std::string(kBlockForm));
    BlockSpec block;
    block.name = std::string(words[0]);
    block.kind = std::string(words[1]);
    block.origin = place.origin();
    if (!isName(block.name))
      place.fail("block name " + singleQuoted(block.name) +
                 " is not a name (letters, "
                 "digits and _, not starting with a digit)");
    if (!isName(block.kind))
      place.fail("block " + block.name + ": kind " + singleQuoted(block.kind) +
                 " is not a name; expected " + std::string(kBlockForm));
    const std::vector<std::string_view> values(words.begin() + 2, words.end());
    if (block.kind == "library") {
      readLibrary(block, values, place);
    } else {
      for (const std::string_view word : values)
        readParameter(block, word, place);
    }
    noteBlockName(block.name, place);
    spec_.blocks.push_back(std::move(block));
  }

  void readLibrary(BlockSpec& block,
                   const std::vector<std::string_view>& values,
                   const LinePlace& place) {
    if (values.size() != 1)
      place.fail("block " + block.name +
                 ": a library block takes one path and "
                 "no parameters: 'block NAME library PATH' (quote a path with "
                 "blanks)");
    block.library = filled(unquote(values[0]), place);
    if (block.library.empty())
      place.fail("block " + block.name + ": the library path is empty");
    block.libraryPath = resolveLibrary(block.library, spec_.file);
  }

  void readParameter(BlockSpec& block, std::string_view word,
                     const LinePlace& place) {
    const std::size_t equals = word.find('=');
    const std::string key(word.substr(0, equals));
    if (equals == std::string_view::npos || !isName(key))
      place.fail("block " + block.name + ": expected key=value, not " +
                 singleQuoted(word) + " (quote a value with blanks)");
    if (block.parameters.count(key))
      place.fail("block " + block.name + ": parameter " + key +
                 " is given twice");
    block.parameters[key] = filled(unquote(word.substr(equals + 1)), place);
  }

  void readConnection(std::string_view rest, const LinePlace& place) {
    const std::size_t arrow = rest.find("->");
    if (arrow == std::string_view::npos ||
        rest.find("->", arrow + 2) != std::string_view::npos)
      place.fail("expected " + std::string(kConnectForm));
    ConnectionSpec connection;
    connection.from = requireSignalRef(rest.substr(0, arrow), place);
    connection.to = requireSignalRef(rest.substr(arrow + 2), place);
    connection.origin = place.origin();
    spec_.connections.push_back(std::move(connection));
  }

  void readRecord(std::string_view rest, const LinePlace& place) {
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos)
      place.fail("expected " + std::string(kRecordForm));
    RecordSpec record;
    std::string_view head = trim(rest.substr(0, equals));
    const std::size_t bracket = head.find('[');
    record.name = std::string(trim(head.substr(0, bracket)));
    if (bracket != std::string_view::npos) {
      if (head.back() != ']' || head.find(']') != head.size() - 1)
        place.fail("record " + record.name +
                   ": expected the unit in brackets, " +
                   std::string(kRecordForm));
      record.unit = std::string(
          trim(head.substr(bracket + 1, head.size() - bracket - 2)));
    }
    if (!isName(record.name))
      place.fail("record name " + singleQuoted(record.name) +
                 " is not a name; expected " + std::string(kRecordForm));
    record.signal = requireSignalRef(rest.substr(equals + 1), place);
    record.origin = place.origin();
    noteRecordName(record.name, place);
    spec_.records.push_back(std::move(record));
  }

  std::string filled(std::string_view value, const LinePlace& place) const {
    std::string text = fillPlaceholders(value, place, placeholderText_);
    return form_ == ValueForm::Filled ? text : std::string(value);
  }

  void noteBlockName(const std::string& name, const LinePlace& place) {
    const auto [first, added] = blockLines_.emplace(name, place.line);
    if (!added)
      place.fail("block " + name + " is given twice (first at line " +
                 std::to_string(first->second) + ")");
  }

  void noteRecordName(const std::string& name, const LinePlace& place) {
    const auto [first, added] = recordLines_.emplace(name, place.line);
    if (!added)
      place.fail("record " + name + " is given twice (first at line " +
                 std::to_string(first->second) + ")");
  }

  PlaceholderText placeholderText_;
  ValueForm form_;
  ModelSpec spec_;
  std::map<std::string, int> blockLines_, recordLines_;
};

// Calls readLine(line, number) for each line of the text, numbered from 1.
template <typename ReadLine>
void forEachLine(std::string_view text, ReadLine readLine) {
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = std::min(text.size(), text.find('\n'));
    readLine(text.substr(0, end), ++number);
    text.remove_prefix(std::min(text.size(), end + 1));
  }
}

// --- Writing ---------------------------------------------------------------

[[noreturn]] void cannotWrite(const std::string& what) {
  throw UsageError("the model cannot be written as a model file: " + what);
}

void requireName(const std::string& text, const std::string& what) {
  if (!isName(text))
    cannotWrite(what + " " + singleQuoted(text) + " is not a name");
}

// A value as the reader takes it back: braces doubled (a value written as
// it was read keeps its placeholders and braces as they stand), and in
// quotes when it is empty or holds blanks, quotes or '#'.
std::string valueText(const std::string& value, const std::string& what,
                      ValueForm form) {
  if (value.find_first_of("\n") != std::string::npos)
    cannotWrite(what + " holds a line break");
  std::string text;
  for (const char c : value) {
    text += c;
    if ((c == '{' || c == '}') && form == ValueForm::Filled) text += c;
  }
  if (!value.empty() && value.find_first_of(" \t\r\"#") == std::string::npos)
    return text;
  std::string inQuotes = "\"";
  for (const char c : text)
    inQuotes += c == '"' ? std::string("\"\"") : std::string(1, c);
  return inQuotes + "\"";
}

std::string canonicalRefText(const SignalRef& ref) {
  std::string text = ref.block;
  if (!ref.port.empty()) text += "." + ref.port;
  if (ref.first >= 0) {
    text += "[" + std::to_string(ref.first);
    if (ref.last != ref.first) text += ":" + std::to_string(ref.last);
    text += "]";
  }
  return text;
}

bool sameRef(const SignalRef& a, const SignalRef& b) {
  return a.block == b.block && a.port == b.port && a.first == b.first &&
         a.last == b.last;
}

// The reference as written when its text says what its parts say, so that
// a model read and written keeps its references' spelling.
std::string refText(const SignalRef& ref) {
  requireName(ref.block, "the block of signal");
  if (!ref.port.empty()) requireName(ref.port, "the port of signal");
  if (ref.first < -1 || ref.last < ref.first ||
      (ref.first == -1) != (ref.last == -1))
    cannotWrite("signal " + canonicalRefText(ref) + " has elements " +
                std::to_string(ref.first) + " to " + std::to_string(ref.last));
  const auto written = signalRef(ref.text);
  return written && sameRef(*written, ref) ? ref.text : canonicalRefText(ref);
}

std::string unitText(const std::string& unit, const std::string& record) {
  if (unit.find_first_of("]\"#\n") != std::string::npos || trim(unit) != unit)
    cannotWrite("the unit " + singleQuoted(unit) + " of record " + record +
                " holds ']', '\"', '#', a line break or surrounding blanks");
  return unit.empty() ? "" : " [" + unit + "]";
}

std::string padded(const std::string& text, std::size_t width) {
  return text + std::string(width - std::min(width, text.size()), ' ');
}

void writeBlock(std::ostream& out, const BlockSpec& block,
                std::size_t nameWidth, ValueForm form) {
  requireName(block.name, "block name");
  requireName(block.kind, "the kind of block " + block.name + ",");
  out << "block " << padded(block.name, nameWidth) << "  " << block.kind;
  if (block.kind == "library") {
    if (!block.parameters.empty())
      cannotWrite("library block " + block.name + " has parameters");
    if (block.library.empty())
      cannotWrite("library block " + block.name + " has no path");
    out << " "
        << valueText(block.library, "the library path of " + block.name, form);
  } else if (!block.library.empty()) {
    cannotWrite("built-in block " + block.name + " has a library path");
  }
  for (const auto& [key, value] : block.parameters) {
    requireName(key, "parameter of block " + block.name);
    out << " " << key << "="
        << valueText(value, "parameter " + key + " of " + block.name, form);
  }
  out << "\n";
}

// The model as a model file, its values written in `form`.
std::string writeModel(const ModelSpec& spec, ValueForm form) {
  std::ostringstream out;
  std::size_t nameWidth = 0;
  for (const auto& block : spec.blocks)
    nameWidth = std::max(nameWidth, block.name.size());
  for (const auto& block : spec.blocks) writeBlock(out, block, nameWidth, form);
  if (!spec.connections.empty()) out << "\n";
  for (const auto& connection : spec.connections)
    out << "connect " << refText(connection.from) << " -> "
        << refText(connection.to) << "\n";
  if (!spec.records.empty()) out << "\n";
  for (const auto& record : spec.records) {
    requireName(record.name, "record name");
    out << "record " << record.name << unitText(record.unit, record.name)
        << " = " << refText(record.signal) << "\n";
  }
  return out.str();
}

}  // namespace

ModelSpec parseModelText(const std::string& text, const std::string& fileName,
                         const PlaceholderValues& values) {
  ModelReader reader(
      fileName, [&values](const std::string& name, const LinePlace& place) {
        const auto value = values.find(name);
        if (value == values.end())
          place.fail("placeholder {" + name +
                     "} has no value; give it with --vary " + name + "=...");
        return exactNumber(value->second);
      });
  forEachLine(text, [&](std::string_view line, int number) {
    reader.readLine(line, number);
  });
  return reader.take();
}

ModelSpec readModelFile(const std::string& path,
                        const PlaceholderValues& values) {
  std::error_code error;
  if (fs::is_directory(path, error))
    throw UsageError("cannot read model file '" + path +
                     "': it is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw UsageError("cannot read model file '" + path +
                     "': " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw UsageError("cannot read model file '" + path + "'");
  return parseModelText(text.str(), path, values);
}

ModelSpec parseModelTemplate(const std::string& text,
                             const std::string& fileName) {
  ModelReader reader(
      fileName, [](const std::string&, const LinePlace&) { return std::string(); },
      ValueForm::AsWritten);
  forEachLine(text, [&](std::string_view line, int number) {
    reader.readLine(line, number);
  });
  return reader.take();
}

std::string writeModelText(const ModelSpec& spec) {
  return writeModel(spec, ValueForm::Filled);
}

std::string writeModelTemplate(const ModelSpec& spec) {
  return writeModel(spec, ValueForm::AsWritten);
}

std::vector<std::string> modelPlaceholders(const std::string& text) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  ModelReader reader("", [&](const std::string& name, const LinePlace&) {
    if (seen.insert(name).second) names.push_back(name);
    return std::string();
  });
  forEachLine(text, [&](std::string_view line, int number) {
    try {
      reader.readLine(line, number);
    } catch (const UsageError&) {
      // The line's fault is reported when the model is read.
    }
  });
  return names;
}

}  // namespace rigsim::model
