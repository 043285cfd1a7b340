// Result files: output descriptions, CSV written and read back, MAT files
// as Octave loads them, plots, and the rule that a result file is written
// whole or not at all.
#include "host/io/results.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <numeric>

#include "host/base/errors.h"
#include "host/io/result_formats.h"
#include "test_files.h"

namespace {

using host_io_test::readText;
using host_io_test::TempDir;
using host_io_test::writeText;
using rigsim::OutputColumn;
using rigsim::ResultTable;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Keeps the column order, so a test can compare the whole list of names in one check.
std::vector<std::string> namesOf(const std::vector<OutputColumn>& columns) {
  std::vector<std::string> names;
  for (const auto& column : columns) names.push_back(column.name);
  return names;
}

// A table whose value in row i, column j is a smooth function of both.
ResultTable sampleTable(std::size_t rows) {
  ResultTable table;
  table.columns = {{"junction_head", "m", "head at the junction"},
                   {"inflow", "m^3/s", "flow into the junction"},
                   {"valve_opening", "-", ""}};
  // Time and rows grow together, one entry each per step. Row 0 is {413, 1e-4, 0} at time 0; row 7
  // has time 0.07 and a valve opening of 0.01. The Octave test of the long run computes the same
  // formulas again, so a change here must be made there too. With no rows the three columns are
  // still described.
  for (std::size_t i = 0; i < rows; ++i) {
    const double t = 0.01 * static_cast<double>(i);
    table.time.push_back(t);
    table.rows.push_back({413.0 - std::sin(t), 1e-4 * std::cos(3 * t), t / 7});
  }
  return table;
}

// ---------------------------------------------------------------- outputs

class DescribeOutputs : public ::testing::Test {
 protected:
  // Only a path: the fixture creates no library there, so these tests rely on describeOutputs
  // working from the name and the .outputs file beside it.
  std::string library() const { return dir_.file("plant_sf.mex"); }
  void sidecar(const std::string& text) const {
    writeText(dir_.file("plant_sf.outputs"), text);
  }
  TempDir dir_;
};

TEST_F(DescribeOutputs, ReadsNamesUnitsAndDescriptionsBesideTheLibrary) {
  // Fields are separated by tabs. The comment and the blank line do not count as outputs, and a
  // line may stop after the unit or even after the name.
  sidecar("# outputs of plant_sf\n"
          "head\tm\thead at the end node\n"
          "\n"
          "flow\tm^3/s\n"
          "speed\n");
  // The widths 1 and 2 add up to three elements, which the three named lines must match; the ports
  // themselves play no part in the file.
  const auto columns = rigsim::describeOutputs(library(), {1, 2});
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].name, "head");
  EXPECT_EQ(columns[0].unit, "m");
  EXPECT_EQ(columns[0].description, "head at the end node");
  EXPECT_EQ(columns[1].unit, "m^3/s");
  EXPECT_EQ(columns[1].description, "");
  EXPECT_EQ(columns[2].name, "speed");
  EXPECT_EQ(columns[2].unit, "");
}

TEST_F(DescribeOutputs, WithoutAFileNamesEachElementByItsPort) {
  // The element index starts again at zero for each port: widths {2, 1} give port0[0], port0[1],
  // port1[0].
  const struct {
    std::vector<int> widths;
    std::vector<std::string> names;
  } cases[] = {
      {{1, 1, 1}, {"port0[0]", "port1[0]", "port2[0]"}},
      {{3}, {"port0[0]", "port0[1]", "port0[2]"}},
      {{2, 1}, {"port0[0]", "port0[1]", "port1[0]"}},
  };
  for (const auto& c : cases) {
    const auto columns = rigsim::describeOutputs(library(), c.widths);
    EXPECT_EQ(namesOf(columns), c.names);
    for (const auto& column : columns) EXPECT_EQ(column.unit, "");
  }
}

