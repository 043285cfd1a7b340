// The model file: its lines read into a model's spec, the spec written back,
// placeholders filled, and the message for each line that does not read.
#include "host/model/model_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>

#include "host/base/errors.h"
#include "tests/support/temp_dir.h"

namespace {

using rigsim::UsageError;
using rigsim::model::BlockSpec;
using rigsim::model::ConnectionSpec;
using rigsim::model::modelPlaceholders;
using rigsim::model::ModelSpec;
using rigsim::model::parseModelTemplate;
using rigsim::model::parseModelText;
using rigsim::model::PlaceholderValues;
using rigsim::model::readModelFile;
using rigsim::model::RecordSpec;
using rigsim::model::SignalRef;
using rigsim::model::writeModelTemplate;
using rigsim::model::writeModelText;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Parameters = std::map<std::string, std::string>;

// The parts of a spec compared between two specs, as tuples that gtest
// prints in full when they differ.  Origins are left out: a spec written
// and read back comes from other lines.
using RefFields = std::tuple<std::string, std::string, int, int, std::string>;
using BlockFields =
    std::tuple<std::string, std::string, std::string, std::string, Parameters>;
using ConnectionFields = std::tuple<RefFields, RefFields>;
using RecordFields = std::tuple<std::string, std::string, RefFields>;

// Equality of these tuples covers the spelling too: plant.y[3] and plant.y[3:3] name the same
// element, but their text differs, so they compare unequal. A spec made in code therefore needs
// its text set to what the reader would give before it is compared.
RefFields fields(const SignalRef& ref) {
  return {ref.block, ref.port, ref.first, ref.last, ref.text};
}

// Blocks stay in the order of the spec, so two specs with the same blocks in another order differ.
// The parameters are a map sorted by key, so the order of the key=value words on a line does not
// show here.
std::vector<BlockFields> blockFields(const ModelSpec& spec) {
  std::vector<BlockFields> blocks;
  for (const BlockSpec& b : spec.blocks)
    blocks.emplace_back(b.name, b.kind, b.library, b.libraryPath, b.parameters);
  return blocks;
}

// Both ends go into one tuple, source first, so a connection read backwards does not match, and
// neither does the same set in another order.
std::vector<ConnectionFields> connectionFields(const ModelSpec& spec) {
  std::vector<ConnectionFields> connections;
  for (const ConnectionSpec& c : spec.connections)
    connections.emplace_back(fields(c.from), fields(c.to));
  return connections;
}

// The unit is compared as bare text without its brackets, and a record without a unit has an empty
// one.
std::vector<RecordFields> recordFields(const ModelSpec& spec) {
  std::vector<RecordFields> records;
  for (const RecordSpec& r : spec.records)
    records.emplace_back(r.name, r.unit, fields(r.signal));
  return records;
}

// Three separate expectations that do not stop the test, so a fault in the blocks does not hide
// one in the connections or records. The file name of the spec is not compared, nor are the
// origins.
void expectSameModel(const ModelSpec& actual, const ModelSpec& expected) {
  EXPECT_EQ(blockFields(actual), blockFields(expected));
  EXPECT_EQ(connectionFields(actual), connectionFields(expected));
  EXPECT_EQ(recordFields(actual), recordFields(expected));
}

// The governor on the distributed plant, as a user writes it.
const char* const kGovernor =
    R"(# The governor on the distributed plant.  '#' starts a comment.
block plant  library tamar_1998_rigblueprints_sf.mex
block ref    step time=5 before=0.95 after=1.0
block error  sum signs=+-
block pi     pid kp={kp} ki={ki} lower=-0.2 upper=0.2   # tuned by the sweep
block servo  lag tau=0.1

connect ref -> error.in1
connect plant.shaft_speed -> error.in2
connect error -> pi
connect pi -> servo
connect servo -> plant.u[0:1]

record speed [rad/s] = plant.shaft_speed
record opening = plant.valve_opening
record command = pi
)";

// These fill {kp} and {ki} in the governor and are the default values of readError, so an error
// case may use those two names freely. A case about a missing value has to use another name, as
// {kd} does below.
const PlaceholderValues kGains = {{"kp", 0.4}, {"ki", 0.05}};

