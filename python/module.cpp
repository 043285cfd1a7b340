// _rigsim: the compiled half of the Python package rigsim.  It drives the
// host library directly: the same command-line checks and defaults, the
// same input parsing, the same block and simulation code as the rigsim
// program, so that a run from Python is the run rigsim would make.  The
// Python half (rigsim/__init__.py) gives it its friendly signatures.
#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/block/block.h"
#include "host/program/command_line.h"
#include "host/base/errors.h"
#include "host/base/format.h"
#include "host/solvers/integrator.h"
#include "host/io/input_signal.h"
#include "host/io/results.h"
#include "host/io/row_sink.h"
#include "host/block/library.h"
#include "host/program/report.h"
#include "host/run/block_run.h"
#include "host/run/simulation.h"
#include "host/studies/sweep.h"

namespace py = pybind11;

namespace rigsim::python {
namespace {

// The exception classes the module raises for rigsim's own errors; filled
// once at import.
struct ErrorClasses {
  py::handle error, usage, library;
};
ErrorClasses errorClasses;

// The mx/mex calls a block library leaves undefined are bound, when it is
// loaded, from the symbols the process has made global.  The rigsim
// program links our matrix layer, so its symbols are global there; Python
// loads an extension module and what it links privately (RTLD_LOCAL), which
// would hide the layer from every library we load.  Reopening the layer
// with RTLD_GLOBAL makes it global; the handle is kept on purpose, for the
// life of the process.
void exposeMatrixLayer() {
  Dl_info where{};
  if (dladdr(reinterpret_cast<void*>(&mxGetM), &where) == 0 ||
      where.dli_fname == nullptr)
    throw py::import_error("rigsim: cannot locate its matrix layer");
  if (dlopen(where.dli_fname, RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD) == nullptr)
    throw py::import_error(std::string("rigsim: cannot make its matrix layer "
                                       "visible to block libraries: ") +
                           dlerror());
}

py::handle newErrorClass(py::module_& module, const char* name,
                         py::handle bases, const char* doc) {
  const std::string qualified = std::string("rigsim.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc,
                                             bases.ptr(), nullptr);
  if (type == nullptr) throw py::error_already_set();
  module.add_object(name, py::handle(type));
  return type;
}

void registerErrors(py::module_& module) {
  errorClasses.error = newErrorClass(
      module, "Error", PyExc_Exception,
      "An error rigsim reports; its text is rigsim's message.");
  errorClasses.usage = newErrorClass(
      module, "UsageError",
      py::make_tuple(errorClasses.error, py::handle(PyExc_ValueError)),
      "A mistake in how rigsim was called or in an input it was given: "
      "nothing has run.");
  errorClasses.library = newErrorClass(
      module, "LibraryError", errorClasses.error,
      "A block library that cannot be loaded or does not speak the host "
      "protocol.");
  py::register_exception_translator([](std::exception_ptr raised) {
    try {
      if (raised) std::rethrow_exception(raised);
    } catch (const UsageError& e) {
      PyErr_SetString(errorClasses.usage.ptr(), e.what());
    } catch (const LibraryError& e) {
      PyErr_SetString(errorClasses.library.ptr(), e.what());
    } catch (const RunError& e) {
      PyErr_SetString(errorClasses.error.ptr(), e.what());
    } catch (const OutputError& e) {
      PyErr_SetString(errorClasses.error.ptr(), e.what());
    }
  });
}

// The settings of a run, checked by rigsim's own command-line parser from
// the options the Python half spelled out ("--stop", "10", ...), so that
// defaults, limits and messages are the program's.
Command parseRunOptions(const std::string& libraryPath,
                        const std::vector<std::string>& options) {
  std::vector<std::string> words = {"rigsim", "run", libraryPath};
  words.insert(words.end(), options.begin(), options.end());
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// An input handed over as an array of (time, value) rows.
InputSignal inputFromRows(const py::array_t<double, py::array::c_style |
                                                        py::array::forcecast>&
                              rows) {
  if (rows.ndim() != 2 || rows.shape(1) != 2)
    throw UsageError("input array: needs (time, value) rows, an N-by-2 "
                     "array, got shape " +
                     py::str(rows.attr("shape")).cast<std::string>());
  const auto view = rows.unchecked<2>();
  std::vector<double> times, values;
  for (py::ssize_t i = 0; i < view.shape(0); ++i) {
    times.push_back(view(i, 0));
    values.push_back(view(i, 1));
  }
  return InputSignal::samples(std::move(times), std::move(values),
                              "input array");
}

// A Python callable of time.  Each call takes the interpreter lock for the
// length of the call; whatever it raises is kept for the caller and ends
// the run like a block's error.
struct CallableInput {
  py::handle function;  // borrowed: the caller holds it for the whole run
  std::optional<py::error_already_set> raised;

  double operator()(double t) {
    py::gil_scoped_acquire lock;
    try {
      return py::cast<double>(function(t));
    } catch (py::error_already_set& error) {
      // The exception's class and text; its traceback stays with it.
      const std::string what =
          py::str(error.type().attr("__name__")).cast<std::string>() + ": " +
          py::str(error.value()).cast<std::string>();
      raised = std::move(error);
      throw RunError("the input function raised at t = " + formatNumber(t) +
                     ": " + what);
    } catch (const py::cast_error&) {
      throw RunError("the input function returned no number at t = " +
                     formatNumber(t));
    }
  }
};

// The rows of a run as numpy holds them: the times in one block of memory,
// the outputs row after row in another.  The arrays take the blocks over
// without a copy.
class ArraySink final : public RowSink {
 public:
  explicit ArraySink(std::size_t columns) : columns_(columns) {}

  void addRow(double time, const double* outputs) override {
    time_.push_back(time);
    outputs_.insert(outputs_.end(), outputs, outputs + columns_);
  }

  py::array_t<double> takeTime() {
    const auto rows = static_cast<py::ssize_t>(time_.size());
    return arrayOwning(std::move(time_), {rows});
  }

  py::array_t<double> takeOutputs() {
    const auto columns = static_cast<py::ssize_t>(columns_);
    const auto rows =
        columns > 0 ? static_cast<py::ssize_t>(outputs_.size()) / columns : 0;
    return arrayOwning(std::move(outputs_), {rows, columns});
  }

 private:
  static py::array_t<double> arrayOwning(std::vector<double>&& values,
                                         std::vector<py::ssize_t> shape) {
    auto* owned = new std::vector<double>(std::move(values));
    const py::capsule owner(owned, [](void* vector) {
      delete static_cast<std::vector<double>*>(vector);
    });
    return py::array_t<double>(shape, owned->data(), owner);
  }

  std::size_t columns_;
  std::vector<double> time_;
  std::vector<double> outputs_;
};

py::dict statisticsRecord(const RunStatistics& s) {
  py::dict record;
  record["steps"] = s.steps;
  record["derivative_evaluations"] = s.derivativeEvaluations;
  record["zero_crossings"] = s.zeroCrossings;
  record["resets"] = s.resets;
  record["reset_requests_honoured"] = s.resetRequestsHonoured;
  record["reset_requests_skipped"] = s.resetRequestsSkipped;
  record["solver_switches"] = s.solverSwitches;
  record["wall_seconds"] = s.wallSeconds;
  return record;
}

template <typename Field>
py::list columnField(const std::vector<OutputColumn>& columns, Field field) {
  py::list values;
  for (const OutputColumn& column : columns) values.append(column.*field);
  return values;
}

// A block library as the package holds it: a block opened on it with the
// backend its kind needs and kept, unstarted, for the library's life.  For
// a library in this process that keeps it loaded, so that its runs load
// nothing; a 32-bit Windows library keeps its block server.  Each run opens
// a block of its own, so runs on several threads never share one.
class HeldLibrary {
 public:
  explicit HeldLibrary(const std::string& path)
      : probe_(openBlock(path, true)) {}
  const std::string& path() const { return probe_->path(); }
  const std::string& fileName() const { return probe_->fileName(); }
  const std::string& modelName() const { return probe_->modelName(); }

 private:
  std::unique_ptr<Block> probe_;
};

// One run: the options as rigsim's command line spells them, and the input
// either among them (`--input` with a number, table or CSV file) or given
// here as an array of rows or a callable.  Returns the fields of a result;
// a run that stopped early, also at its start, returns what it computed
// with its message rather than raising.
py::dict runLibrary(const HeldLibrary& library,
                    const std::vector<std::string>& options,
                    const py::object& rows, const py::object& function) {
  Command command = parseRunOptions(library.path(), options);
  CallableInput callable{function, std::nullopt};
  const bool programInput = !rows.is_none() || !function.is_none();
  const InputSignal input =
      !rows.is_none()      ? inputFromRows(rows)
      : !function.is_none() ? InputSignal::function(
                                 [&callable](double t) { return callable(t); },
                                 "the input function")
                            : InputSignal::parse(command.input);
  if (programInput) command.inputGiven = true;

  RunResult result;
  std::vector<OutputColumn> columns;
  std::optional<ArraySink> recorded;
  {
    py::gil_scoped_release unlocked;
    BlockRun run(library.path(), command.run,
                 command.inputGiven ? InputUse::Given : InputUse::Default);
    columns = run.columns();
    recorded.emplace(columns.size());
    try {
      result = run.run(input, *recorded);
    } catch (const RunError& error) {
      // Refused at its start: no rows, only the message.
      result.stopMessage = error.what();
    }
  }
  py::dict record;
  record["time"] = recorded->takeTime();
  record["outputs"] = recorded->takeOutputs();
  record["names"] = columnField(columns, &OutputColumn::name);
  record["units"] = columnField(columns, &OutputColumn::unit);
  record["statistics"] = statisticsRecord(result.statistics);
  record["stop_message"] = result.stopMessage;
  record["input"] = input.describe();
  record["solver"] = command.run.solver->name;
  record["input_error"] =
      callable.raised ? py::object(callable.raised->value()) : py::none();
  return record;
}

py::list sampleTimeRecords(const Block& block) {
  py::list records;
  for (const SampleTime& st : block.sampleTimes())
    records.append(py::make_tuple(
        st.period, st.offset,
        st.kind == SampleTimeKind::Continuous         ? "continuous"
        : st.kind == SampleTimeKind::FixedInMinorStep ? "fixed in minor step"
                                                      : "not served"));
  return records;
}

// What `rigsim info` shows, as fields, and its text.
py::dict describeLibrary(const HeldLibrary& library) {
  BlockRun described(library.path(), RunSettings{}, InputUse::Default);
  described.initializeSampleTimesOnly();
  const Block& block = described.block();
  const std::vector<OutputColumn>& columns = described.columns();
  py::dict record;
  record["library"] = library.fileName();
  record["model_name"] = library.modelName();
  record["states"] = block.stateCount();
  record["zero_crossings"] = block.zeroCrossingCount();
  record["sample_times"] = sampleTimeRecords(block);
  record["input_widths"] = block.inputWidths();
  py::list feedthrough;
  for (std::size_t p = 0; p < block.inputWidths().size(); ++p)
    feedthrough.append(block.directFeedthrough(static_cast<int>(p)));
  record["direct_feedthrough"] = feedthrough;
  record["output_widths"] = block.outputWidths();
  record["names"] = columnField(columns, &OutputColumn::name);
  record["units"] = columnField(columns, &OutputColumn::unit);
  record["descriptions"] = columnField(columns, &OutputColumn::description);
  py::list dwork;
  for (const DWorkVector& d : block.dworkVectors())
    dwork.append(py::make_tuple(d.name, d.width, d.dataType));
  record["dwork"] = dwork;
  record["options"] = block.options();
  record["sizes"] = block.sizesReply();
  record["text"] = declarationTable(block, columns);
  return record;
}


// ---------------------------------------------------------------------------
// Sweeps.  A sweep crosses into Python as plain values (lists, tuples,
// dicts of numbers and text), so that a cluster can carry its points to
// workers and its run summaries back, and the summary made from them is the
// one rigsim sweep writes.

constexpr const char* kRunEndNames[] = {"done", "stopped", "failed"};

RunEnd runEndNamed(const std::string& name) {
  for (int i = 0; i < 3; ++i)
    if (name == kRunEndNames[i]) return static_cast<RunEnd>(i);
  throw UsageError("a run summary ends \"done\", \"stopped\" or \"failed\", "
                   "not \"" + name + "\"");
}

std::vector<SweepVariable> parseVariables(
    const std::vector<std::string>& texts) {
  std::vector<SweepVariable> variables;
  for (const std::string& text : texts)
    variables.push_back(parseSweepVariable(text));
  return variables;
}

py::list columnRecords(const std::vector<OutputColumn>& columns) {
  py::list records;
  for (const OutputColumn& c : columns)
    records.append(py::make_tuple(c.name, c.unit, c.description));
  return records;
}

std::vector<OutputColumn> columnsOf(const py::list& records) {
  std::vector<OutputColumn> columns;
  for (const py::handle record : records) {
    const auto fields = record.cast<std::tuple<std::string, std::string,
                                               std::string>>();
    columns.push_back(
        {std::get<0>(fields), std::get<1>(fields), std::get<2>(fields)});
  }
  return columns;
}

py::dict runRecord(const RunSummary& run) {
  py::dict record;
  record["values"] = py::tuple(py::cast(run.point.values));
  record["input"] = run.point.input;
  record["end"] = kRunEndNames[static_cast<int>(run.end)];
  record["end_time"] = run.endTime;
  record["message"] = run.message;
  py::list outputs;
  for (const OutputExtremes& e : run.outputs)
    outputs.append(py::make_tuple(e.minimum, e.minimumTime, e.maximum,
                                  e.maximumTime, e.final));
  record["outputs"] = outputs;
  return record;
}

RunSummary runOf(const py::dict& record) {
  RunSummary run;
  run.point.values = record["values"].cast<std::vector<double>>();
  run.point.input = record["input"].cast<std::string>();
  run.end = runEndNamed(record["end"].cast<std::string>());
  run.endTime = record["end_time"].cast<double>();
  run.message = record["message"].cast<std::string>();
  for (const py::handle output : record["outputs"]) {
    const auto v = output.cast<std::vector<double>>();
    if (v.size() != 5)
      throw UsageError("an output's extremes are five numbers");
    run.outputs.push_back({v[0], v[1], v[2], v[3], v[4]});
  }
  return run;
}

py::dict summaryRecord(const SweepSummary& summary) {
  py::dict record;
  record["variables"] = summary.variableNames;
  record["columns"] = columnRecords(summary.columns);
  py::list runs;
  for (const RunSummary& run : summary.runs) runs.append(runRecord(run));
  record["runs"] = runs;
  return record;
}

SweepSummary summaryOf(const std::vector<std::string>& variables,
                       const py::list& columns, const py::list& runs) {
  SweepSummary summary;
  summary.variableNames = variables;
  summary.columns = columnsOf(columns);
  for (const py::handle run : runs)
    summary.runs.push_back(runOf(run.cast<py::dict>()));
  return summary;
}

SweepSettings sweepSettings(const std::string& libraryPath,
                            const std::string& inputTemplate,
                            const std::vector<std::string>& variables,
                            const std::vector<std::string>& options) {
  SweepSettings settings;
  settings.inputTemplate = inputTemplate;
  settings.variables = parseVariables(variables);
  settings.run = parseRunOptions(libraryPath, options).run;
  return settings;
}

// The whole sweep on this machine, `jobs` runs at a time on threads of
// their own, without the interpreter lock.
py::dict sweepHere(const std::string& libraryPath,
                   const std::string& inputTemplate,
                   const std::vector<std::string>& variables,
                   const std::vector<std::string>& options, int jobs,
                   const std::string& keepDirectory) {
  SweepSettings settings =
      sweepSettings(libraryPath, inputTemplate, variables, options);
  settings.jobs = jobs;
  settings.keepDirectory = keepDirectory;
  SweepSummary summary;
  {
    py::gil_scoped_release unlocked;
    summary = runSweep(libraryPath, settings);
  }
  return summaryRecord(summary);
}

// What a sweep elsewhere needs before any run, with every check of the
// local sweep: the variables' names, the library's outputs, and the points.
py::dict planSweep(const HeldLibrary& library,
                   const std::string& inputTemplate,
                   const std::vector<std::string>& variables,
                   const std::vector<std::string>& options) {
  const SweepSettings settings =
      sweepSettings(library.path(), inputTemplate, variables, options);
  const auto points = expandSweep(settings.inputTemplate, settings.variables);
  const BlockRun probe(library.path(), settings.run, InputUse::Given);
  const SweepSummary frame = describeSweep(probe, settings);
  py::dict record;
  record["variables"] = frame.variableNames;
  record["columns"] = columnRecords(frame.columns);
  py::list planned;
  for (const SweepPoint& point : points)
    planned.append(py::make_tuple(py::tuple(py::cast(point.values)),
                                  point.input));
  record["points"] = planned;
  return record;
}

// One point of a sweep, as a worker runs it.  The library is held open by
// the caller, so that the run's own opening of it loads nothing.
py::dict runPoint(const HeldLibrary& library,
                  const std::vector<double>& values, const std::string& input,
                  const std::vector<std::string>& options) {
  const RunSettings settings =
      sweepSettings(library.path(), "", {}, options).run;
  RunSummary run;
  {
    py::gil_scoped_release unlocked;
    run = runSweepPoint(library.path(), SweepPoint{values, input}, settings);
  }
  return runRecord(run);
}


}  // namespace
}  // namespace rigsim::python

PYBIND11_MODULE(_rigsim, module) {
  using namespace rigsim;
  using namespace rigsim::python;
  module.doc() = "The compiled part of rigsim; use the package rigsim.";
  exposeMatrixLayer();
  registerErrors(module);

  py::class_<HeldLibrary, std::shared_ptr<HeldLibrary>>(
      module, "Library",
      "A block library, loaded once and run as often as wanted.")
      // Opening a Windows library starts its block server: not under the
      // interpreter lock.
      .def(py::init<const std::string&>(), py::arg("path"),
           py::call_guard<py::gil_scoped_release>())
      .def_property_readonly("path", &HeldLibrary::path)
      .def_property_readonly("file_name", &HeldLibrary::fileName)
      .def_property_readonly("model_name", &HeldLibrary::modelName)
      .def("__repr__", [](const HeldLibrary& library) {
        return "rigsim.Library('" + library.path() + "')";
      });

  module.def("describe", &describeLibrary, py::arg("library"));
  module.def("run", &runLibrary, py::arg("library"), py::arg("options"),
             py::arg("rows") = py::none(), py::arg("function") = py::none());
  module.def("sweep_here", &sweepHere, py::arg("library_path"),
             py::arg("input_template"), py::arg("variables"),
             py::arg("options"), py::arg("jobs"), py::arg("keep_directory"));
  module.def("plan_sweep", &planSweep, py::arg("library"),
             py::arg("input_template"), py::arg("variables"),
             py::arg("options"));
  module.def("run_point", &runPoint, py::arg("library"), py::arg("values"),
             py::arg("input"), py::arg("options"));
  module.def(
      "summary_csv",
      [](const std::vector<std::string>& variables, const py::list& columns,
         const py::list& runs) {
        return summaryCsv(summaryOf(variables, columns, runs));
      },
      py::arg("variables"), py::arg("columns"), py::arg("runs"));
  module.def(
      "summary_column_names",
      [](const std::vector<std::string>& variables, const py::list& columns) {
        return summaryColumnNames(summaryOf(variables, columns, py::list()));
      },
      py::arg("variables"), py::arg("columns"));
  module.def(
      "solvers",
      [] {
        py::list names;
        for (const SolverInfo& solver : solvers()) names.append(solver.name);
        return names;
      },
      "The names of the solvers rigsim offers.");
}
