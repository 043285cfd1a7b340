// rigcompare: the lumped and the distributed model's results side by side.
//
//   rigcompare [--from T] [--to T] LUMPED.csv DISTRIBUTED.csv
//
// Prints the means of steady flow, end-node pressure, shaft speed and power
// over the window (by default all the time both files cover) and how far
// the distributed model lies from the lumped one.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "host/base/errors.h"
#include "host/base/format.h"
#include "host/io/results.h"
#include "plant/comparison.h"

namespace {

constexpr const char* kUsage =
    "usage: rigcompare [--from T] [--to T] LUMPED.csv DISTRIBUTED.csv\n";

struct Options {
  std::optional<double> from, to;
  std::vector<std::string> files;
};

double timeOption(const std::string& name, const char* value) {
  const auto time = value ? rigsim::parseNumber(value) : std::nullopt;
  if (!time) throw rigsim::UsageError(name + " needs a time in seconds");
  return *time;
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--from" || argument == "--to") {
      auto& slot = argument == "--from" ? options.from : options.to;
      slot = timeOption(argument, i + 1 < argc ? argv[++i] : nullptr);
    } else if (argument.rfind("--", 0) == 0) {
      throw rigsim::UsageError("unknown option " + argument);
    } else {
      options.files.push_back(argument);
    }
  }
  if (options.files.size() != 2) {
    throw rigsim::UsageError("give two result files, the lumped model's first");
  }
  return options;
}

// By default the time that both runs cover.
plant::TimeWindow windowOf(const Options& options,
                            const rigsim::ResultTable& a,
                            const rigsim::ResultTable& b) {
  if (a.time.empty() || b.time.empty()) {
    throw rigsim::UsageError("a result file has no rows");
  }
  return {options.from.value_or(std::max(a.time.front(), b.time.front())),
          options.to.value_or(std::min(a.time.back(), b.time.back()))};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  try {
    const auto options = parseOptions(argc, argv);
    const auto lumped = rigsim::readResults(options.files[0]);
    const auto distributed = rigsim::readResults(options.files[1]);
    const auto window = windowOf(options, lumped, distributed);
    const auto compared = plant::compareModels(lumped, distributed, window);
    std::printf("lumped:      %s\ndistributed: %s\n%s",
                options.files[0].c_str(), options.files[1].c_str(),
                plant::summaryTable(compared, window).c_str());
    return 0;
  } catch (const rigsim::UsageError& error) {
    std::fprintf(stderr, "rigcompare: %s\n%s", error.what(), kUsage);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "rigcompare: %s\n", error.what());
  }
  return 1;
}
