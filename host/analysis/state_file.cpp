#include "host/analysis/state_file.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "host/base/errors.h"

namespace rigsim {
namespace {

constexpr const char* kMagic = "rigsim-state";

std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string hashText(std::uint64_t hash) {
  char text[32];
  std::snprintf(text, sizeof text, "fnv1a64:%016" PRIx64, hash);
  return text;
}

std::string hexNumber(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%a", value);
  return text;
}

std::string readWhole(const std::string& path, const std::string& what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError(what + " " + path + " cannot be read");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string fileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::string valuesLine(const std::string& head,
                       const std::vector<double>& values) {
  std::string line = head + " " + std::to_string(values.size());
  for (double v : values) line += " " + hexNumber(v);
  return line + "\n";
}

// Reads the file's lines past the header, refusing what does not parse.
class StateReader {
 public:
  StateReader(const std::string& path, const std::string& body)
      : path_(path), in_(body) {}

  [[noreturn]] void refuse(const std::string& why) const {
    throw UsageError("--initial " + path_ + ": " + why);
  }

  std::istringstream& line(const std::string& key) {
    std::string text;
    if (!std::getline(in_, text)) refuse("it ends before its \"" + key + "\" line");
    current_.clear();
    current_.str(text);
    std::string word;
    current_ >> word;
    if (word != key)
      refuse("a \"" + key + "\" line was expected, found \"" + text + "\"");
    return current_;
  }

  double number(std::istringstream& in, const std::string& key) {
    std::string word;
    in >> word;
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    if (word.empty() || *end != '\0')
      refuse("the \"" + key + "\" line holds \"" + word + "\", not a number");
    return value;
  }

  std::vector<double> numbers(std::istringstream& in, const std::string& key) {
    long count = -1;
    in >> count;
    if (!in || count < 0 || count > 1000000)
      refuse("the \"" + key + "\" line has no count of values");
    std::vector<double> values;
    for (long i = 0; i < count; ++i) values.push_back(number(in, key));
    return values;
  }

  bool atEnd() { return in_.peek() == std::char_traits<char>::eof(); }

 private:
  std::string path_;
  std::istringstream in_;
  std::istringstream current_;
};

// Splits off the checksum line and checks it over the rest.
std::string checkedBody(const std::string& path, const std::string& text) {
  const std::string key = "checksum ";
  const auto at = text.rfind("\n" + key);
  if (at == std::string::npos)
    throw UsageError("--initial " + path +
                     ": no checksum line; not a saved state of rigsim, or cut short");
  const std::string body = text.substr(0, at + 1);
  std::string given = text.substr(at + 1 + key.size());
  while (!given.empty() && (given.back() == '\n' || given.back() == '\r'))
    given.pop_back();
  if (given != hashText(fnv1a(body)))
    throw UsageError("--initial " + path +
                     ": the checksum does not match its contents; the file "
                     "is damaged");
  return body;
}

// The version first: another version may check its contents otherwise.
void checkVersion(const std::string& path, const std::string& text) {
  std::istringstream in(text);
  std::string magic;
  int version = 0;
  in >> magic >> version;
  if (magic != kMagic)
    throw UsageError("--initial " + path + ": not a saved state of rigsim");
  if (version != kStateFileVersion)
    throw UsageError("--initial " + path + ": it is of format version " +
                     std::to_string(version) + "; this rigsim reads version " +
                     std::to_string(kStateFileVersion));
}

void checkHeader(StateReader& reader, const std::string& libraryPath) {
  reader.line(kMagic);
  std::string name;
  reader.line("library") >> name;
  if (name != fileName(libraryPath))
    reader.refuse("it is a state of " + name + ", not of " +
                  fileName(libraryPath));
  std::string hash;
  reader.line("library-hash") >> hash;
  if (hash != hashText(fileContentHash(libraryPath)))
    reader.refuse("it was saved from another build of " + name +
                  " (the library's content hash differs)");
}

}  // namespace

std::uint64_t fileContentHash(const std::string& path) {
  return fnv1a(readWhole(path, "the library"));
}

void writeStateFile(const std::string& path, const std::string& libraryPath,
                    const OperatingState& state) {
  std::string body = std::string(kMagic) + " " +
                     std::to_string(kStateFileVersion) + "\n";
  body += "library " + fileName(libraryPath) + "\n";
  body += "library-hash " + hashText(fileContentHash(libraryPath)) + "\n";
  body += "time " + hexNumber(state.time) + "\n";
  body += "input " + hexNumber(state.input) + "\n";
  body += "solver-step " + hexNumber(state.solverStep) + "\n";
  body += valuesLine("states", state.states);
  for (std::size_t i = 0; i < state.dwork.size(); ++i) {
    std::string name = i < state.dworkNames.size() ? state.dworkNames[i] : "";
    if (name.empty() || name.find_first_of(" \t\n") != std::string::npos)
      name = "dwork" + std::to_string(i);
    body += valuesLine("dwork " + name, state.dwork[i]);
  }
  const std::string text = body + "checksum " + hashText(fnv1a(body)) + "\n";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw OutputError("--save-final " + path + " cannot be written");
}

OperatingState readStateFile(const std::string& path,
                             const std::string& libraryPath) {
  const std::string text = readWhole(path, "--initial");
  checkVersion(path, text);
  StateReader reader(path, checkedBody(path, text));
  checkHeader(reader, libraryPath);
  OperatingState state;
  state.time = reader.number(reader.line("time"), "time");
  state.input = reader.number(reader.line("input"), "input");
  state.solverStep = reader.number(reader.line("solver-step"), "solver-step");
  state.states = reader.numbers(reader.line("states"), "states");
  while (!reader.atEnd()) {
    std::istringstream& line = reader.line("dwork");
    std::string name;
    line >> name;
    state.dworkNames.push_back(name);
    state.dwork.push_back(reader.numbers(line, "dwork"));
  }
  return state;
}

}  // namespace rigsim
