#include "host/format.h"

#include <cstdio>

namespace rigsim {

std::string formatNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

}  // namespace rigsim
