#include "host/base/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace rigsim {

const char* formatNumber(double value, int digits, NumberText& text) {
  std::snprintf(text.data(), text.size(), "%.*g", digits, value);
  return text.data();
}

char* shortestNumber(double value, char* first) {
  // The longest shortest form, "-2.2250738585072014e-308", fits with room
  // to spare, so the conversion cannot run out of space.
  return std::to_chars(first, first + sizeof(NumberText) - 1, value).ptr;
}

const char* shortestNumber(double value, NumberText& text) {
  *shortestNumber(value, text.data()) = '\0';
  return text.data();
}

std::string formatNumber(double value, int digits) {
  NumberText text;
  return formatNumber(value, digits, text);
}

std::string exactNumber(double value) {
  NumberText text;
  int digits = 1;
  for (; digits < kAllDigits; ++digits)
    if (parseNumber(formatNumber(value, digits, text), NumberRange::Any) == value) break;
  const double magnitude = std::fabs(value);
  const int wholeDigits =
      magnitude >= 1.0 && std::isfinite(magnitude)
          ? static_cast<int>(std::floor(std::log10(magnitude))) + 1
          : 0;
  return formatNumber(value, std::min(kAllDigits, std::max(digits, wholeDigits)),
                      text);
}

std::optional<double> parseNumber(std::string_view text, NumberRange range) {
  // from_chars takes no leading '+'; people write "+0.25" for a rate.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-')
      return std::nullopt;
  }
  double value = 0.0;
  const auto [end, status] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (status != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  switch (range) {
    case NumberRange::Normal:
      if (value != 0.0 && !std::isnormal(value)) return std::nullopt;
      break;
    case NumberRange::Finite:
      if (!std::isfinite(value)) return std::nullopt;
      break;
    case NumberRange::Any:
      break;
  }
  return value;
}

}  // namespace rigsim
