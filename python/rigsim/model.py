"""Models from Python: block libraries, built-in blocks and Python functions
wired into one block diagram, run as rigsim runs a model file.

    m = rigsim.Model()
    m.library("plant", "build/tamar_1998_rigblueprints_sf.mex")
    m.block("ref", "constant", value=1)
    m.block("error", "sum", signs="+-")
    m.block("pi", "pid", kp=0.5, ki="{ki}")
    m.connect("ref", "error.in1")
    m.connect("plant.shaft_speed", "error.in2")
    ...
    m.record("speed", "plant.shaft_speed", unit="rad/s")
    result = m.run(stop=20, values={"ki": 0.2})

A model is kept as the lines of a model file (host/model/MODEL_FORMAT.md),
one per call, in the order of the calls.  The model file's own reader
checks each line as it is added and reads the whole model when it runs,
so a model built here is checked, and fails, as the same model file would.
Each line remembers where it was given (the caller's file and line, or the
model file's), and the errors found when the model is built name it.
"""

import numbers
import os
import sys
import tempfile
from contextlib import contextmanager
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Dict, Iterator, List, Mapping, Optional, Tuple

from . import (Result, RunStopped, Statistics, UsageError, _option_words,
               _raise_if_interrupt, _rigsim)

__all__ = ["Model", "ModelInfo"]

Origin = Tuple[str, int]


def _caller_origin() -> Origin:
    """The file and line of the first caller outside this module."""
    frame = sys._getframe(1)
    while frame is not None and frame.f_code.co_filename == __file__:
        frame = frame.f_back
    if frame is None:
        return ("", 0)
    return (frame.f_code.co_filename, frame.f_lineno)


def _word(text: str, what: str) -> str:
    """A name or signal reference as a word of a line: no line break or
    comment sign, which would change what the line says."""
    if not isinstance(text, str):
        raise UsageError(f"{what}: give a text, not {text!r}")
    if any(c in text for c in "\n\r#"):
        raise UsageError(f"{what}: {text!r} holds a line break or '#'")
    return text


def _quoted(value: str, what: str) -> str:
    """A value as the model file's reader takes it back: in quotes when it
    is empty or holds blanks, quotes or '#' (a quote doubled within).
    Braces are left as they are: {name} is a placeholder, {{ a brace."""
    if "\n" in value or "\r" in value:
        raise UsageError(f"{what}: the value {value!r} holds a line break")
    if value and not any(c in value for c in ' \t"#'):
        return value
    return '"' + value.replace('"', '""') + '"'


def _parameter_text(name: str, value) -> str:
    """A parameter's value as the model file writes it: a number exactly,
    a sequence of numbers comma-separated, a text as it is (placeholders
    and all)."""
    if isinstance(value, str):
        return value
    if isinstance(value, bool):
        raise UsageError(f"{name}: give a number or a text, not {value!r}")
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        return repr(float(value))
    if isinstance(value, (list, tuple)):
        return ",".join(_parameter_text(name, v) for v in value)
    raise UsageError(f"{name}: give a number, a text or a list of numbers, "
                     f"not {value!r}")


@dataclass
class _Block:
    name: str
    kind: str
    origin: Origin
    library: str = ""  # a library block's path, as written
    parameters: Dict[str, str] = field(default_factory=dict)

    def line(self, library_path: Optional[str] = None) -> str:
        if self.kind == "library":
            path = self.library if library_path is None else library_path
            return (f"block {self.name} library "
                    f"{_quoted(path, f'block {self.name}')}")
        words = [f"block {self.name} {self.kind}"]
        for key, value in self.parameters.items():
            words.append(f"{key}={_quoted(value, key)}")
        return " ".join(words)


@dataclass
class _Function:
    name: str
    function: Callable
    inputs: int
    outputs: int
    feedthrough: bool
    origin: Origin

    def line(self, library_path=None) -> str:
        return ""


@dataclass
class _Connection:
    source: str
    target: str
    origin: Origin

    def line(self, library_path=None) -> str:
        return f"connect {self.source} -> {self.target}"


@dataclass
class _Record:
    name: str
    signal: str
    unit: str
    origin: Origin

    def line(self, library_path=None) -> str:
        unit = f" [{self.unit}]" if self.unit else ""
        return f"record {self.name}{unit} = {self.signal}"


