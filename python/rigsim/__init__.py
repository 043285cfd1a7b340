"""rigsim from Python: load a block library, ask what it declares, run it,
sweep it over varied inputs here or on a Dask cluster.

    import rigsim
    print(rigsim.info("build/Tarnwick_Rigs_sf.mex"))
    result = rigsim.run("build/Tarnwick_Rigs_sf.mex", stop=10, input="0:0.25")
    result.time, result.outputs, result.names, result.units
    study = rigsim.sweep("build/Tarnwick_Rigs_sf.mex", "0:0.25,6:-{rate}",
                         {"rate": (0.1, 1, 10)}, stop=20)
    study.to_pandas()

A run is the run the rigsim program makes with the same options: the same
defaults, checks, messages, solvers and results.  The interpreter lock is
released while a run computes, so runs on several threads go in parallel.
"""

import numbers
import os
from dataclasses import dataclass, field
from typing import List, NamedTuple, Tuple

import numpy as np

from ._rigsim import Error, Library, LibraryError, UsageError, solvers
from . import _rigsim

__all__ = [
    "Error", "UsageError", "LibraryError", "RunStopped",
    "Library", "Info", "Result", "Statistics",
    "SweepResult", "SweepRun", "Extremes",
    "load", "info", "run", "sweep", "solvers",
]


class RunStopped(Error):
    """A run that stopped before its stop time: a block's error, a value that
    is not finite, a solver failure, or an input function that raised (then
    the __cause__).  `result` holds what the run computed up to then."""

    def __init__(self, message, result):
        super().__init__(message)
        self.result = result

    def __reduce__(self):
        # Pickled with its result, so that it crosses to other processes.
        return type(self), (str(self), self.result)


@dataclass
class Statistics:
    """The solver statistics of a run, as rigsim's last line gives them."""
    steps: int
    derivative_evaluations: int
    zero_crossings: int
    resets: int
    reset_requests_honoured: int
    reset_requests_skipped: int
    solver_switches: int
    wall_seconds: float


@dataclass
class Result:
    """A run's outputs over time.  `outputs[i, j]` is output `names[j]` (in
    `units[j]`) at `time[i]`.  `stop_message` is empty when the run reached
    its stop time."""
    library: str
    input: str
    solver: str
    time: np.ndarray
    outputs: np.ndarray
    names: List[str]
    units: List[str]
    statistics: Statistics
    stop_message: str = ""

    @property
    def done(self):
        return not self.stop_message

    def to_pandas(self):
        """The outputs as a pandas DataFrame indexed by time, one column per
        output; the units are in `frame.attrs["units"]`.  Needs pandas."""
        import pandas
        frame = pandas.DataFrame(self.outputs, columns=list(self.names),
                                 index=pandas.Index(self.time, name="time"))
        frame.attrs["units"] = dict(zip(self.names, self.units))
        return frame


@dataclass
class Info:
    """What a block library declares, as `rigsim info` shows it; str() gives
    the same table."""
    library: str
    model_name: str
    states: int
    zero_crossings: int
    sample_times: list
    input_widths: List[int]
    direct_feedthrough: List[bool]
    output_widths: List[int]
    names: List[str]
    units: List[str]
    descriptions: List[str]
    dwork: list
    options: int
    sizes: List[float]
    text: str = field(repr=False, default="")

    def __str__(self):
        return self.text


def load(library):
    """The block library at that path, loaded once for many runs; a Library
    is returned as it is."""
    if isinstance(library, Library):
        return library
    return Library(os.fspath(library))


def info(library):
    """What the library declares: states, ports, sample times, output names."""
    return Info(**_rigsim.describe(load(library)))


# The keyword arguments of run() and the rigsim options they stand for.
_RUN_OPTIONS = {
    "stop": "--stop",
    "solver": "--solver",
    "rtol": "--rtol",
    "atol": "--atol",
    "dt": "--dt",
    "max_step": "--max-step",
}


