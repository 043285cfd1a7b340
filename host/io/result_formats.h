// The result files behind openResultFile and openPlotFile, and the pieces
// of them that other writers of tables share and tests look at.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/io/result_file.h"
#include "host/io/results.h"

namespace rigsim {

std::unique_ptr<ResultFile> openCsvFile(const std::string& path,
                                        std::vector<OutputColumn> columns);
std::unique_ptr<ResultFile> openMatFile(const std::string& path,
                                        std::vector<OutputColumn> columns);

// The plot's panels are 1000 pixels wide; more than a few rows per pixel
// only slow gnuplot down.
constexpr std::size_t kPlotBins = 4000;

// The rows of each column that a plot draws, gathered row by row from a
// run of `rows` rows from time `start` to `end`: all of them when there are
// at most two per time bin, otherwise the smallest and the largest value
// of each bin in the order they occur, which keeps every peak of a fast
// oscillation in the picture.  Memory: a few values per bin and column.
class PlotEnvelope {
 public:
  PlotEnvelope(std::size_t columns, std::size_t rows, double start,
               double end);
  // Row `index` (counted from 0, in order) at `time`.
  void add(std::size_t index, double time, const double* outputs);

  struct Point {
    std::size_t row;
    double time, value;
  };
  // The points of one column, in row order.
  std::vector<Point> points(std::size_t column) const;

 private:
  struct Extremes {
    Point low, high;
    bool used = false;
  };
  std::size_t binOf(std::size_t index, double time) const;

  std::size_t columns_;
  std::size_t rows_;
  double start_, span_;
  std::size_t bins_;
  std::vector<Extremes> extremes_;  // bins_ by columns_, bin-major
};

// The row indices of one column of a table that a plot draws.
std::vector<std::size_t> rowsToDraw(const ResultTable& table,
                                    std::size_t column);

// A column heading: the name with its unit, "junction_head [m]".
std::string columnHeading(const std::string& name, const std::string& unit);

// A CSV field as rigsim writes it: as it is, or in double quotes (with each
// quote in it doubled) when a reader would split it (a comma, a quote, a
// line end) or lose its leading or trailing blanks.
std::string csvField(const std::string& field);

// Throws std::invalid_argument unless every row has one value per column
// and there is one row per time.
void checkShape(const ResultTable& table);

}  // namespace rigsim
