#include "host/io/row_sink.h"

#include <algorithm>

namespace rigsim {

TableSink::TableSink(std::vector<OutputColumn> columns) {
  table_.columns = std::move(columns);
}

void TableSink::addRow(double time, const double* outputs) {
  table_.time.push_back(time);
  table_.rows.emplace_back(outputs, outputs + table_.columns.size());
}

void LastRowSink::addRow(double time, const double* outputs) {
  ++rows_;
  time_ = time;
  std::copy(outputs, outputs + outputs_.size(), outputs_.begin());
}

void RowFanout::addRow(double time, const double* outputs) {
  for (RowSink* sink : sinks_) sink->addRow(time, outputs);
}

}  // namespace rigsim
