/*
 * Supplies the points of a trace, either parsed from a table file or made from the number of
 * sample times. For a table, each line gets a LineReader that knows its place, and the field
 * parsers report faults through it; the first fault throws ScriptError, so no partial list is
 * returned. State and sample time indexes are checked against the block's counts here, and the
 * caller can use them directly. The order of points matters, because one that keeps its states
 * continues from the point before.
 */
#include "tests/trace/trace_script.h"

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace trace_script {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Text of nothing but blanks and tabs gives an empty string.
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Reports a fault of one line of one table.
class LineReader {
 public:
  LineReader(const std::string& path, int line) : path_(path), line_(line) {}

  [[noreturn]] void fail(const std::string& what) const {
    throw ScriptError(path_ + ":" + std::to_string(line_) + ": " + what);
  }

  double number(const std::string& text) const {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Empty text needs its own test, because strtod then stops at the terminator as it does after
    // a full number. "1.5x" fails on the rest, while "inf", "nan" and hex such as "0x1p-3" are
    // accepted.
    if (text.empty() || *end != '\0') fail("\"" + text + "\" is no number");
    return value;
  }

  int index(const std::string& text, int count, const char* what) const {
    const double value = number(text);
    // The range is tested first and in negated form, so NaN fails and only values that fit are
    // cast to int. With a count of 3, "2" passes, "3" is out of range and "1.5" is not whole.
    if (!(value >= 0 && value < count) || value != static_cast<int>(value))
      fail(std::string(what) + " " + text + " is not one of the block's " +
           std::to_string(count));
    return static_cast<int>(value);
  }

 private:
  // A reference, so the path must outlive the reader.
  const std::string& path_;
  int line_;
};

StateSetting states(const LineReader& reader, const std::string& text,
                    int stateCount) {
  StateSetting setting;
  if (text == "keep") return setting;
  std::istringstream words(text);
  std::string scale, offset;
  if (!(words >> scale >> offset))
    reader.fail("states \"" + text + "\" are neither keep nor SCALE OFFSET");
  setting.keep = false;
  setting.scale = reader.number(scale);
  setting.offset = reader.number(offset);
  for (std::string single; words >> single;) {
    const auto equals = single.find('=');
    // The shortest valid form, "x0=1", has four characters. "x12=" passes this test and fails in
    // number(), on the empty value.
    if (single.size() < 4 || single[0] != 'x' || equals == std::string::npos)
      reader.fail("\"" + single + "\" is no xK=VALUE");
    setting.single.emplace_back(
        reader.index(single.substr(1, equals - 1), stateCount, "state"),
        reader.number(single.substr(equals + 1)));
  }
  return setting;
}

Step step(const LineReader& reader, const std::string& text,
          int sampleTimeCount) {
  std::istringstream words(text);
  std::string kind, hit, rest;
  words >> kind >> hit;
  std::getline(words, rest);
  rest = trim(rest);
  Step result;
  if (kind != "major" && kind != "minor")
    reader.fail("step \"" + text + "\" is neither major nor minor");
  result.major = kind == "major";
  // The default Step already means a hit with no single sample time, so nothing else is set.
  // "major hit 1" goes on to the last lines and picks sample time 1.
  if (hit == "hit" && rest.empty()) return result;
  if (hit == "no" && rest == "hit") {
    result.hit = false;
    return result;
  }
  if (hit != "hit") reader.fail("step \"" + text + "\" has no hit or no hit");
  result.onlySampleTime = reader.index(rest, sampleTimeCount, "sample time");
  return result;
}

}  // namespace

std::vector<Point> readTable(const std::string& path, int stateCount,
                             int sampleTimeCount) {
  std::ifstream in(path);
  if (!in) throw ScriptError(path + ": cannot be read");
  std::vector<Point> points;
  int number = 0;
  for (std::string text; std::getline(in, text);) {
    // Counted before blank and comment lines are skipped, so messages give the line as an editor
    // shows it.
    ++number;
    const LineReader reader(path, number);
    if (trim(text).empty() || trim(text)[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream line(text);
    // std::getline yields no field after a bar that ends the line, so "a|keep|0|major hit|" still
    // has four.
    for (std::string field; std::getline(line, field, '|');)
      fields.push_back(trim(field));
    if (fields.size() != 4)
      reader.fail("a point has 4 fields (label | states | input | step), "
                  "not " + std::to_string(fields.size()));
    Point point;
    point.label = fields[0];
    point.states = states(reader, fields[1], stateCount);
    point.input = reader.number(fields[2]);
    point.step = step(reader, fields[3], sampleTimeCount);
    points.push_back(std::move(point));
  }
  if (points.empty()) throw ScriptError(path + ": no points");
  return points;
}

std::vector<Point> declaredScript(int sampleTimeCount) {
  const auto set = [](double scale, double offset) {
    StateSetting setting;
    setting.keep = false;
    setting.scale = scale;
    setting.offset = offset;
    return setting;
  };
  const StateSetting keep;
  const Step majorHit;
  // "held states" reuses what "states up" left, so these two must stay together.
  std::vector<Point> points = {
      {"initial state", keep, 0.0, majorHit},
      {"states up", set(1, 0.5), 0.5, majorHit},
      {"held states, input reversed", keep, -0.5, majorHit},
      {"states down", set(1, -0.5), -0.5, majorHit},
      {"minor step", set(1, 0.25), 0.25, {false, true, -1}},
      {"minor without hit", set(2, 0.75), -0.1, {false, false, -1}},
      {"major without hit", set(2, -0.75), -0.1, {true, false, -1}},
  };
  // With a single sample time these points would add no new choice of hits. With two, the script
  // grows from 15 to 17 points.
  if (sampleTimeCount > 1)
    for (int k = 0; k < sampleTimeCount; ++k)
      points.push_back({"hit of sample time " + std::to_string(k) + " alone",
                        set(1, 0.5), 0.3, {true, true, k}});
  // "after NaN states" has to follow directly: its states are finite again, so a NaN still seen
  // there comes from something the block kept.
  const Point rest[] = {
      {"states zero", set(0, 0), 0.0, majorHit},
      {"states scaled", set(3, 10), -0.05, majorHit},
      {"large input", set(1, 0.5), 1e6, majorHit},
      {"large negative input", set(1, 0.5), -1e6, majorHit},
      {"infinite input", set(1, 0.5), kInf, majorHit},
      {"NaN input", set(1, 0.5), kNaN, majorHit},
      {"NaN states", set(1, kNaN), 0.0, majorHit},
      {"after NaN states", set(1, 0.5), 0.0, majorHit},
  };
  points.insert(points.end(), std::begin(rest), std::end(rest));
  return points;
}

}  // namespace trace_script
