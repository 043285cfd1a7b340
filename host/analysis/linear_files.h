// A linear model written for other programs: a MAT file that Octave's
// control package turns into a state-space model (ss(A, B, C, D)), and a
// CSV table of [A B; C D] with the names of its rows and columns.
#pragma once

#include <string>

#include "host/analysis/linearize.h"

namespace rigsim {

// By the extension, .mat or .csv.  Throws OutputError.
void writeLinearModel(const std::string& path, const LinearModel& model);

}  // namespace rigsim
