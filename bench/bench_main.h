// What the benchmark programs share: a display reporter that keeps what it
// shows, so that a program can summarise its results afterwards, and a
// main loop that ends non-zero when a benchmark could not run.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// Forwards every report to the display reporter chosen on the command line
// (--benchmark_format) and keeps the reports.
class KeepingReporter final : public benchmark::BenchmarkReporter {
 public:
  KeepingReporter();

  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

  // The report of the benchmark named `name`: the median when it was
  // repeated.  Null when it did not run or reported an error.
  const Run* run(const std::string& name) const;
  // The benchmarks that reported an error, with their messages.
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  std::unique_ptr<benchmark::BenchmarkReporter> display_;
  std::map<std::string, Run> single_, median_;
  std::vector<std::string> failures_;
};

// Runs the benchmarks the command line selects, then `summarise` (when
// given) on what was kept.  Returns the exit status: non-zero for a flag
// that Google Benchmark does not know, a filter that selects nothing, or
// any benchmark that reported an error.
int runBenchmarks(
    int argc, char** argv,
    const std::function<void(const KeepingReporter&)>& summarise = {});

}  // namespace bench
