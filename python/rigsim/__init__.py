"""rigsim from Python: load a block library, ask what it declares, run it.

    import rigsim
    print(rigsim.info("build/Tarnwick_Rigs_sf.mex"))
    result = rigsim.run("build/Tarnwick_Rigs_sf.mex", stop=10, input="0:0.25")
    result.time, result.outputs, result.names, result.units

A run is the run the rigsim program makes with the same options: the same
defaults, checks, messages, solvers and results.  The interpreter lock is
released while a run computes, so runs on several threads go in parallel.
"""

import numbers
import os
from dataclasses import dataclass, field
from typing import List, Optional

import numpy as np

from ._rigsim import Error, Library, LibraryError, UsageError, solvers
from . import _rigsim

__all__ = [
    "Error", "UsageError", "LibraryError", "RunStopped",
    "Library", "Info", "Result", "Statistics",
    "load", "info", "run", "solvers",
]


class RunStopped(Error):
    """A run that stopped before its stop time: a block's error, a value that
    is not finite, a solver failure, or an input function that raised (then
    the __cause__).  `result` holds what the run computed up to then."""

    def __init__(self, message, result):
        super().__init__(message)
        self.result = result


@dataclass
class Statistics:
    """The solver statistics of a run, as rigsim's last line gives them."""
    steps: int
    derivative_evaluations: int
    zero_crossings: int
    resets: int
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


def _run_result(library, input, options):
    """A run as a Result, also when it stopped early; and the exception an
    input function raised, if it did."""
    words = []
    for name, value in options.items():
        if name not in _RUN_OPTIONS:
            raise TypeError(f"run() got an unexpected keyword argument {name!r}")
        if value is not None:
            words += [_RUN_OPTIONS[name], _option_text(value)]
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
        rows = np.asarray(input, dtype=float)
    fields = _rigsim.run(load(library), words, rows, function)
    cause = fields.pop("input_error")
    fields["statistics"] = Statistics(**fields["statistics"])
    library_name = load(library).file_name
    return Result(library=library_name, **fields), cause


def run(library, *, input=None, stop=None, solver=None, rtol=None, atol=None,
        dt=None, max_step=None):
    """Runs the library from t = 0 to `stop` and returns its Result.

    input: a number (constant); a text as rigsim's --input takes it (a table
      "T0:V0,T1:V1,..." of values from each time on, or a CSV file's path);
      an N-by-2 array of (time, value) rows, linear in between, each row a
      time event; or a callable of time.  A callable is called from the
      solver at every evaluation and takes the interpreter lock each time,
      which costs a few microseconds per call and serialises runs on
      several threads: a table or an array of rows is much faster.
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
