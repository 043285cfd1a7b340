// The writers behind writeResults and writePlot.  Each writes a whole file
// at the path it is given and throws OutputError with a reason.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/io/results.h"

namespace rigsim {

void writeCsvFile(const std::string& path, const ResultTable& table);
void writeMatFile(const std::string& path, const ResultTable& table);

// The plot's panels are 1000 pixels wide; more than a few rows per pixel
// only slow gnuplot down.
constexpr std::size_t kPlotBins = 4000;

// The rows of one column that the plot draws: all of them when there are
// at most two per time bin, otherwise the smallest and the largest value of
// each bin in the order they occur, which keeps every peak of a fast
// oscillation in the picture.
std::vector<std::size_t> rowsToDraw(const ResultTable& table,
                                    std::size_t column);

// A column heading: the name with its unit, "junction_head [m]".
std::string columnHeading(const std::string& name, const std::string& unit);

// Throws std::invalid_argument unless every row has one value per column
// and there is one row per time.
void checkShape(const ResultTable& table);

}  // namespace rigsim