// The UsageError message of reading `text` as the file "gov.model", or a
// failure if it reads.
std::string readError(const std::string& text,
                      const PlaceholderValues& values = kGains) {
  // Only a UsageError counts as a refused line. Another exception type leaves the helper, and
  // gtest reports it as a failure of the test.
  try {
    parseModelText(text, "gov.model", values);
  } catch (const UsageError& error) {
    return error.what();
  }
  // ADD_FAILURE does not stop the test, so the empty string returned next also fails the caller's
  // comparison with its message, and the loop goes on to the remaining cases.
  ADD_FAILURE() << "read without error:\n" << text;
  return {};
}

// The same check for calls other than parseModelText, here readModelFile and writeModelText. A
// lambda converts to std::function and not to std::string, and a string literal the other way
// round, so the argument alone picks the overload.
std::string readError(const std::function<void()>& read) {
  try {
    read();
  } catch (const UsageError& error) {
    return error.what();
  }
  ADD_FAILURE() << "read without error";
  return {};
}

TEST(ModelFileRead, GivesEachBlockConnectionAndRecordWithItsLine) {
  // The folder in the file name matters: it is what the library path of plant is resolved against.
  const ModelSpec spec = parseModelText(kGovernor, "models/gov.model", kGains);
  EXPECT_EQ(spec.file, "models/gov.model");
  // A value written in the file keeps its text, so after stays "1.0" and does not become "1",
  // while {kp} becomes the text of the number 0.4. The comment behind upper=0.2 is no part of the
  // value. Only the library block has a library and a path; its file name is kept as written
  // beside the resolved path.
  EXPECT_EQ(blockFields(spec),
            (std::vector<BlockFields>{
                {"plant",
                 "library",
                 "tamar_1998_rigblueprints_sf.mex",
                 "models/tamar_1998_rigblueprints_sf.mex",
                 {}},
                {"ref",
                 "step",
                 "",
                 "",
                 {{"time", "5"}, {"before", "0.95"}, {"after", "1.0"}}},
                {"error", "sum", "", "", {{"signs", "+-"}}},
                {"pi",
                 "pid",
                 "",
                 "",
                 {{"kp", "0.4"},
                  {"ki", "0.05"},
                  {"lower", "-0.2"},
                  {"upper", "0.2"}}},
                {"servo", "lag", "", "", {{"tau", "0.1"}}},
            }));
  // An end with no element range has -1 for both first and last, and an end with no port has an
  // empty port. In plant.u[0:1] both bounds are included, giving 0 and 1. The blanks around the
  // arrow are not part of the text.
  EXPECT_EQ(
      connectionFields(spec),
      (std::vector<ConnectionFields>{
          {{"ref", "", -1, -1, "ref"}, {"error", "in1", -1, -1, "error.in1"}},
          {{"plant", "shaft_speed", -1, -1, "plant.shaft_speed"},
           {"error", "in2", -1, -1, "error.in2"}},
          {{"error", "", -1, -1, "error"}, {"pi", "", -1, -1, "pi"}},
          {{"pi", "", -1, -1, "pi"}, {"servo", "", -1, -1, "servo"}},
          {{"servo", "", -1, -1, "servo"},
           {"plant", "u", 0, 1, "plant.u[0:1]"}},
      }));
  EXPECT_EQ(recordFields(spec),
            (std::vector<RecordFields>{
                {"speed",
                 "rad/s",
                 {"plant", "shaft_speed", -1, -1, "plant.shaft_speed"}},
                {"opening",
                 "",
                 {"plant", "valve_opening", -1, -1, "plant.valve_opening"}},
                {"command", "", {"pi", "", -1, -1, "pi"}},
            }));
  // The assembly's messages name these lines.
  std::vector<int> lines;
  // The three loops give ascending numbers only because kGovernor has its blocks first, then its
  // connections, then its records. Mixing the kinds of line in that text would change the expected
  // order below.
  for (const auto& b : spec.blocks) lines.push_back(b.origin.line);
  for (const auto& c : spec.connections) lines.push_back(c.origin.line);
  for (const auto& r : spec.records) lines.push_back(r.origin.line);
  EXPECT_EQ(lines,
            (std::vector<int>{2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 14, 15, 16}));
  // The origin repeats the file name given to the parser, so a message can be built from the
  // record alone.
  EXPECT_EQ(spec.records[2].origin.file, "models/gov.model");
}

