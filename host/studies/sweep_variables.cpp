// The variables of a sweep: reading NAME=FROM:TO:COUNT and the values of
// its range.
#include "host/studies/sweep_variables.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <vector>

#include "host/base/errors.h"
#include "host/base/format.h"
#include "host/io/text.h"

namespace rigsim {
namespace {

bool isNameStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::optional<double> rangeNumber(const std::string& text) {
  return parseNumber(text, NumberRange::Normal);
}

// The pieces of FROM:TO:COUNT (or VALUE), each without its blanks.
std::vector<std::string> rangePieces(std::string_view range) {
  std::vector<std::string> pieces;
  for (const auto piece : text::split(range, ':')) pieces.emplace_back(piece);
  return pieces;
}

// Throws unless the range's count fits its ends: a whole count from 1 up,
// one value for a range of one point and several for a wider one.
void checkRange(const std::string& text, const std::vector<std::string>& pieces,
                const SweepVariable& variable, double count) {
  if (count != std::floor(count) || count < 1.0 || count > 1e6)
    throw UsageError("--vary " + text + ": the count must be a whole number "
                     "from 1 up; " + pieces[2] + " gives an empty range");
  if (variable.from > variable.to)
    throw UsageError("--vary " + text + ": the range runs backwards (" +
                     pieces[0] + " is above " + pieces[1] +
                     "); give the smaller end first");
  if (count == 1.0 && variable.from != variable.to)
    throw UsageError("--vary " + text + ": one value cannot span " + pieces[0] +
                     " to " + pieces[1] + "; give a count of 2 or more");
  if (count > 1.0 && variable.from == variable.to)
    throw UsageError("--vary " + text + ": a range from " + pieces[0] +
                     " to itself holds one value; give a count of 1");
}

}  // namespace

bool isVariableName(std::string_view text) {
  return !text.empty() && isNameStart(text[0]) &&
         std::all_of(text.begin(), text.end(), isNameChar);
}

double SweepVariable::valueAt(int k) const {
  if (count <= 1) return from;
  if (k == 0) return from;
  if (k == count - 1) return to;
  const double intervals = static_cast<double>(count - 1);
  // Each end divided first, so that a range wider than the largest double
  // (-1.7e308 to 1.7e308) has a finite step.
  const double step = to / intervals - from / intervals;
  double exact = from + step * static_cast<double>(k);
  if (!std::isfinite(exact)) {
    // The step times k overflowed: the same point as a weighted mean of
    // the ends, each weight at most 1, kept within the range.
    const double t = static_cast<double>(k) / intervals;
    exact = std::clamp(from * (1.0 - t) + to * t, from, to);
  }
  // The value with the fewest digits within a billionth of a step, so that
  // 0.1 to 1.2 in 12 steps gives 0.4 and not 0.39999999999999997.
  for (int digits = 1; digits < kAllDigits; ++digits) {
    const double rounded = *parseNumber(formatNumber(exact, digits), NumberRange::Any);
    if (std::fabs(rounded - exact) <= 1e-9 * step) return rounded;
  }
  return exact;
}

SweepVariable parseSweepVariable(const std::string& text) {
  const auto equals = text.find('=');
  const std::string name(text::trim(std::string_view(text).substr(0, equals)));
  if (equals == std::string::npos || !isVariableName(name))
    throw UsageError("--vary " + text + ": write NAME=FROM:TO:COUNT, such "
                     "as rate=0.1:2:20");
  const auto pieces = rangePieces(std::string_view(text).substr(equals + 1));
  const bool oneValue = pieces.size() == 1;
  const bool wholeRange = pieces.size() == 3;
  const auto from = rangeNumber(pieces[0]);
  const auto to = oneValue ? from : wholeRange ? rangeNumber(pieces[1]) : std::nullopt;
  const auto count = oneValue     ? std::optional<double>(1.0)
                     : wholeRange ? rangeNumber(pieces[2])
                                  : std::nullopt;
  if (!from || !to || !count)
    throw UsageError("--vary " + text + ": write NAME=FROM:TO:COUNT with "
                     "numbers, such as rate=0.1:2:20");
  SweepVariable variable;
  variable.name = name;
  variable.from = *from;
  variable.to = *to;
  checkRange(text, pieces, variable, *count);
  variable.count = static_cast<int>(*count);
  return variable;
}

}  // namespace rigsim
