// Small text helpers shared by the readers of input and result files.
#pragma once

#include <string_view>
#include <vector>

namespace rigsim::text {

// The text without leading and trailing blanks (spaces, tabs, CR).
std::string_view trim(std::string_view text);

// The text before a '#' comment.
std::string_view stripComment(std::string_view line);

// The pieces between separators, each trimmed; "a,,b" gives three pieces.
std::vector<std::string_view> split(std::string_view text, char separator);

}  // namespace rigsim::text
