// The sweep's input template: an input text with {name} placeholders, and
// the runs it makes with the values of the variables put in.
#pragma once

#include <string>
#include <vector>

#include "host/studies/sweep_variables.h"

namespace rigsim {

// One run of a sweep: the values of the variables, in their order, and the
// input text made from the template.
struct SweepPoint {
  std::vector<double> values;
  std::string input;
};

// Every combination of the variables' values, the first variable slowest.
// Placeholders are written {name}; "{{" and "}}" stand for a brace.  Throws
// UsageError for a placeholder that no variable names, a variable that no
// placeholder uses, a name given twice, or a brace left open.
std::vector<SweepPoint> expandSweep(const std::string& inputTemplate,
                                    const std::vector<SweepVariable>& variables);

}  // namespace rigsim