// A file that does not fit the outputs is refused rather than replaced by
// port names, so that a library shipped with a stale file is noticed.
TEST_F(DescribeOutputs, RefusesAFileThatDoesNotFitTheOutputs) {
  const struct {
    const char* sidecar;
    std::vector<int> widths;
    const char* message;
  } cases[] = {
      {"a\tm\nb\tm\n", {3},
       "plant_sf.outputs names 2 outputs, but the library declares 3 output "
       "elements: give one line per element"},
      {"a\nb\nc\nd\n", {1, 2},
       "plant_sf.outputs names 4 outputs, but the library declares 3 output "
       "elements: give one line per element"},
      {"", {1}, "plant_sf.outputs names 0 outputs"},
      {"# names\na\n\tm\tno name\nc\n", {3},
       "plant_sf.outputs:3: an output without a name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sidecar);
    // Overwrites the file of the case before, as all cases share the fixture's directory.
    sidecar(c.sidecar);
    try {
      rigsim::describeOutputs(library(), c.widths);
      // Reached only when the call above did not throw.
      ADD_FAILURE() << "no error";
    } catch (const rigsim::LibraryError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message));
      EXPECT_THAT(error.what(), HasSubstr(dir_.file("plant_sf.outputs")));
    }
  }
}

// Reads the description files in the source tree, so renaming or reordering an output there fails
// here. The order matters as well as the names.
TEST(ShippedOutputDescriptions, NameTheColumnsThatRigcompareReads) {
  const std::vector<std::string> expected = {
      "junction_head", "inflow",  "outflow", "end_node_pressure",
      "shaft_speed",   "terminal_voltage", "current", "power",
      "valve_opening"};
  for (const char* library : {"block_a/Tarnwick_Rigs_sf.mex",
                              "block_b/tamar_1998_rigblueprints_sf.mex"}) {
    SCOPED_TRACE(library);
    // Nine ports of width one, to match the nine names. The parentheses matter: braces would make
    // two ports, of widths 9 and 1.
    const auto columns = rigsim::describeOutputs(
        std::string(PROJECT_SOURCE_DIR) + "/" + library,
        std::vector<int>(9, 1));
    EXPECT_EQ(namesOf(columns), expected);
    EXPECT_EQ(columns[3].unit, "Pa");
  }
}

// -------------------------------------------------------------------- CSV

TEST(ResultCsv, HeaderNamesEachColumnWithItsUnit) {
  TempDir dir;
  auto table = sampleTable(2);
  // A column without a unit gets a bare heading, with no empty brackets after it.
  table.columns.push_back({"port1[0]", "", ""});
  table.columns.push_back({"flow, net", "m^3/s", ""});
  // The two added columns need values as well, so that each row stays as wide as the column list.
  for (auto& row : table.rows) row.insert(row.end(), {0.0, 0.0});
  rigsim::writeResults(dir.file("r.csv"), table);
  const auto text = readText(dir.file("r.csv"));
  // Only the first line is compared. The quotes enclose name and unit together, because the comma
  // in the name would split the heading.
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "time [s],junction_head [m],inflow [m^3/s],valve_opening [-],"
            "port1[0],\"flow, net [m^3/s]\"");
}

