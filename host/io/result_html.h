// The interactive results page: one self-contained HTML file (uPlot and
// the data inside, nothing fetched) with a panel per output, their time
// axes zoomed and panned together, the exact values under the cursor, and
// every peak drawn at any zoom.
//
// Each run's rows go into the page as a pyramid of levels: the rows
// themselves while a run has at most kPageRows of them, and levels of the
// smallest and the largest value of each time bin (kPageFinestBins bins
// at the finest, a quarter as many at each coarser level while at least
// kPageCoarsestBins remain: 65536, 16384 and 4096; beside the rows, only
// the levels that thin them eightfold or more).  The page draws, for its zoom, the coarsest level
// whose bins are no wider than a pixel.  Memory and page size are bounded
// by those numbers, whatever the length of the run.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/io/result_file.h"
#include "host/io/results.h"

namespace rigsim {

constexpr std::size_t kPageRows = 1u << 17;
constexpr std::size_t kPageFinestBins = 1u << 16;
constexpr std::size_t kPageCoarsestBins = 2048;

// The page of one run, filled row by row like the other result files.
class ResultPage : public ResultFile {
 public:
  using ResultFile::ResultFile;
  // The run stopped before its stop time: the page marks where.
  virtual void markStopped() = 0;
};

std::unique_ptr<ResultPage> openResultPage(const std::string& htmlPath,
                                           std::vector<OutputColumn> columns,
                                           std::string title,
                                           std::string subtitle);

// One run of a sweep page: its rows in a CSV result file, the legend's
// label (the varied values) and whether it stopped early.
struct PageRun {
  std::string label;
  std::string csvPath;
  bool stopped = false;
};

// The page of a sweep: the runs overlaid in each panel, read one at a time
// from their result files.  Complete or not at all; throws OutputError
// (also for a run file that cannot be read).
void writeSweepPage(const std::string& htmlPath,
                    const std::vector<OutputColumn>& columns,
                    const std::vector<PageRun>& runs, const std::string& title,
                    const std::string& subtitle);

}  // namespace rigsim
