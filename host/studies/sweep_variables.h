// The variables of a sweep: "NAME=FROM:TO:COUNT" read from the command
// line, and the COUNT values each stands for.
#pragma once

#include <string>
#include <string_view>

namespace rigsim {

// A variable of the sweep: COUNT values spaced evenly from FROM to TO.
struct SweepVariable {
  std::string name;
  double from = 0.0;
  double to = 0.0;
  int count = 1;

  // Value k of COUNT: FROM + k (TO - FROM) / (COUNT - 1) in the fewest
  // digits that stay within a billionth of a step of it; the ends exactly.
  double valueAt(int k) const;
};

// "NAME=FROM:TO:COUNT" (or "NAME=VALUE", one value); blanks around the
// name and each number are left out, as in an input table.  Throws
// UsageError on a malformed text, a COUNT below 1, a backwards range (FROM
// above TO) or a range whose COUNT does not fit it.
SweepVariable parseSweepVariable(const std::string& text);

// A name that a variable may have and a template's placeholder may use:
// letters, digits and _, not starting with a digit.
bool isVariableName(std::string_view text);

}  // namespace rigsim