// A field is quoted only when a reader would split it or trim it, so that
// ordinary headings and messages stay plain.
TEST(ResultCsv, FieldsAreQuotedWhenAReaderWouldSplitOrTrimThem) {
  // A tab inside a field is left alone, while one at the start is quoted, as is a blank at the
  // end. A quote inside a quoted field is doubled, so a field of one quote is written as four.
  const struct {
    const char* field;
    const char* written;
  } cases[] = {
      {"", ""},
      {"junction_head [m]", "junction_head [m]"},
      {"stopped at t = 2: not finite", "stopped at t = 2: not finite"},
      {"inner\ttab", "inner\ttab"},
      {"flow, net", "\"flow, net\""},
      {"say \"no\"", "\"say \"\"no\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"carriage\rreturn", "\"carriage\rreturn\""},
      {"trailing blank ", "\"trailing blank \""},
      {"\tleading tab", "\"\tleading tab\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rigsim::csvField(c.field), c.written) << c.field;
}

TEST(ResultCsv, ReadsBackBitForBit) {
  TempDir dir;
  ResultTable table;
  // The second name holds a comma and quotes and has no unit, so the heading must survive quoting
  // on the way out and unquoting on the way in.
  table.columns = {{"a", "m", ""}, {"b, quoted \"x\"", "", ""}, {"c", "Pa", ""}};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // One third appears twice: equal neighbouring times are accepted, and only a step backwards is
  // refused, as the test of malformed files shows.
  table.time = {0.0, 0.1, 1.0 / 3.0, 1.0 / 3.0, 6.7000000000000002};
  table.rows = {{0.1, -0.0, 2327.9212345678901},
                {1e-300, 5e-324, 1.7976931348623157e308},
                {-4.3e11, 1.0 / 3.0, nan},
                {inf, -inf, 0.30000000000000004},
                {3825900.0, 4277160.5, -1e-4}};
  rigsim::writeResults(dir.file("r.csv"), table);
  const auto back = rigsim::readResults(dir.file("r.csv"));

  ASSERT_EQ(back.columns.size(), table.columns.size());
  for (std::size_t j = 0; j < table.columns.size(); ++j) {
    EXPECT_EQ(back.columns[j].name, table.columns[j].name);
    EXPECT_EQ(back.columns[j].unit, table.columns[j].unit);
  }
  // These sizes are fatal checks because the loops below index the table read back by the sizes of
  // the one written.
  ASSERT_EQ(back.time.size(), table.time.size());
  ASSERT_EQ(back.rows.size(), table.rows.size());
  for (std::size_t i = 0; i < table.time.size(); ++i) {
    EXPECT_EQ(back.time[i], table.time[i]);
    for (std::size_t j = 0; j < table.columns.size(); ++j) {
      const double written = table.rows[i][j], read = back.rows[i][j];
      // NaN is unequal to itself, so it is only required to come back as some NaN.
      if (std::isnan(written)) {
        EXPECT_TRUE(std::isnan(read));
      } else {
        EXPECT_EQ(read, written) << "row " << i << " column " << j;
        // The check above takes 0.0 and -0.0 as equal; the sign bit tells them apart.
        EXPECT_EQ(std::signbit(read), std::signbit(written));
      }
    }
  }
}

TEST(ResultCsv, MalformedFilesAreUsageErrorsNamingFileAndLine) {
  TempDir dir;
  const struct {
    const char* content;
    const char* says;  // after "<file>:"
  } cases[] = {
      {"", "1: expected a header line"},
      {"speed [rad/s],power [W]\n0,1\n", "1: the first column must be time"},
      {"time [s],a [m]\n0,1\n1,2,3\n", "3: expected 2 values, found 3"},
      {"time [s],a [m]\n0,1\n1\n", "3: expected 2 values, found 1"},
      {"time [s],a [m]\n0,one\n", "2: 'one' is not a number"},
      {"time [s],a [m]\n0,1\n2,1\n1,1\n", "4: time 1 does not follow"},
      {"time [s],\"a [m]\n0,1\n", "1: unterminated quoted heading"},
  };
  for (const auto& c : cases) {
    const auto path = dir.file("bad.csv");
    writeText(path, c.content);
    try {
      rigsim::readResults(path);
      ADD_FAILURE() << "accepted:\n" << c.content;
    } catch (const rigsim::UsageError& error) {
      EXPECT_THAT(error.what(), HasSubstr(path + ":" + c.says)) << c.content;
    }
  }
  // A file that cannot be opened raises the same kind of error as a malformed one.
  EXPECT_THROW(rigsim::readResults(dir.file("missing.csv")), rigsim::UsageError);
}

// -------------------------------------------------------------------- MAT

// Octave loads the MAT file and checks it; a missing octave-cli fails the
// test, since then nothing has shown that Octave can read our files.
void expectOctaveAccepts(const std::string& script) {
  // The script is passed as a single argument without a shell, so its quotes need no escaping.
  // --norc keeps startup files from affecting the result. A failed assert ends Octave with a
  // nonzero code, and a program that cannot start gives -1, so both fail the check below.
  const auto run = host_io_test::runProgram(
      {"octave-cli", "--no-gui", "--norc", "--quiet", "--eval", script});
  EXPECT_EQ(run.exitCode, 0) << "octave-cli:\n" << run.output;
}

std::string octaveRow(const std::vector<double>& values) {
  std::string row;
  // Large enough for the longest text: -1.7976931348623157e+308 has 24 characters, then come the
  // blank and the terminator.
  char number[32];
  for (const double value : values) {
    // 17 significant digits identify a double exactly, which lets Octave compare with isequal
    // instead of a tolerance. The blank separates the elements of a matrix row.
    std::snprintf(number, sizeof number, "%.17g ", value);
    row += number;
  }
  return row;
}

TEST(ResultMat, OctaveLoadsTimeOutputsNamesAndUnits) {
  TempDir dir;
  auto table = sampleTable(4);
  table.columns[2].unit = "";  // an empty unit is an empty string
  const auto path = dir.file("results.mat");
  rigsim::writeResults(path, table);

  std::string outputs;
  // Each semicolon ends a matrix row, so the four rows of three values form a 4 by 3 literal. A
  // file that stored the values in the wrong order would then differ from it.
  for (const auto& row : table.rows) outputs += octaveRow(row) + ";";
  expectOctaveAccepts(
      "d = load('" + path + "');"
      "assert(sort(fieldnames(d))', {'names', 'outputs', 'time', 'units'});"
      "assert(size(d.time), [4 1]);"
      "assert(size(d.outputs), [4 3]);"
      "assert(isequal(d.time', [" + octaveRow(table.time) + "]));"
      "assert(isequal(d.outputs, [" + outputs + "]));"
      "assert(iscellstr(d.names) && isequal(size(d.names), [1 3]));"
      "assert(d.names, {'junction_head', 'inflow', 'valve_opening'});"
      "assert(all(strcmp(d.units, {'m', 'm^3/s', ''})));");
}

TEST(ResultMat, RowsOfManyChunksLandInTheirPlaceInEveryColumn) {
  // More rows than one chunk of the spool, and not a multiple of it.
  TempDir dir;
  const auto path = dir.file("long.mat");
  const std::size_t rows = 20011;
  rigsim::writeResults(path, sampleTable(rows));
  // Time and the third column repeat the arithmetic of sampleTable and must match exactly. The
  // sine and cosine columns get a small tolerance, since Octave's math library may round the last
  // bits differently.
  expectOctaveAccepts(
      "d = load('" + path + "');"
      "t = 0.01 * (0:" + std::to_string(rows - 1) + ")';"
      "assert(size(d.outputs), [" + std::to_string(rows) + " 3]);"
      "assert(isequal(d.time, t));"
      "assert(isequal(d.outputs(:, 3), t / 7));"
      "assert(max(abs(d.outputs(:, 1) - (413 - sin(t)))) < 1e-12);"
      "assert(max(abs(d.outputs(:, 2) - 1e-4 * cos(3 * t))) < 1e-16);");
}

TEST(ResultMat, OctaveLoadsAnEmptyRun) {
  TempDir dir;
  const auto path = dir.file("empty.mat");
  // No rows, but the three columns remain, so outputs must load as 0 by 3 and the names must still
  // be present.
  rigsim::writeResults(path, sampleTable(0));
  expectOctaveAccepts("d = load('" + path + "');"
                      "assert(size(d.time), [0 1]);"
                      "assert(size(d.outputs), [0 3]);"
                      "assert(numel(d.names), 3);");
}

// ------------------------------------------------------------------- plot

bool startsAsPng(const std::string& path) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // checks the PNG signature, not the image behind it.
  return readText(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

TEST(ResultPlot, WritesAPngAndCleansUpAfterGnuplot) {
  TempDir dir;
  rigsim::writePlot(dir.file("plot.png"), sampleTable(300),
                    "Tarnwick_Rigs_sf, valve opened");
  EXPECT_TRUE(startsAsPng(dir.file("plot.png")));
  // The directory must hold the image alone, so a data or script file left there would fail the
  // test.
  EXPECT_THAT(dir.entries(), ElementsAre("plot.png"));
}

TEST(ResultPlot, ALongRunIsDrawnByTheEnvelopeOfEachTimeBin) {
  // A ring of 1349.5 rad/s over 10 s, sampled every 10 microseconds: far
  // more rows than pixels.  The rows drawn keep their order, stay within
  // two per bin, and include the highest and the lowest peak.
  ResultTable ring;
  ring.columns = {{"end_node_pressure", "Pa", ""}};
  for (int i = 0; i < 1000000; ++i) {
    const double t = 1e-5 * i;
    ring.time.push_back(t);
    // The factor 1 + t makes the swing grow, so the extreme peaks lie near the end of the run and
    // would be missed if later rows were dropped.
    ring.rows.push_back({4.05e6 + 2.25e5 * std::sin(1349.5 * t) * (1 + t)});
  }
  const auto drawn = rigsim::rowsToDraw(ring, 0);
  EXPECT_LE(drawn.size(), 2 * rigsim::kPlotBins);
  // More rows than bins rules out a thinning that keeps just one row per bin, which could not show
  // both ends of the swing.
  EXPECT_GT(drawn.size(), rigsim::kPlotBins);
  EXPECT_TRUE(std::is_sorted(drawn.begin(), drawn.end()));
  // Finds equal neighbours only, which is enough to exclude duplicates because the indices were
  // just checked to be sorted.
  EXPECT_EQ(std::adjacent_find(drawn.begin(), drawn.end()), drawn.end());
  const auto byValue = [&](std::size_t a, std::size_t b) {
    return ring.rows[a][0] < ring.rows[b][0];
  };
  // Holds all row indices, so that the search below yields the index of a peak, which can be
  // looked up among the indices drawn, and not its value.
  std::vector<std::size_t> all(ring.time.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  for (const auto peak : {*std::max_element(all.begin(), all.end(), byValue),
                          *std::min_element(all.begin(), all.end(), byValue)}) {
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), peak), drawn.end()) << peak;
  }
  // A short run is drawn row by row.
  EXPECT_EQ(rigsim::rowsToDraw(sampleTable(300), 1).size(), 300u);
}

TEST(ResultPlot, TitleAndHeadingsAreOnlyText) {
  // A title and a heading that would end gnuplot's string and start a
  // command of their own.
  TempDir dir;
  // This file would appear only if some part of the title or heading were run as a command.
  const auto marker = dir.file("marker");
  auto table = sampleTable(10);
  table.columns[1].name = "it's'; system('touch " + marker + "'); '";
  rigsim::writePlot(dir.file("plot.png"), table,
                    "run 'x'\nsystem('touch " + marker + "')\n`touch " +
                        marker + "` @title");
  // Shows that the plot was really drawn; otherwise a gnuplot that gave up early would also leave
  // no marker.
  EXPECT_TRUE(startsAsPng(dir.file("plot.png")));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ResultPlot, AMissingGnuplotIsAnOutputErrorAndLeavesNothing) {
  TempDir dir, emptyPath;
  // Copied into a string because the pointer from getenv may no longer be valid once setenv
  // changes the variable.
  const std::string path = std::getenv("PATH");
  setenv("PATH", emptyPath.path().c_str(), 1);
  EXPECT_THROW(rigsim::writePlot(dir.file("plot.png"), sampleTable(10), "t"),
               rigsim::OutputError);
  // Restored for the later tests that need gnuplot and octave-cli. The check above is not fatal
  // and catches other exceptions too, so this line is reached even when it fails.
  setenv("PATH", path.c_str(), 1);
  EXPECT_THAT(dir.entries(), IsEmpty());
}

// ------------------------------------------------ whole or not at all

void writeByExtension(const std::string& path, const ResultTable& table) {
  if (std::filesystem::path(path).extension() == ".png") {
    rigsim::writePlot(path, table, "title");
  } else {
    rigsim::writeResults(path, table);
  }
}

TEST(ResultFiles, AnUnwritableDestinationIsAnOutputErrorAndLeavesNothing) {
  for (const char* name : {"r.csv", "r.mat", "r.png"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    writeText(dir.file("a_file"), "not a directory");
    // The third destination is a directory with a file in it, so it cannot be mistaken for an old
    // result to be replaced.
    std::filesystem::create_directory(dir.file(name));
    writeText(dir.file(std::string(name) + "/inside"), "");
    const std::string destinations[] = {
        dir.file("missing/") + name,  // no such directory
        dir.file("a_file/") + name,   // a file where the directory should be
        dir.file(name),               // a directory that the rename cannot replace
    };
    for (const auto& destination : destinations) {
      EXPECT_THROW(writeByExtension(destination, sampleTable(20)),
                   rigsim::OutputError)
          << destination;
    }
    // Neither scratch files nor the missing directory may appear after the failed writes.
    EXPECT_THAT(dir.entries(), ElementsAre("a_file", name));
  }
}

// Lowers the file size limit of this process (and of gnuplot, which
// inherits it) for one scope; writes past it fail with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // The default action of SIGXFSZ ends the process; with the signal ignored, the write returns
    // an error that the code under test can report.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without special rights.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // The limit goes back before the handler, so there is no moment when the low limit meets the
    // default, fatal action.
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit saved_{};
  void (*previousHandler_)(int) = nullptr;
};

TEST(ResultFiles, AWriteThatFailsHalfwayKeepsTheOldFile) {
  // 5000 rows pass the limit comfortably: a CSV row has four values, three commas and a line end,
  // at least 8 bytes, so 40000 bytes against 8192.
  const struct {
    const char* name;
    std::size_t rows;
    rlim_t limit;  // bytes; the plot's data file fits, the image does not
  } cases[] = {
      {"r.csv", 5000, 8192},
      {"r.mat", 5000, 8192},
      {"r.png", 40, 8192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeText(dir.file(c.name), "the previous run");
    {
      // The inner block ends the limit before the checks below and before the next case writes its
      // own files.
      FileSizeLimit limit(c.limit);
      EXPECT_THROW(writeByExtension(dir.file(c.name), sampleTable(c.rows)),
                   rigsim::OutputError);
    }
    // The old text must be intact, so the new content may not go straight into the destination.
    EXPECT_EQ(readText(dir.file(c.name)), "the previous run");
    EXPECT_THAT(dir.entries(), ElementsAre(c.name));
  }
}

TEST(ResultFiles, AnUnknownExtensionIsAUsageErrorAndWritesNothing) {
  TempDir dir;
  // Only the last extension counts, so r.csv.bak is refused although it contains .csv.
  for (const char* name : {"r.txt", "r", "r.csv.bak"}) {
    EXPECT_THROW(rigsim::writeResults(dir.file(name), sampleTable(3)),
                 rigsim::UsageError)
        << name;
  }
  EXPECT_THAT(dir.entries(), IsEmpty());
}

TEST(ResultFiles, AReplacedFileKeepsItsModeAndALinkLeadsToTheNewFile) {
  for (const char* name : {"r.csv", "r.mat", "r.png"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    std::filesystem::create_directory(dir.file("kept"));
    const auto real = dir.file("kept/") + name;
    writeText(real, "the previous run");
    // Read and write for the owner alone is usually narrower than the mode a new file gets, so a
    // replacement that did not carry the mode over would show.
    std::filesystem::permissions(real, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write);
    // A chain of two links, the first relative.
    std::filesystem::create_symlink(real, dir.file("absolute_link"));
    // The chain runs from the result name to absolute_link and on to the file in kept. The
    // relative target is resolved from the directory of the link, not from the working directory.
    std::filesystem::create_symlink("absolute_link", dir.file(name));

    writeByExtension(dir.file(name), sampleTable(5));

    // A rename onto the link itself would turn it into a plain file and leave the real one with
    // its old text.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file(name)));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("absolute_link")));
    EXPECT_NE(readText(real), "the previous run");
    EXPECT_EQ(std::filesystem::status(real).permissions(),
              std::filesystem::perms::owner_read |
                  std::filesystem::perms::owner_write);
    EXPECT_THAT(dir.entries(), ElementsAre("absolute_link", "kept", name));
    // Counts the entries of kept: a scratch file left beside the real file would make this two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("kept")),
                            std::filesystem::directory_iterator()),
              1);
  }
}

TEST(ResultFiles, ReplacesAnOldFileAndKeepsNoScratchFiles) {
  TempDir dir;
  // The upper-case extension must be recognised both when writing and when reading back.
  writeText(dir.file("r.CSV"), "old");
  rigsim::writeResults(dir.file("r.CSV"), sampleTable(3));
  EXPECT_EQ(rigsim::readResults(dir.file("r.CSV")).time.size(), 3u);
  EXPECT_THAT(dir.entries(), ElementsAre("r.CSV"));
}

}  // namespace