@dataclass
class ModelInfo:
    """What a model is, as `rigsim info MODEL` shows it; str() gives the
    same table.  `blocks` holds (name, kind) in the order they are
    evaluated; `names`, `units` and `descriptions` the recorded columns."""
    model: str
    blocks: List[Tuple[str, str]]
    states: int
    zero_crossings: int
    names: List[str]
    units: List[str]
    descriptions: List[str]
    text: str = field(repr=False, default="")

    def __str__(self):
        return self.text


class Model:
    """A block diagram: block libraries, built-in blocks and Python function
    blocks, their connections and the signals recorded.  Each method adds
    one thing and returns the model, so that calls may be chained."""

    def __init__(self, name: str = "model", folder=None):
        """An empty model.  `name` names it in results and messages;
        relative library paths are taken from `folder` (default: the
        current folder when the model is made)."""
        self.name = name
        self.folder = os.path.abspath(os.fspath(folder) if folder is not None
                                      else os.getcwd())
        self._entries = []

    # -- building ------------------------------------------------------------

    def _add(self, entry):
        if isinstance(entry, (_Block, _Function)):
            taken = [e for e in self._entries
                     if isinstance(e, (_Block, _Function))
                     and e.name == entry.name]
            what = "block"
        elif isinstance(entry, _Record):
            taken = [e for e in self._entries
                     if isinstance(e, _Record) and e.name == entry.name]
            what = "record"
        else:
            taken = []
        if taken:
            file, line = taken[0].origin
            raise UsageError(f"{what} {entry.name} is given twice (first at "
                             f"{file}:{line})")
        _rigsim.check_model_line(entry.line())
        self._entries.append(entry)
        return self

    def library(self, name: str, path) -> "Model":
        """Adds a block library, the .mex file at `path` (relative to the
        model's folder unless absolute).

        Returns:
            The model.
        """
        return self._add(_Block(_word(name, "name"), "library",
                                _caller_origin(), library=os.fspath(path)))

    def block(self, name: str, kind: str, **parameters) -> "Model":
        """Adds a built-in block of `kind` ("pid", "lag", "sum", ...) with
        its parameters as keywords.  A value is a number, a list of numbers
        or a text, which may hold {name} placeholders that the values of a
        run or a sweep fill in.

        Returns:
            The model.
        """
        texts = {key: _parameter_text(key, value)
                 for key, value in sorted(parameters.items())}
        return self._add(_Block(_word(name, "name"), _word(kind, "kind"),
                                _caller_origin(), parameters=texts))

    def function(self, name: str, fn: Callable, inputs: int = 1,
                 outputs: int = 1, feedthrough: bool = True) -> "Model":
        """Adds a block whose outputs are `fn(t, u)`: u is a float for one
        input, a tuple of floats for several (an empty tuple for none); fn
        returns a float, or a sequence of `outputs` numbers.  The inputs
        are ports in (one) or in1, in2, ...; the outputs the port out, its
        elements out1, out2, ... when there are several.

        fn is called at every evaluation of the model (about twice per
        derivative evaluation) and takes the interpreter lock each time.
        With feedthrough=False fn is given the inputs of the last major
        step (zeros before the first), which lets the block close a loop
        that no state breaks, at the cost of that step's delay.  What fn
        raises stops the run (RunStopped, with the exception as its cause).
        A model with a function block has no text form: it cannot be
        written or swept.

        Returns:
            The model.
        """
        if not callable(fn):
            raise UsageError(f"fn: block {name}'s function must be callable, "
                             f"not {fn!r}")
        for keyword, count, least in (("inputs", inputs, 0),
                                      ("outputs", outputs, 1)):
            if (not isinstance(count, numbers.Integral)
                    or isinstance(count, bool) or count < least):
                raise UsageError(f"{keyword}: a whole number of at least "
                                 f"{least}, not {count!r}")
        entry = _Function(_word(name, "name"), fn, int(inputs), int(outputs),
                          bool(feedthrough), _caller_origin())
        # Checked as a built-in block of the same name would be.
        _rigsim.check_model_line(f"block {entry.name} function")
        return self._add(entry)

    def connect(self, source: str, target: str) -> "Model":
        """Feeds the output `source` into the input `target`: "block",
        "block.port", "block.element" or "block.port[first:last]".

        Returns:
            The model.
        """
        return self._add(_Connection(_word(source, "source"),
                                     _word(target, "target"),
                                     _caller_origin()))

    def record(self, name: str, signal: str, unit: Optional[str] = None
               ) -> "Model":
        """Writes `signal` to the results as the column `name`, in `unit`.

        Returns:
            The model.
        """
        unit = "" if unit is None else _word(unit, "unit")
        return self._add(_Record(_word(name, "name"), _word(signal, "signal"),
                                 unit, _caller_origin()))

    # -- reading and writing -------------------------------------------------

    @classmethod
    def parse(cls, text: str, file_name: Optional[str] = None) -> "Model":
        """The model written in `text`, as if read from the file
        `file_name` (which names it in messages, and whose folder relative
        library paths are taken from; default: "model" in the current
        folder).  Placeholders stay as written.

        Returns:
            The model.

        Raises UsageError "FILE:LINE: ..." for a line that does not read.
        """
        file_name = os.fspath(file_name) if file_name is not None else "model"
        model = cls(os.path.basename(file_name),
                    os.path.dirname(os.path.abspath(file_name)))
        read = _rigsim.model_entries(text, file_name)
        entries = []
        for b in read["blocks"]:
            entries.append((b["line"], _Block(
                b["name"], b["kind"], (file_name, b["line"]),
                library=b["library"], parameters=dict(b["parameters"]))))
        for c in read["connections"]:
            entries.append((c["line"], _Connection(
                c["source"], c["target"], (file_name, c["line"]))))
        for r in read["records"]:
            entries.append((r["line"], _Record(
                r["name"], r["signal"], r["unit"], (file_name, r["line"]))))
        model._entries = [entry for _, entry in
                          sorted(entries, key=lambda e: e[0])]
        return model

    @classmethod
    def read(cls, path) -> "Model":
        """The model in the model file at `path`; relative library paths
        are taken from its folder.

        Returns:
            The model.

        Raises UsageError for a file that cannot be read or a line that
        does not read.
        """
        path = os.fspath(path)
        try:
            text = Path(path).read_text()
        except OSError as error:
            raise UsageError(f"cannot read model file '{path}': "
                             f"{error.strerror}") from error
        return cls.parse(text, path)

    def _refuse_functions(self, what: str):
        for entry in self._entries:
            if isinstance(entry, _Function):
                raise UsageError(
                    f"{what}: block {entry.name} is a Python function "
                    f"(given at {entry.origin[0]}:{entry.origin[1]}), which "
                    "has no model file form; run the model with run() "
                    "instead")

    def _library_path(self, entry: _Block, folder: Optional[str]) -> str:
        """A library's path as written for a model file in `folder`:
        relative paths re-expressed against it, absolute ones as they are;
        None: as written."""
        if folder is None or os.path.isabs(entry.library):
            return entry.library
        resolved = os.path.normpath(os.path.join(self.folder, entry.library))
        return os.path.relpath(resolved, folder)

    def _lines(self, library_path=lambda entry: None) -> str:
        return "".join(
            entry.line(library_path(entry) if isinstance(entry, _Block)
                       and entry.kind == "library" else None) + "\n"
            for entry in self._entries)

    def _written(self, library_path=lambda entry: None) -> str:
        self._refuse_functions("the model cannot be written as a model file")
        return _rigsim.model_text(self._lines(library_path),
                                  os.path.join(self.folder, self.name))

    def text(self) -> str:
        """The model as a model file: blocks, then connections, then
        records, library paths and placeholders as written.

        Returns:
            The text.

        Raises UsageError for a model with a function block.
        """
        return self._written()

    def write(self, path) -> None:
        """Writes the model as a model file at `path`.  Relative library
        paths are rewritten against the new file's folder, so that the file
        names the same libraries.

        Returns:
            None.

        Raises UsageError for a model with a function block.
        """
        folder = os.path.dirname(os.path.abspath(os.fspath(path)))
        text = self._written(lambda entry: self._library_path(entry, folder))
        Path(path).write_text(text)

    def absolute_text(self, library_path: Optional[Callable] = None) -> str:
        """The model as a model file with every library path absolute, so
        that it runs from any folder (or as `library_path(path)` gives each
        absolute path, for a copy of the library elsewhere).

        Returns:
            The text.
        """
        def absolute(entry):
            path = os.path.normpath(os.path.join(self.folder, entry.library))
            return library_path(path) if library_path else path
        return self._written(absolute)

    def library_paths(self) -> List[str]:
        """The absolute path of each library block, in the model's order.

        Returns:
            The paths.
        """
        return [os.path.normpath(os.path.join(self.folder, e.library))
                for e in self._entries
                if isinstance(e, _Block) and e.kind == "library"]

    def placeholders(self) -> List[str]:
        """The names of the model's {name} placeholders, in order of first
        use.

        Returns:
            The names.
        """
        return _rigsim.placeholders(self._lines())

    @contextmanager
    def _as_file(self) -> Iterator[str]:
        """The model written to a temporary .model file with absolute
        library paths, for as long as the context lasts."""
        text = self.absolute_text()
        with tempfile.TemporaryDirectory(prefix="rigsim-model-") as folder:
            stem = self.name[:-6] if self.name.endswith(".model") else self.name
            path = os.path.join(folder, f"{stem}.model")
            Path(path).write_text(text)
            yield path

    # -- running -------------------------------------------------------------

    def _source(self):
        """What the compiled part reads: the lines, the model's file name,
        the origin of each line, and the function blocks by their line."""
        functions = [(index, e.name, e.function, e.inputs, e.outputs,
                      e.feedthrough)
                     for index, e in enumerate(self._entries)
                     if isinstance(e, _Function)]
        return (self._lines(), os.path.join(self.folder, self.name),
                [e.origin for e in self._entries], functions)

    def run(self, *, stop=None, solver=None, rtol=None, atol=None, dt=None,
            max_step=None, values: Optional[Mapping[str, float]] = None
            ) -> Result:
        """Runs the model from t = 0 to `stop`, as rigsim run runs a model
        file.

        stop, solver, rtol, atol, dt, max_step: as rigsim's --stop,
          --solver, --rtol, --atol, --dt, --max-step; None takes rigsim's
          default.
        values: a number for each {name} placeholder of the model.

        Returns:
            The Result: the recorded signals over time.

        Raises UsageError for bad options or values and for a model that
        cannot run (naming where the block or connection at fault was
        given), LibraryError for a library that cannot be loaded, and
        RunStopped, holding the results up to then, for a run that stopped
        early (a function block's exception as its cause).
        """
        words = _option_words(dict(stop=stop, solver=solver, rtol=rtol,
                                   atol=atol, dt=dt, max_step=max_step))
        fields = _rigsim.run_model(*self._source(), _values(values), words)
        cause = fields.pop("input_error")
        fields["statistics"] = Statistics(**fields["statistics"])
        result = Result(library=self.name, **fields)
        _raise_if_interrupt(cause)
        if not result.done:
            raise RunStopped(result.stop_message, result) from cause
        return result

    def info(self, values: Optional[Mapping[str, float]] = None) -> ModelInfo:
        """What the model is, as rigsim info shows a model file.

        Returns:
            The ModelInfo; str() of it is rigsim info's table.
        """
        return ModelInfo(**_rigsim.describe_model(*self._source(),
                                                  _values(values)))

    def __repr__(self):
        counts = {}
        for entry in self._entries:
            kind = type(entry).__name__.strip("_").lower()
            counts[kind] = counts.get(kind, 0) + 1
        parts = ", ".join(f"{n} {k}" for k, n in counts.items())
        return f"<rigsim.Model {self.name!r}: {parts or 'empty'}>"


def _values(values) -> Dict[str, float]:
    """The values of a run's placeholders, as numbers."""
    if values is None:
        return {}
    if not isinstance(values, Mapping):
        raise UsageError(f"values: give {{name: number}}, not {values!r}")
    numbers_given = {}
    for name, value in values.items():
        if isinstance(value, bool) or not isinstance(value, numbers.Real):
            raise UsageError(f"values: {name!r} needs a number, not "
                             f"{value!r}")
        numbers_given[str(name)] = float(value)
    return numbers_given
