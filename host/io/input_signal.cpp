#include "host/io/input_signal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string_view>

#include "host/base/errors.h"
#include "host/base/format.h"
#include "host/io/text.h"

namespace rigsim {

namespace {

// An input describes itself and its faults with numbers in short form.
std::string briefNumber(double value) {
  return formatNumber(value, kBriefDigits);
}

// A table lists at most this many steps in its description.
constexpr std::size_t kStepsDescribed = 6;
// An input file is read whole into memory, and each of its rows is a time
// event; a larger file is a mistake (a wrong path, a device).
constexpr std::size_t kLargestInputFile = 64u << 20;
// A message quotes at most this much of an argument.
constexpr std::size_t kArgumentQuoted = 60;

// Beyond this an input value's square is not a finite double, and a block
// that squares its input (a rate, a flow) turns it into infinities on the
// first step.
double largestInputValue() {
  return std::sqrt(std::numeric_limits<double>::max());
}

bool modest(double value) { return std::fabs(value) <= largestInputValue(); }

std::string tooLarge(double value) {
  return "value " + briefNumber(value) + " is beyond +-" +
         briefNumber(largestInputValue()) +
         ", where its square is no longer a finite number";
}

std::string quotedArgument(const std::string& argument) {
  if (argument.size() <= kArgumentQuoted) return "'" + argument + "'";
  return "'" + argument.substr(0, kArgumentQuoted) + "...' (" +
         std::to_string(argument.size()) + " characters)";
}
// A CSV file with more bad rows than this is reported by its first ones.
constexpr std::size_t kBadRowsReported = 10;

struct Samples {
  std::vector<double> times;
  std::vector<double> values;
};

// A table is made of numbers, colons, commas and blanks only; anything
// else in a argument that is not a number is a file name.
bool looksLikeTable(std::string_view argument) {
  return argument.find(':') != std::string_view::npos &&
         argument.find_first_not_of("0123456789.eE+-:, \t") ==
             std::string_view::npos;
}

Samples parseTable(std::string_view argument) {
  Samples samples;
  const auto entries = text::split(argument, ',');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto where = "input table '" + std::string(argument) + "': entry " +
                       std::to_string(i + 1) + " ('" +
                       std::string(entries[i]) + "')";
    const auto fields = text::split(entries[i], ':');
    const auto time = fields.size() == 2 ? parseNumber(fields[0]) : std::nullopt;
    const auto value = fields.size() == 2 ? parseNumber(fields[1]) : std::nullopt;
    if (!time || !value) {
      throw UsageError(where + " is not TIME:VALUE with two finite numbers");
    }
    if (!modest(*value)) throw UsageError(where + ": " + tooLarge(*value));
    if (!samples.times.empty() && *time <= samples.times.back()) {
      throw UsageError(where + ": time " + briefNumber(*time) +
                       " is not after the previous time " +
                       briefNumber(samples.times.back()));
    }
    samples.times.push_back(*time);
    samples.values.push_back(*value);
  }
  return samples;
}

// Reads the time,value rows of a CSV file, collecting every bad row so that
// the user can fix them all at once.
class CsvInputReader {
 public:
  explicit CsvInputReader(std::string path) : path_(std::move(path)) {}

  // `info` describes the path as found before opening it.
  Samples read(const struct stat& info) {
    std::istringstream in(readWhole(info));
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
      readLine(text::trim(text::stripComment(line)), number);
    }
    if (!problems_.empty()) throw UsageError(report());
    if (samples_.times.empty()) {
      throw UsageError("input file '" + path_ + "' has no time,value rows" +
                       (header_.empty() ? ""
                                        : " (its line '" + header_ +
                                              "' was taken for a header)"));
    }
    return std::move(samples_);
  }

