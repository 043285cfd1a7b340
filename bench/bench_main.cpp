#include "bench/bench_main.h"

#include <cstdio>

namespace bench {

KeepingReporter::KeepingReporter()
    : display_(benchmark::CreateDefaultDisplayReporter()) {}

bool KeepingReporter::ReportContext(const Context& context) {
  return display_->ReportContext(context);
}

void KeepingReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    const std::string name = run.run_name.str();
    if (run.error_occurred) {
      failures_.push_back(name + ": " + run.error_message);
    } else if (run.run_type == Run::RT_Iteration) {
      single_[name] = run;
    } else if (run.aggregate_name == "median") {
      median_[name] = run;
    }
  }
  display_->ReportRuns(runs);
}

void KeepingReporter::Finalize() { display_->Finalize(); }

const benchmark::BenchmarkReporter::Run* KeepingReporter::run(
    const std::string& name) const {
  for (const auto* kept : {&median_, &single_}) {
    const auto found = kept->find(name);
    if (found != kept->end()) return &found->second;
  }
  return nullptr;
}

int runBenchmarks(
    int argc, char** argv,
    const std::function<void(const KeepingReporter&)>& summarise) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  KeepingReporter reporter;
  const std::size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (ran == 0) {
    std::fprintf(stderr, "no benchmark matches the filter\n");
    return 1;
  }
  if (summarise) summarise(reporter);
  for (const std::string& failure : reporter.failures())
    std::fprintf(stderr, "benchmark failed: %s\n", failure.c_str());
  return reporter.failures().empty() ? 0 : 1;
}

}  // namespace bench