def _option_text(value):
    # repr of a float reads back exactly, so rigsim sees the very number.
    if isinstance(value, str):
        return value
    return repr(float(value))


def _option_words(options):
    """The keyword arguments as rigsim's options, those given only."""
    words = []
    for name, value in options.items():
        if value is not None:
            words += [_RUN_OPTIONS[name], _option_text(value)]
    return words


def _run_result(library, input, options):
    """A run as a Result, also when it stopped early; and the exception an
    input function raised, if it did."""
    words = _option_words(options)
    rows = function = None
    if input is None:
        pass
    elif isinstance(input, (str, os.PathLike)):
        words += ["--input", os.fspath(input)]
    elif callable(input):
        function = input
    elif isinstance(input, numbers.Real):
        words += ["--input", _option_text(input)]
    else:
        try:
            rows = np.asarray(input, dtype=float)
        except (TypeError, ValueError) as error:
            raise UsageError(
                "input: give a number, a text as rigsim's --input takes it, "
                f"(time, value) rows or a function of time, not {input!r}"
            ) from error
    library = load(library)
    fields = _rigsim.run(library, words, rows, function)
    cause = fields.pop("input_error")
    fields["statistics"] = Statistics(**fields["statistics"])
    return Result(library=library.file_name, **fields), cause


def run(library, *, input=None, stop=None, solver=None, rtol=None, atol=None,
        dt=None, max_step=None):
    """Runs the library from t = 0 to `stop` and returns its Result.

    input: a number (constant); a text as rigsim's --input takes it (a table
      "T0:V0,T1:V1,..." of values from each time on, or a CSV file's path);
      an N-by-2 array of (time, value) rows, linear in between, each row a
      time event; or a callable of time.  A callable is called at every
      evaluation of the block (about twice per derivative evaluation) and
      takes the interpreter lock each time: about a microsecond per call
      besides its own time, and runs on other threads wait for the lock
      meanwhile.  A table or an array of rows costs nothing of the kind.
    stop, solver, rtol, atol, dt, max_step: as rigsim's --stop, --solver,
      --rtol, --atol, --dt, --max-step; None takes rigsim's default.

    Raises UsageError for bad options or input, LibraryError for a library
    that cannot be loaded, and RunStopped, holding the results up to then,
    for a run that stopped early.
    """
    result, cause = _run_result(library, input, dict(
        stop=stop, solver=solver, rtol=rtol, atol=atol, dt=dt,
        max_step=max_step))
    if not result.done:
        raise RunStopped(result.stop_message, result) from cause
    return result


class Extremes(NamedTuple):
    """One output over a run: its minimum and maximum, each with the first
    time it was reached, and its final value."""
    minimum: float
    minimum_time: float
    maximum: float
    maximum_time: float
    final: float


@dataclass
class SweepRun:
    """One run of a sweep: the values of the variables, the input made from
    them, how it ended ("done"; "stopped" early at end_time, or "failed"
    before it started, with the message) and the extremes of each output
    (none when the run left no row)."""
    values: Tuple[float, ...]
    input: str
    end: str
    end_time: float
    message: str
    outputs: Tuple[Extremes, ...]

    @classmethod
    def _from_record(cls, record):
        return cls(values=tuple(record["values"]), input=record["input"],
                   end=record["end"], end_time=record["end_time"],
                   message=record["message"],
                   outputs=tuple(Extremes(*o) for o in record["outputs"]))

    def _record(self):
        return dict(values=list(self.values), input=self.input, end=self.end,
                    end_time=self.end_time, message=self.message,
                    outputs=[tuple(o) for o in self.outputs])