 private:
  // Only a regular file of a bounded size is read: a FIFO would block the
  // open, a device or a huge file would be read without end.
  std::string readWhole(const struct stat& info) const {
    requireRegular(info);
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      throw UsageError("cannot read input file '" + path_ +
                       "': " + std::strerror(errno));
    }
    struct stat opened {};
    std::string content;
    const bool regular = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    const bool fits =
        regular && static_cast<std::size_t>(opened.st_size) <= kLargestInputFile;
    if (fits) {
      char buffer[65536];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || content.size() > kLargestInputFile) break;
        content.append(buffer, static_cast<std::size_t>(n));
      }
    }
    const int error = errno;
    close(fd);
    if (!regular) requireRegular(opened);
    if (!fits || content.size() > kLargestInputFile) {
      throw UsageError("input file '" + path_ + "' is larger than " +
                       std::to_string(kLargestInputFile >> 20) +
                       " MiB; rigsim reads an input file whole");
    }
    if (static_cast<off_t>(content.size()) < opened.st_size) {
      throw UsageError("cannot read input file '" + path_ +
                       "': " + std::strerror(error));
    }
    return content;
  }

  void requireRegular(const struct stat& info) const {
    if (S_ISDIR(info.st_mode)) {
      throw UsageError("input file '" + path_ + "' is a directory");
    }
    if (!S_ISREG(info.st_mode)) {
      throw UsageError("input file '" + path_ +
                       "' is not a regular file (a device, a pipe or a "
                       "socket); give a CSV file of time,value rows");
    }
  }

  void readLine(std::string_view content, std::size_t number) {
    if (content.empty()) return;
    const bool first = !seenContent_;
    seenContent_ = true;
    const auto fields = text::split(content, ',');
    const auto time = parseNumber(fields[0]);
    const auto value = fields.size() > 1 ? parseNumber(fields[1]) : std::nullopt;
    // The first line may be a header: a line without a single number.
    if (first && !time && !value) {
      header_ = std::string(content);
      return;
    }
    if (fields.size() != 2) {
      return complain(number, "expected two fields time,value, found " +
                                  std::to_string(fields.size()));
    }
    if (!time || !value) {
      const auto bad = time ? fields[1] : fields[0];
      return complain(number,
                      "'" + std::string(bad) + "' is not a finite number");
    }
    if (!modest(*value)) return complain(number, tooLarge(*value));
    if (lastTime_ && *time <= *lastTime_) {
      return complain(number, "time " + briefNumber(*time) +
                                  " is not after the previous row's time " +
                                  briefNumber(*lastTime_));
    }
    lastTime_ = time;
    samples_.times.push_back(*time);
    samples_.values.push_back(*value);
  }

  void complain(std::size_t number, const std::string& problem) {
    ++badRows_;
    if (problems_.size() < kBadRowsReported) {
      problems_.push_back(path_ + ":" + std::to_string(number) + ": " + problem);
    }
  }

  std::string report() const {
    std::ostringstream message;
    message << "input file '" << path_ << "' has " << badRows_
            << (badRows_ == 1 ? " bad row:" : " bad rows:");
    for (const auto& problem : problems_) message << "\n  " << problem;
    if (badRows_ > problems_.size()) {
      message << "\n  ... and " << badRows_ - problems_.size() << " more";
    }
    return message.str();
  }

  std::string path_;
  Samples samples_;
  std::optional<double> lastTime_;
  bool seenContent_ = false;
  std::string header_;
  std::size_t badRows_ = 0;
  std::vector<std::string> problems_;
};

}  // namespace

InputSignal::InputSignal(Shape shape, std::vector<double> times,
                         std::vector<double> values, std::string source)
    : shape_(shape),
      times_(std::move(times)),
      values_(std::move(values)),
      source_(std::move(source)) {}

InputSignal InputSignal::parse(const std::string& argument) {
  const auto trimmed = text::trim(argument);
  if (trimmed.empty()) {
    throw UsageError(
        "empty input: give a number, a table T0:V0,T1:V1,... or a CSV file");
  }
  if (const auto constant = parseNumber(trimmed)) {
    if (!modest(*constant)) throw UsageError("input " + tooLarge(*constant));
    return InputSignal(Shape::Constant, {}, {*constant}, {});
  }
  if (looksLikeTable(trimmed)) {
    auto table = parseTable(trimmed);
    return InputSignal(Shape::Steps, std::move(table.times),
                       std::move(table.values), {});
  }
  struct stat info {};
  if (stat(argument.c_str(), &info) != 0) {
    const bool tooLong = errno == ENAMETOOLONG;
    throw UsageError("input " + quotedArgument(argument) +
                     " is neither a number, nor a table T0:V0,T1:V1,..., " +
                     (tooLong ? "and too long to be a file name"
                              : "nor an existing CSV file"));
  }
  auto rows = CsvInputReader(argument).read(info);
  return InputSignal(Shape::Linear, std::move(rows.times),
                     std::move(rows.values), "CSV file '" + argument + "'");
}

InputSignal InputSignal::samples(std::vector<double> times,
                                 std::vector<double> values,
                                 const std::string& source) {
  if (times.empty() || times.size() != values.size()) {
    throw UsageError(source + ": needs time,value rows, got " +
                     std::to_string(times.size()) + " times and " +
                     std::to_string(values.size()) + " values");
  }
  for (std::size_t k = 0; k < times.size(); ++k) {
    const auto where = source + ": row " + std::to_string(k + 1);
    if (!std::isfinite(times[k]) || !std::isfinite(values[k])) {
      throw UsageError(where + " is not two finite numbers");
    }
    if (!modest(values[k])) throw UsageError(where + ": " + tooLarge(values[k]));
    // Two rows at one time are a step, as a table's entries are: the
    // first row's value up to that time, the second's from it on.  A third
    // row at the same time would say nothing the two do not.
    const bool step = k > 0 && times[k] == times[k - 1] &&
                      (k < 2 || times[k - 2] != times[k]);
    if (k > 0 && times[k] <= times[k - 1] && !step) {
      throw UsageError(where + ": time " + briefNumber(times[k]) +
                       (times[k] == times[k - 1]
                            ? " is the time of two rows before it; a step "
                              "takes two rows at one time"
                            : " is not after the previous row's time " +
                                  briefNumber(times[k - 1])));
    }
  }
  return InputSignal(Shape::Linear, std::move(times), std::move(values),
                     source);
}

