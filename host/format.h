// Numbers as rigsim shows them in messages and tables.
#pragma once

#include <string>

namespace rigsim {

// Up to ten significant digits, no trailing zeros: "6.70123", "1e-10".
std::string formatNumber(double value);

}  // namespace rigsim
