// The HTML results page.  The page's markup, style and script (ours and
// uPlot's) are compiled in from web/; this file writes the data between
// them: a JSON object naming the outputs and holding each run's pyramid,
// every array of numbers as base64 of little-endian doubles, which keeps
// each value exact at under eleven characters.
#include "host/io/result_html.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "host/base/errors.h"
#include "host/base/format.h"
#include "host/io/row_spool.h"
#include "host/io/scratch_file.h"
#include "host/io/spooled_file.h"

namespace rigsim {

// Generated from web/ at build time.
extern const char kPageHead[];
extern const char kUplotScript[];
extern const char kPageScript[];

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

void put(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

// A JSON string that is also safe inside a <script> element: "<" is
// escaped, so no "</script>" can end the element early.
std::string jsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || c == '<' || c == '>' || c == '&') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string jsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  NumberText text;
  return formatNumber(value, kAllDigits, text);
}

// Base64 of the doubles' bytes, least significant first whatever the
// machine's order, as the page's Float64Array reads them.
std::string base64(const std::vector<double>& values) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<unsigned char> bytes;
  bytes.reserve(values.size() * 8);
  for (const double value : values) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int b = 0; b < 8; ++b) bytes.push_back((bits >> (8 * b)) & 0xff);
  }
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = bytes[i] << 16;
    if (n > 1) group |= bytes[i + 1] << 8;
    if (n > 2) group |= bytes[i + 2];
    text += kDigits[(group >> 18) & 63];
    text += kDigits[(group >> 12) & 63];
    text += n > 1 ? kDigits[(group >> 6) & 63] : '=';
    text += n > 2 ? kDigits[group & 63] : '=';
  }
  return text;
}

// The pyramid of one run, gathered row by row from a run of `rows` rows
// from `start` to `end`: the rows themselves when there are few enough,
// and at the finest binned level the extremes of each bin and column, from
// which the coarser levels merge.
class RunPyramid {
 public:
  RunPyramid(std::size_t columns, std::size_t rows, double start, double end)
      : columns_(columns),
        rows_(rows),
        start_(start),
        span_(end - start),
        keepRows_(rows <= kPageRows),
        bins_(finestBins(rows)),
        extremes_(bins_ * columns) {
    if (keepRows_) {
      time_.reserve(rows);
      values_.assign(columns, {});
      for (auto& column : values_) column.reserve(rows);
    }
  }

  void add(std::size_t index, double time, const double* outputs) {
    if (keepRows_) {
      time_.push_back(time);
      for (std::size_t j = 0; j < columns_; ++j) values_[j].push_back(outputs[j]);
    }
    if (bins_ > 0) addToBin(binOf(time), index, time, outputs);
    last_.assign(outputs, outputs + columns_);
  }

  // The run's fields of the page's JSON: start, end, last values, levels.
  void writeJson(std::FILE* out) const {
    put(out, "\"start\":" + jsonNumber(start_) +
                 ",\"end\":" + jsonNumber(start_ + span_) + ",\"lastValues\":[");
    for (std::size_t j = 0; j < last_.size(); ++j)
      put(out, (j ? "," : "") + jsonNumber(last_[j]));
    put(out, "],\"levels\":[");
    bool first = true;
    if (keepRows_) {
      put(out, "{\"bin\":0,\"t\":\"" + base64(time_) + "\",\"cols\":[");
      for (std::size_t j = 0; j < columns_; ++j)
        put(out, std::string(j ? "," : "") + "{\"y\":\"" + base64(values_[j]) + "\"}");
      put(out, "]}");
      first = false;
    }
    for (std::size_t merge = 1; bins_ / merge >= kPageCoarsestBins; merge *= 4) {
      // With the rows kept, a level must thin them well to be worth its size.
      if (keepRows_ && 8 * (bins_ / merge) > rows_) continue;
      put(out, first ? "" : ",");
      writeLevel(out, merge);
      first = false;
    }
    put(out, "]");
  }