@dataclass
class SweepResult:
    """A sweep's runs, in the order of its points (the first variable
    slowest), whatever order and wherever they ran."""
    library: str
    variables: List[str]
    names: List[str]
    units: List[str]
    runs: List[SweepRun]
    _columns: list = field(repr=False, default_factory=list)

    @classmethod
    def _from_record(cls, library, record):
        columns = [tuple(c) for c in record["columns"]]
        return cls(library=library, variables=list(record["variables"]),
                   names=[c[0] for c in columns],
                   units=[c[1] for c in columns],
                   runs=[SweepRun._from_record(r) for r in record["runs"]],
                   _columns=columns)

    def column_names(self):
        """The summary's columns: run, the variables, end, end_time, then
        NAME_min, NAME_min_time, NAME_max, NAME_max_time, NAME_final for
        each output, and message."""
        return _rigsim.summary_column_names(self.variables, self._columns)

    def csv(self):
        """The summary as rigsim sweep writes it, byte for byte."""
        return _rigsim.summary_csv(self.variables, self._columns,
                                   [run._record() for run in self.runs])

    def to_pandas(self):
        """The summary as a pandas DataFrame, one row per run, with the
        columns of column_names(); a run without rows has NaN extremes.
        Needs pandas."""
        import pandas
        nan = float("nan")
        rows = []
        for index, run in enumerate(self.runs):
            extremes = [value for output in run.outputs for value in output]
            if not run.outputs:
                extremes = [nan] * (5 * len(self.names))
            end_time = nan if run.end == "failed" else run.end_time
            rows.append([index, *run.values, run.end, end_time, *extremes,
                         run.message])
        return pandas.DataFrame(rows, columns=self.column_names())


def _variable_texts(vary):
    """The variables as rigsim sweep's NAME=FROM:TO:COUNT texts."""
    if isinstance(vary, str):
        return [vary]
    if isinstance(vary, dict):
        texts = []
        for name, spec in vary.items():
            if isinstance(spec, numbers.Real):
                texts.append(f"{name}={_option_text(spec)}")
                continue
            low, high, count = spec
            if not isinstance(count, numbers.Integral):
                raise TypeError(f"the count of {name!r} must be an integer")
            texts.append(f"{name}={_option_text(low)}:{_option_text(high)}"
                         f":{int(count)}")
        return texts
    return [str(text) for text in vary]


def sweep(library, input, vary, *, stop=None, solver=None, rtol=None,
          atol=None, dt=None, max_step=None, jobs=None, keep=None,
          client=None, upload=False):
    """Runs the library once per point of the sweep and summarizes each run,
    as rigsim sweep does.

    input: a template of rigsim's --input text with {name} placeholders,
      such as "0:0.25,6:0,14:-{rate}".
    vary: {name: (from, to, count)} (count values, evenly spaced, to
      included) or {name: value}, or rigsim's texts "name=from:to:count";
      several variables give every combination, the first slowest.
    stop, solver, rtol, atol, dt, max_step: as for run().
    jobs: runs at once on this machine, each on a thread of its own
      (default: one per core this process may use); keep: a directory for
      each run's result file.
    client: a dask.distributed.Client; the runs then go to its workers,
      each of which loads the library once.  The library must be at the
      same path on every worker, or, with upload=True, it is sent to them
      (with its .outputs file) and kept in each worker's local directory.

    A run that fails or stops early is a row saying so, never the end of
    the sweep.  Raises UsageError for a bad template, variable or option.
    """
    options = _option_words(dict(stop=stop, solver=solver, rtol=rtol,
                                 atol=atol, dt=dt, max_step=max_step))
    variables = _variable_texts(vary)
    library = load(library)
    if client is None:
        record = _rigsim.sweep_here(library.path, input, variables, options,
                                    jobs or 0, keep or "")
    else:
        if keep is not None:
            raise UsageError("keep applies to a sweep on this machine; on a "
                             "cluster the runs' files would stay on the "
                             "workers")
        from . import cluster
        record = cluster.sweep(client, library, input, variables, options,
                               upload)
    return SweepResult._from_record(library.file_name, record)