TEST(ModelFileRead, SignalReferencesGiveBlockPortAndElements) {
  // A single index gives the same first and last, so [3] and [2:2] both stand for one element and
  // differ only in their text. An index may follow a block without a port, as in mux[1], and the
  // port is then empty.
  const struct {
    const char* text;
    SignalRef expected;
  } cases[] = {
      {"plant", {"plant", "", -1, -1, "plant"}},
      {"plant.shaft_speed",
       {"plant", "shaft_speed", -1, -1, "plant.shaft_speed"}},
      {"plant.y[3]", {"plant", "y", 3, 3, "plant.y[3]"}},
      {"plant.y[0:8]", {"plant", "y", 0, 8, "plant.y[0:8]"}},
      {"plant.y[2:2]", {"plant", "y", 2, 2, "plant.y[2:2]"}},
      {"mux[1]", {"mux", "", 1, 1, "mux[1]"}},
      {"_b2.out_1", {"_b2", "out_1", -1, -1, "_b2.out_1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each reference is read in all three places one can stand. For plant.y[3] the text is "record
    // r = plant.y[3]" and "connect plant.y[3]->plant.y[3]", which also shows that the arrow needs
    // no blanks around it and the last line no line break. No block is declared, so the reader
    // accepts references to blocks it has not seen.
    const ModelSpec spec =
        parseModelText(std::string("record r = ") + c.text + "\nconnect " +
                           c.text + "->" + c.text,
                       "m", {});
    EXPECT_EQ(fields(spec.records.at(0).signal), fields(c.expected));
    EXPECT_EQ(fields(spec.connections.at(0).from), fields(c.expected));
    EXPECT_EQ(fields(spec.connections.at(0).to), fields(c.expected));
  }
}

TEST(ModelFileRead, QuotedValuesKeepBlanksHashesAndQuotes) {
  // The # inside the quotes of file belongs to the value, while the one after the last value
  // starts a comment. Within quotes a doubled quote stands for one, so "say ""hi""" reads as say
  // "hi".
  const ModelSpec spec = parseModelText(
      R"(block src table file="my runs/inflow #2.csv" label="say ""hi""" empty="" # note
block lib library "../shared libs/plant.mex"
)",
      "/home/u/models/m.model", {});
  // A quoted empty value keeps its key with an empty string; it is not treated as if the parameter
  // were absent.
  EXPECT_EQ(spec.blocks.at(0).parameters,
            (Parameters{{"file", "my runs/inflow #2.csv"},
                        {"label", "say \"hi\""},
                        {"empty", ""}}));
  EXPECT_EQ(spec.blocks.at(1).library, "../shared libs/plant.mex");
  // The step up is folded into the path: /home/u/models joined with ../shared libs/plant.mex gives
  // /home/u/shared libs/plant.mex. The library field above keeps the .. as written.
  EXPECT_EQ(spec.blocks.at(1).libraryPath, "/home/u/shared libs/plant.mex");
}

TEST(ModelFileRead, LibraryPathsResolveAgainstTheModelFilesFolder) {
  // An absolute library path ignores the model's folder. With a bare file name or an empty one
  // there is no folder to join, so the path stays relative as written. Both . and .. are folded
  // away: models joined with ../build/plant.mex gives build/plant.mex.
  const struct {
    const char* modelFile;
    const char* library;
    const char* resolved;
  } cases[] = {
      {"models/gov.model", "plant.mex", "models/plant.mex"},
      {"models/gov.model", "../build/plant.mex", "build/plant.mex"},
      {"/srv/models/gov.model", "./lib/plant.mex", "/srv/models/lib/plant.mex"},
      {"models/gov.model", "/opt/rig/plant.mex", "/opt/rig/plant.mex"},
      {"gov.model", "lib/plant.mex", "lib/plant.mex"},  // the current folder
      {"", "plant.mex", "plant.mex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.modelFile) + " " + c.library);
    // The test creates none of these libraries, so reading a model must not depend on the library
    // being there.
    const ModelSpec spec = parseModelText(
        std::string("block p library ") + c.library, c.modelFile, {});
    EXPECT_EQ(spec.blocks.at(0).library, c.library);
    EXPECT_EQ(spec.blocks.at(0).libraryPath, c.resolved);
  }
}

TEST(ModelFileRead, ReadsAFileAndNamesOnlyTheFileWhenItCannotBeRead) {
  testing_support::TempDir dir;
  // The folder serves twice: it holds the model file, and later it is itself passed as a path that
  // exists but is no file.
  std::filesystem::create_directory(dir.file("models"));
  const std::string path = dir.file("models/gov.model");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read. A named stream would still be open, perhaps with text in its buffer.
  std::ofstream(path) << kGovernor;
  const ModelSpec spec = readModelFile(path, kGains);
  EXPECT_EQ(spec.file, path);
  // The folder comes from the path given to readModelFile, so the library is looked for beside the
  // model and not in the working directory of the test.
  EXPECT_EQ(spec.blocks.at(0).libraryPath,
            dir.file("models/tamar_1998_rigblueprints_sf.mex"));
  EXPECT_EQ(spec.connections.size(), 5U);

  const std::string missing = dir.file("none.model");
  // The reason at the end is the system's own text for a missing file. There is no line number in
  // front, since no line was reached.
  EXPECT_EQ(
      readError([&] { readModelFile(missing, {}); }),
      "cannot read model file '" + missing + "': No such file or directory");
  // A directory gets a reason of its own. On POSIX systems opening one for reading can succeed,
  // with the failure coming only at the first read.
  EXPECT_EQ(
      readError([&] { readModelFile(dir.file("models"), {}); }),
      "cannot read model file '" + dir.file("models") + "': it is a directory");
}

TEST(ModelFilePlaceholders, AreReplacedByTheNumberWrittenExactly) {
  const PlaceholderValues values = {{"a", 0.1},       {"b", 1e-7},
                                    {"c", 1.0 / 3.0}, {"d", -2.5},
                                    {"e", 20.0},      {"f", 123456789.0}};
  // Placeholders are filled inside longer values, inside quotes and in a library path, several to
  // a value if need be. In json={{k:{e}}} the doubled brace gives {, then {e} gives 20, then the
  // last two braces give }, so the value is {k:20}.
  const ModelSpec spec = parseModelText(
      "block g table a={a} b={b} c={c} d={d} e={e} f={f} "
      "at=0:{a},{e}:{d} json={{k:{e}}} name=\"run {e}.csv\"\n"
      "block p library \"plant_{e}.mex\"",
      "m", values);
  const Parameters& p = spec.blocks.at(0).parameters;
  EXPECT_EQ(p.at("a"), "0.1");
  EXPECT_EQ(p.at("b"), "1e-07");
  // Reading the text back must give the identical double, hence the exact comparison. Six digits,
  // the default of C++ streams, would give 0.333333 and a different gain from the one asked for.
  EXPECT_EQ(std::stod(p.at("c")), 1.0 / 3.0);  // every digit it needs
  EXPECT_EQ(p.at("c"), "0.3333333333333333");
  EXPECT_EQ(p.at("d"), "-2.5");
  // A whole number has no decimal point, so {e} can be part of a file name such as plant_20.mex.
  // The next value shows that nine digits are written out and not turned into an exponent.
  EXPECT_EQ(p.at("e"), "20");
  EXPECT_EQ(p.at("f"), "123456789");
  EXPECT_EQ(p.at("at"), "0:0.1,20:-2.5");
  EXPECT_EQ(p.at("json"), "{k:20}");
  EXPECT_EQ(p.at("name"), "run 20.csv");
  EXPECT_EQ(spec.blocks.at(1).library, "plant_20.mex");
}

TEST(ModelFilePlaceholders, ListsTheNamesOfValuesInOrderOfFirstUse) {
  EXPECT_THAT(modelPlaceholders(kGovernor), ElementsAre("kp", "ki"));
  // Each name appears once, at its first use: rate comes from the table line and is not repeated
  // for its later uses. The doubled braces around x are literal text and give no name. Lines that
  // parseModelText would refuse are passed over or read as far as they go without an exception, so
  // the names can be had from a model that is not yet complete.
  EXPECT_THAT(
      modelPlaceholders(
          "# block x gain k={commented}\n"
          "block lib library \"{dir}/plant.mex\"\n"
          "block a table at=0:{rate},{t1}:{rate} brace={{x}}\n"
          "block a gain k={again}\n"         // a second 'a': still listed
          "blok b gain k={misspelt}\n"       // not a line the reader takes
          "block c gain k={rate} j={open\n"  // left open: the line stops
          "record r = a\n"),
      ElementsAre("dir", "rate", "t1", "again"));
  EXPECT_THAT(modelPlaceholders("block a gain k=1\n"), IsEmpty());
}

// A model read as written keeps its placeholders and doubled braces, is
// checked as a model being filled is, and is written back as it was read.
TEST(ModelFileTemplate, KeepsValuesAsWrittenAndWritesThemBack) {
  const std::string text =
      "block p library \"{dir}/plant.mex\"\n"
      "block g table at=0:{rate},{t1}:0 json={{k:{rate}}} note=\"a {b}\"\n"
      "connect g -> p\n"
      "record y [m] = p.y[1:2]\n";
  // No values are passed here: the same text given to parseModelText without values would be
  // refused for its first placeholder.
  const ModelSpec spec = parseModelTemplate(text, "models/m.model");
  const Parameters& p = spec.blocks.at(1).parameters;
  // The value stays as the file has it, with the doubled braces still doubled. If they became
  // single ones here, {k:{rate}} would be written back and no longer read.
  EXPECT_EQ(p.at("at"), "0:{rate},{t1}:0");
  EXPECT_EQ(p.at("json"), "{{k:{rate}}}");
  EXPECT_EQ(p.at("note"), "a {b}");
  EXPECT_EQ(spec.blocks.at(0).library, "{dir}/plant.mex");
  // The folder is put in front although {dir} has no value yet, so this path names no real file
  // until the template is filled.
  EXPECT_EQ(spec.blocks.at(0).libraryPath, "models/{dir}/plant.mex");
  EXPECT_EQ(spec.records.at(0).origin.line, 4);

  const std::string written = writeModelTemplate(spec);
  // The written form is not the input byte for byte. Quotes remain only where the value needs
  // them, so the library path loses its own and the note with a blank keeps them. Parameters come
  // in the sorted order of the map, two blanks follow a block's name, and a blank line parts
  // blocks, connections and records.
  EXPECT_EQ(written,
            "block p  library {dir}/plant.mex\n"
            "block g  table at=0:{rate},{t1}:0 json={{k:{rate}}} "
            "note=\"a {b}\"\n\nconnect g -> p\n\nrecord y [m] = p.y[1:2]\n");
  // Once in the written form, another read and write changes nothing.
  EXPECT_EQ(writeModelTemplate(parseModelTemplate(written, "")), written);
  // Filled, the written template is the model with its values put in.
  const ModelSpec filled =
      parseModelText(written, "", {{"dir", 1}, {"rate", 2}, {"t1", 3}, {"b", 4}});
  // With rate = 2, {{k:{rate}}} becomes {k:2}. All four names need a value, even where only this
  // one parameter is checked, since a placeholder without one stops the whole read.
  EXPECT_EQ(filled.blocks.at(1).parameters.at("json"), "{k:2}");

  // Reading as a template still checks the braces: one left open, a name that starts with a digit,
  // and a closing brace with no opening one are each refused, though nothing is being filled in.
  for (const char* bad : {"block g gain k={open\n", "block g gain k={1x}\n",
                          "block g gain k=}\n"})
    EXPECT_THROW(parseModelTemplate(bad, ""), UsageError) << bad;
}

TEST(ModelFileWrite, ReadsBackAsTheModelItWrote) {
  // The gains are filled in on this first read, so the written text holds 0.4 and 0.05. The second
  // read gets no values and would throw if a placeholder were left in the text.
  const ModelSpec read = parseModelText(kGovernor, "models/gov.model", kGains);
  const std::string written = writeModelText(read);
  const ModelSpec again = parseModelText(written, "models/gov.model", {});
  expectSameModel(again, read);
  // Comparing the texts as well catches a writer whose output depends on something the field
  // comparison leaves out, such as the origins.
  EXPECT_EQ(writeModelText(again), written);
}

TEST(ModelFileWrite, WritesValuesAndReferencesThatNeedQuotingOrEscaping) {
  // A spec made in code (as the Python builder does): references without
  // their text, values with blanks, quotes, braces and comment signs.
  ModelSpec spec;
  // The path needs both treatments: quotes for its blank, and doubled braces around 1, which would
  // otherwise be read as a placeholder whose name starts with a digit.
  spec.blocks.push_back(
      {"lib", "library", "my libs/plant {1}.mex", "", {}, {}});
  // To come back as {k}} the braces value has to be written {{k}}}}: each brace is doubled, and
  // the reader turns each pair into one. The empty value needs quotes to be seen as a value at
  // all.
  spec.blocks.push_back({"src",
                         "table",
                         "",
                         "",
                         {{"file", "a b.csv"},
                          {"note", "say \"x\" # y"},
                          {"braces", "{k}}"},
                          {"empty", ""},
                          {"plain", "-0.5"}},
                         {}});
  SignalRef whole{"src", "", -1, -1, ""};
  // The text disagrees with the fields on purpose. The writer has to build lib.u[1:3] from block,
  // port, first and last; using the text would write a line with another meaning or none.
  SignalRef elements{"lib", "u", 1, 3, "stale text"};
  SignalRef element{"lib", "y", 2, 2, ""};
  spec.connections.push_back({whole, elements, {}});
  spec.records.push_back({"y2", "m^3/s", element, {}});
  spec.records.push_back({"all", "", whole, {}});

  // With an empty file name there is no folder to add, so the library path comes back equal to the
  // library as written.
  const ModelSpec back = parseModelText(writeModelText(spec), "", {});
  // Reading fills in the resolved path and the text of each reference, which the spec made in code
  // left empty or stale. They are set here to what the reader must give; the range 2 to 2 is
  // written in its short form, lib.y[2].
  spec.blocks[0].libraryPath = spec.blocks[0].library;
  spec.connections[0].from.text = "src";
  spec.connections[0].to.text = "lib.u[1:3]";
  spec.records[0].signal.text = "lib.y[2]";
  spec.records[1].signal.text = "src";
  expectSameModel(back, spec);
}

TEST(ModelFileWrite, RefusesASpecNoModelFileCanHold) {
  // Wraps one block in an otherwise empty spec, so the message can only be about that block.
  const auto withBlock = [](BlockSpec block) {
    ModelSpec spec;
    spec.blocks.push_back(std::move(block));
    return spec;
  };
  const auto withRecord = [](std::string name, std::string unit,
                             SignalRef ref) {
    ModelSpec spec;
    spec.records.push_back(
        {std::move(name), std::move(unit), std::move(ref), {}});
    return spec;
  };
  // Each spec would give text that reads as something else or not at all. A file is read line by
  // line, so a value cannot hold a line break; the ] in a]b would end the unit early; a library
  // line has room for one path and nothing more; and elements 3 to 1 are a range the reader
  // refuses as well.
  const struct {
    const char* what;
    ModelSpec spec;
    const char* message;
  } cases[] = {
      {"block name", withBlock({"my block", "gain", "", "", {}, {}}),
       "block name 'my block' is not a name"},
      {"line break", withBlock({"g", "gain", "", "", {{"k", "1\n2"}}, {}}),
       "parameter k of g holds a line break"},
      {"library parameters",
       withBlock({"p", "library", "p.mex", "", {{"k", "1"}}, {}}),
       "library block p has parameters"},
      {"unit", withRecord("r", "a]b", {"p", "", -1, -1, ""}),
       "the unit 'a]b' of record r holds"},
      {"elements", withRecord("r", "", {"p", "y", 3, 1, ""}),
       "signal p.y[3:1] has elements 3 to 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The writer reports these with the same UsageError as the reader, which is what lets
    // readError catch them. Only a part of the message is matched, so the words around it may
    // change freely.
    EXPECT_THAT(readError([&] { writeModelText(c.spec); }),
                ::testing::HasSubstr(c.message));
  }
}

TEST(ModelFileErrors, NameTheFileAndLineOfEachLineThatDoesNotRead) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"blocks a gain k=1",
       "gov.model:1: unknown line 'blocks': a line is a block, connect or "
       "record line"},
      {"\n# comment\n  block",
       "gov.model:3: expected 'block NAME KIND [key=value ...]' or "
       "'block NAME library PATH'"},
      {"block 2a gain k=1",
       "gov.model:1: block name '2a' is not a name (letters, digits and _, not "
       "starting with a digit)"},
      {"block a gain k",
       "gov.model:1: block a: expected key=value, not 'k' (quote a value with "
       "blanks)"},
      {"block a gain k=1 k=2",
       "gov.model:1: block a: parameter k is given twice"},
      {"block a gain file=\"x y.csv",
       "gov.model:1: quote left open in 'file=\"x y.csv'"},
      {"block p library",
       "gov.model:1: block p: a library block takes one path and "
       "no parameters: 'block NAME library PATH' (quote a path "
       "with blanks)"},
      {"block p library a b.mex",
       "gov.model:1: block p: a library block takes one "
       "path and no parameters: 'block NAME library PATH' "
       "(quote a path with blanks)"},
      {"block a gain k=1\nblock b gain k=2\nblock a lag tau=1",
       "gov.model:3: block a is given twice (first at line 1)"},
      {"connect a b", "gov.model:1: expected 'connect FROM -> TO'"},
      {"connect a -> b -> c", "gov.model:1: expected 'connect FROM -> TO'"},
      {"connect a. -> b",
       "gov.model:1: malformed signal reference 'a.': write block, block.port, "
       "block.element or block.port[first:last] (elements counted from 0)"},
      {"connect a -> b.u[2:1]",
       "gov.model:1: malformed signal reference 'b.u[2:1]': "
       "write block, block.port, block.element or "
       "block.port[first:last] (elements counted from 0)"},
      {"connect a -> b.u[x]",
       "gov.model:1: malformed signal reference 'b.u[x]': "
       "write block, block.port, block.element or "
       "block.port[first:last] (elements counted from 0)"},
      {"connect a -> b.u.v",
       "gov.model:1: malformed signal reference 'b.u.v': "
       "write block, block.port, block.element or "
       "block.port[first:last] (elements counted from 0)"},
      {"record speed plant.y",
       "gov.model:1: expected 'record NAME [UNIT] = SIGNAL'"},
      {"record speed [rad/s = plant.y",
       "gov.model:1: record speed: expected the unit in brackets, "
       "'record NAME [UNIT] = SIGNAL'"},
      {"record speed = plant.y[]",
       "gov.model:1: malformed signal reference 'plant.y[]': write block, "
       "block.port, block.element or block.port[first:last] (elements counted "
       "from 0)"},
      {"record s = a\nrecord s [m] = b",
       "gov.model:2: record s is given twice (first at line 1)"},
      {"block pi pid kp={kp} ki={kd}",
       "gov.model:1: placeholder {kd} has no value; give it with --vary "
       "kd=..."},
      {"block pi pid kp={kp",
       "gov.model:1: brace left open in '{kp'; a placeholder is {name}, and {{ "
       "is a brace"},
      {"block pi pid kp={k{ki}}",
       "gov.model:1: brace left open in '{k{ki}}'; a placeholder is {name}, "
       "and {{ is "
       "a brace"},
      {"block pi pid kp=kp}",
       "gov.model:1: '}' with no '{' before it in 'kp}'; write }} for a brace"},
      {"block pi pid kp={}",
       "gov.model:1: placeholder {} is not a name (letters, digits and _, not "
       "starting with a digit)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The whole message is compared, including the file name and line in front, so a change of
    // wording in the reader has to be made here too. The default values give kp and ki but not kd,
    // on which the {kd} case relies.
    EXPECT_EQ(readError(c.text), c.message);
  }
}

}  // namespace