 private:
  struct Point {
    std::size_t row;
    double time, value;
  };
  struct Extremes {
    Point low, high;
    bool used = false;
  };

  // No binned level for a run that a coarsest level would hold whole.
  static std::size_t finestBins(std::size_t rows) {
    return rows <= 2 * kPageCoarsestBins ? 0 : kPageFinestBins;
  }

  std::size_t binOf(double time) const {
    const double place = span_ > 0 ? (time - start_) / span_ : 0.0;
    const double bin = std::floor(place * static_cast<double>(bins_));
    return static_cast<std::size_t>(std::clamp(bin, 0.0, double(bins_ - 1)));
  }

  void addToBin(std::size_t bin, std::size_t index, double time,
                const double* outputs) {
    Extremes* e = &extremes_[bin * columns_];
    for (std::size_t j = 0; j < columns_; ++j) {
      const Point point{index, time, outputs[j]};
      merge(e[j], {point, point, true});
    }
  }

  static void merge(Extremes& into, const Extremes& from) {
    if (!from.used) return;
    if (!into.used) {
      into = from;
      return;
    }
    if (from.low.value < into.low.value) into.low = from.low;
    if (from.high.value > into.high.value) into.high = from.high;
  }

  // The level of bins `merge` finest bins wide: per column the low and the
  // high of each bin in the order they occurred.
  void writeLevel(std::FILE* out, std::size_t merge) const {
    const std::size_t bins = bins_ / merge;
    put(out, "{\"bin\":" + jsonNumber(span_ / static_cast<double>(bins)) +
                 ",\"cols\":[");
    std::vector<double> times, values;
    for (std::size_t j = 0; j < columns_; ++j) {
      times.clear();
      values.clear();
      for (std::size_t b = 0; b < bins; ++b) {
        Extremes e;
        for (std::size_t k = 0; k < merge; ++k)
          RunPyramid::merge(e, extremes_[(b * merge + k) * columns_ + j]);
        if (!e.used) continue;
        const bool lowFirst = e.low.row <= e.high.row;
        const Point& a = lowFirst ? e.low : e.high;
        const Point& z = lowFirst ? e.high : e.low;
        times.push_back(a.time);
        values.push_back(a.value);
        if (a.row != z.row) {
          times.push_back(z.time);
          values.push_back(z.value);
        }
      }
      put(out, std::string(j ? "," : "") + "{\"t\":\"" + base64(times) +
                   "\",\"y\":\"" + base64(values) + "\"}");
    }
    put(out, "]}");
  }

  std::size_t columns_;
  std::size_t rows_;
  double start_, span_;
  bool keepRows_;
  std::size_t bins_;
  std::vector<Extremes> extremes_;  // bins_ by columns_, bin-major
  std::vector<double> time_;
  std::vector<std::vector<double>> values_;
  std::vector<double> last_;
};

// The page up to the runs' array, and from its end to the page's end.
void writeOpening(std::FILE* out, const std::vector<OutputColumn>& columns,
                  const std::string& title, const std::string& subtitle,
                  const std::string& xLabel) {
  put(out, kPageHead);
  put(out, "<script type=\"application/json\" id=\"rigsim-data\">{\"title\":" +
               jsonString(title) + ",\"subtitle\":" + jsonString(subtitle) +
               ",\"xLabel\":" + jsonString(xLabel) + ",\"columns\":[");
  for (std::size_t j = 0; j < columns.size(); ++j)
    put(out, std::string(j ? "," : "") + "{\"name\":" +
                 jsonString(columns[j].name) + ",\"unit\":" +
                 jsonString(columns[j].unit) + "}");
  put(out, "],\"runs\":[");
}

void writeClosing(std::FILE* out) {
  put(out, "]}</script>\n<script>");
  put(out, kUplotScript);
  put(out, "</script>\n<script>");
  put(out, kPageScript);
  put(out, "</script>\n</body>\n</html>\n");
}

