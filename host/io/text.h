// Small text helpers shared by the readers of input and result files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rigsim::text {

// The text without leading and trailing blanks (spaces, tabs, CR).
std::string_view trim(std::string_view text);

// The text before a '#' comment.
std::string_view stripComment(std::string_view line);

// The pieces between separators, each trimmed; "a,,b" gives three pieces.
std::vector<std::string_view> split(std::string_view text, char separator);

// The whole text read as a decimal number, or nothing.  Non-finite values
// are accepted only when asked for, since a user's input must be a real
// number but a result file may carry the nan of a run that went wrong.
std::optional<double> parseNumber(std::string_view text,
                                  bool allowNonFinite = false);

// A number as its shortest text for messages ("0.25", "1e-05").
std::string formatNumber(double value);

}  // namespace rigsim::text