InputSignal InputSignal::function(std::function<double(double)> valueAt,
                                  const std::string& source) {
  InputSignal signal(Shape::Function, {}, {0.0}, source);
  // The bounds of a number on the command line hold for every value the
  // function gives; one beyond them ends the run, named with its time,
  // rather than turning the block's values into infinities.
  signal.function_ = [valueAt = std::move(valueAt), source](double t) {
    const double value = valueAt(t);
    if (std::isfinite(value) && modest(value)) return value;
    throw RunError(source + " gave " + briefNumber(value) + " at t = " +
                   briefNumber(t) + ": " +
                   (std::isfinite(value) ? tooLarge(value)
                                         : "not a finite number"));
  };
  return signal;
}

double InputSignal::valueAt(double t) const {
  switch (shape_) {
    case Shape::Constant: return values_.front();
    case Shape::Steps: return stepValueAt(t);
    case Shape::Linear: return linearValueAt(t);
    case Shape::Function: return function_(t);
  }
  return values_.front();
}

double InputSignal::stepValueAt(double t) const {
  const auto after = std::upper_bound(times_.begin(), times_.end(), t);
  if (after == times_.begin()) return kValueBeforeTable;
  return values_[static_cast<std::size_t>(after - times_.begin() - 1)];
}

double InputSignal::linearValueAt(double t) const {
  const auto after = std::upper_bound(times_.begin(), times_.end(), t);
  if (after == times_.begin()) return values_.front();
  if (after == times_.end()) return values_.back();
  const auto k = static_cast<std::size_t>(after - times_.begin());
  const double fraction = (t - times_[k - 1]) / (times_[k] - times_[k - 1]);
  return values_[k - 1] + (values_[k] - values_[k - 1]) * fraction;
}

double InputSignal::segmentSlope(std::size_t k) const {
  if (k == 0 || k == times_.size()) return 0.0;
  // A step's segment has no length; its slope is never asked for, since
  // breakpoints() takes a step for a breakpoint by itself.
  if (times_[k] == times_[k - 1]) return 0.0;
  return (values_[k] - values_[k - 1]) / (times_[k] - times_[k - 1]);
}

bool InputSignal::linearBreaksAt(std::size_t k) const {
  const bool stepAfter = k + 1 < times_.size() && times_[k + 1] == times_[k];
  const bool stepBefore = k > 0 && times_[k - 1] == times_[k];
  if (stepAfter) return values_[k + 1] != values_[k] ||
                        segmentSlope(k) != segmentSlope(k + 2);
  // The second row of a step: its time was taken at the first row.
  if (stepBefore) return false;
  return segmentSlope(k) != segmentSlope(k + 1);
}

std::vector<double> InputSignal::breakpoints() const {
  std::vector<double> times;
  for (std::size_t k = 0; k < times_.size(); ++k) {
    const double before = k > 0 ? values_[k - 1] : kValueBeforeTable;
    const bool jumps = shape_ == Shape::Steps && values_[k] != before;
    const bool bends = shape_ == Shape::Linear && linearBreaksAt(k);
    if (jumps || bends) times.push_back(times_[k]);
  }
  return times;
}

std::string InputSignal::describe() const {
  switch (shape_) {
    case Shape::Constant:
      return "constant " + briefNumber(values_.front());
    case Shape::Steps: {
      if (times_.size() > kStepsDescribed) {
        return "piecewise constant, " + std::to_string(times_.size()) +
               " steps from t=" + briefNumber(times_.front()) + " to t=" +
               briefNumber(times_.back());
      }
      std::string description = "piecewise constant:";
      for (std::size_t k = 0; k < times_.size(); ++k) {
        description += (k ? ", " : " ") + briefNumber(values_[k]) +
                       " from t=" + briefNumber(times_[k]);
      }
      return description;
    }
    case Shape::Linear:
      return source_ + ": " + std::to_string(times_.size()) +
             (times_.size() == 1 ? " row" : " rows") + " from t=" +
             briefNumber(times_.front()) + " to t=" +
             briefNumber(times_.back()) + ", linear in between";
    case Shape::Function:
      return source_;
  }
  return {};
}

}  // namespace rigsim
