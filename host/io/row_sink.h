// Where the rows of a run go as the run makes them: result files, memory,
// or both.  A run hands every row to one sink the moment it has it, so
// that nothing needs to hold the whole run unless a caller asks for it.
#pragma once

#include <cstddef>
#include <vector>

#include "host/io/results.h"

namespace rigsim {

class RowSink {
 public:
  virtual ~RowSink() = default;
  // One row: the time and one value per output column, in column order.
  // A sink that fails keeps its error for later (a result file reports it
  // when it is committed); the run goes on.
  virtual void addRow(double time, const double* outputs) = 0;
};

// The rows kept in memory, as a table with the given columns.
class TableSink final : public RowSink {
 public:
  explicit TableSink(std::vector<OutputColumn> columns);
  void addRow(double time, const double* outputs) override;
  const ResultTable& table() const { return table_; }
  ResultTable takeTable() { return std::move(table_); }

 private:
  ResultTable table_;
};

// The number of rows and the last of them: what a report of the run needs.
class LastRowSink final : public RowSink {
 public:
  explicit LastRowSink(std::size_t columns) : outputs_(columns) {}
  void addRow(double time, const double* outputs) override;
  std::size_t rows() const { return rows_; }
  double time() const { return time_; }
  const std::vector<double>& outputs() const { return outputs_; }

 private:
  std::size_t rows_ = 0;
  double time_ = 0.0;
  std::vector<double> outputs_;
};

// Hands each row to every sink added, in the order they were added.  The
// sinks are not owned.
class RowFanout final : public RowSink {
 public:
  void add(RowSink& sink) { sinks_.push_back(&sink); }
  void addRow(double time, const double* outputs) override;

 private:
  std::vector<RowSink*> sinks_;
};

}  // namespace rigsim
