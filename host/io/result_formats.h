// The writers behind writeResults, one per file format.  Each writes a
// whole file at the path it is given and throws OutputError with a reason.
#pragma once

#include <string>

#include "host/io/results.h"

namespace rigsim {

void writeCsvFile(const std::string& path, const ResultTable& table);
void writeMatFile(const std::string& path, const ResultTable& table);

// A column heading: the name with its unit, "junction_head [m]".
std::string columnHeading(const std::string& name, const std::string& unit);

// Throws std::invalid_argument unless every row has one value per column
// and there is one row per time.
void checkShape(const ResultTable& table);

}  // namespace rigsim
