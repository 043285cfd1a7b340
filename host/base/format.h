// Numbers as rigsim reads them (command line, input and result files) and
// writes them (messages, tables, result files): one parser, one formatter.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace rigsim {

// Significant digits by use: messages and tables; the short form in which
// an input signal describes itself; every digit a double carries, for
// result files that must read back as the values computed.
constexpr int kMessageDigits = 10;
constexpr int kBriefDigits = 6;
constexpr int kAllDigits = 17;

// Room for the text of any double at up to kAllDigits digits.
using NumberText = std::array<char, 32>;

// Up to `digits` significant digits, no trailing zeros: "6.70123",
// "1e-10".  The first form writes into `text` and returns it, for writers
// that format millions of numbers.
const char* formatNumber(double value, int digits, NumberText& text);
std::string formatNumber(double value, int digits = kMessageDigits);

// The fewest digits that read back as the same double, in whichever of the
// plain and the exponent form is shorter: "0.1", "412.10465712345",
// "1e-07", "1.5e+300".  Several times faster than formatting every digit,
// for result files.  Writes into `text` and returns it.
const char* shortestNumber(double value, NumberText& text);
// The same text written at `first`, with room for a NumberText at least;
// returns the end of the text (no terminating null).
char* shortestNumber(double value, char* first);

// The fewest digits that read back as the same double, with whole digits
// written out while they fit: "0.4", "20", "1e-07".
std::string exactNumber(double value);

// Which numbers a reader takes.  A result file may carry the nan of a run
// that went wrong, and values that decayed below the normal range; an
// input signal's values must be finite; an option's value (a time, a
// tolerance, a step) below the normal range is a slip that the solvers
// would turn into nonsense, so options take zero or normal magnitudes.
enum class NumberRange { Normal, Finite, Any };

// The whole text read as a decimal number within `range`, or nothing: one
// leading '+' is allowed, blanks are not.
std::optional<double> parseNumber(std::string_view text,
                                  NumberRange range = NumberRange::Finite);

}  // namespace rigsim