void writeRun(std::FILE* out, bool first, const std::string& label,
              bool stopped, const RunPyramid& pyramid) {
  put(out, std::string(first ? "" : ",") + "{\"label\":" + jsonString(label) +
               ",\"stopped\":" + (stopped ? "true," : "false,"));
  pyramid.writeJson(out);
  put(out, "}");
}

File openPage(const std::string& path) {
  File file(std::fopen(path.c_str(), "w"), std::fclose);
  if (!file) throw OutputError(std::strerror(errno));
  return file;
}

void closePage(File file) {
  if (std::ferror(file.get()) || std::fclose(file.release()) != 0)
    throw OutputError(std::string("cannot write the page: ") +
                      std::strerror(errno));
}

const char* const kTimeLabel = "time [s]";

// A run's page: the rows are spooled during the run; at the end one pass
// over them gathers the pyramid.
class PageFile final : public SpooledFile<ResultPage> {
 public:
  PageFile(std::string path, std::vector<OutputColumn> columns,
           std::string title, std::string subtitle)
      : SpooledFile(std::move(path), std::move(columns)),
        title_(std::move(title)),
        subtitle_(std::move(subtitle)) {}
  ~PageFile() override { discard(); }

  void markStopped() override { stopped_ = true; }

 private:
  void finish(const std::string& target) override {
    if (spool_->rows() == 0 || columns().empty())
      throw OutputError("there are no results");
    RunPyramid pyramid(columns().size(), spool_->rows(), spool_->firstTime(),
                       spool_->lastTime());
    const std::size_t record = 1 + columns().size();
    spool_->read([&](std::size_t first, std::size_t count, const double* rows) {
      for (std::size_t i = 0; i < count; ++i)
        pyramid.add(first + i, rows[i * record], rows + i * record + 1);
    });
    ScratchFile page(directory_, ".html");
    File out = openPage(page.path());
    writeOpening(out.get(), columns(), title_, subtitle_, kTimeLabel);
    writeRun(out.get(), true, title_, stopped_, pyramid);
    writeClosing(out.get());
    closePage(std::move(out));
    page.moveTo(target);
    spool_.reset();
  }

  std::string title_;
  std::string subtitle_;
  bool stopped_ = false;
};

}  // namespace

std::unique_ptr<ResultPage> openResultPage(const std::string& htmlPath,
                                           std::vector<OutputColumn> columns,
                                           std::string title,
                                           std::string subtitle) {
  return std::make_unique<PageFile>(htmlPath, std::move(columns),
                                    std::move(title), std::move(subtitle));
}

void writeSweepPage(const std::string& htmlPath,
                    const std::vector<OutputColumn>& columns,
                    const std::vector<PageRun>& runs, const std::string& title,
                    const std::string& subtitle) {
  replaceFile(htmlPath, [&](const std::string& path) {
    File out = openPage(path);
    writeOpening(out.get(), columns, title, subtitle, kTimeLabel);
    bool first = true;
    for (const PageRun& run : runs) {
      ResultTable table;
      try {
        table = readResults(run.csvPath);
      } catch (const UsageError& error) {
        throw OutputError(error.what());
      }
      if (table.columns.size() != columns.size())
        throw OutputError(run.csvPath + " has " +
                          std::to_string(table.columns.size()) +
                          " outputs, the sweep " + std::to_string(columns.size()));
      if (table.time.empty()) continue;
      RunPyramid pyramid(columns.size(), table.time.size(), table.time.front(),
                         table.time.back());
      for (std::size_t i = 0; i < table.time.size(); ++i)
        pyramid.add(i, table.time[i], table.rows[i].data());
      writeRun(out.get(), first, run.label, run.stopped, pyramid);
      first = false;
    }
    writeClosing(out.get());
    closePage(std::move(out));
  });
}

}  // namespace rigsim
