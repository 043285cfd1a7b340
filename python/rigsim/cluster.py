"""rigsim.sweep on a Dask cluster: the sweep is planned here (with every
check of a local sweep), its points run as tasks on the workers, and the
runs' summaries come back in the order of the points.

Each worker process loads a library once and keeps it for every later task
(_worker_library).  The library reaches the workers in one of two ways:
by path, when every worker sees the same file at the same path (a shared
file system, or the same build tree on every machine); or uploaded, when
the file and its .outputs file are sent once to every worker and written
into the worker's local directory.

A model file goes to the workers as its text (ModelText), written into each
worker's local directory and run from there; its libraries by path
(absolute paths in the text), or uploaded beside it.
"""

import collections
import hashlib
import os
import tempfile
import threading
from dataclasses import dataclass
from pathlib import Path

from . import LibraryError, UsageError, _is_model_file, _rigsim, load


def _contents_digest(path: Path) -> str:
    """The SHA-256 of a library and of the .outputs file beside it.

    Returns:
        The digest in hexadecimal.
    """
    contents = hashlib.sha256(path.read_bytes())
    sidecar = path.with_suffix(".outputs")
    if sidecar.is_file():
        contents.update(b"\0outputs\0" + sidecar.read_bytes())
    return contents.hexdigest()


@dataclass(frozen=True)
class SharedPath:
    """A library that every worker finds at the same path, as the client
    saw it when the sweep began: its size, modification time and the digest
    of its contents (with its .outputs file).  These are part of the key of
    a worker's loaded library, so that a library rebuilt at the same path
    is loaded afresh by the next sweep rather than served from the cache."""
    path: str
    size: int = -1
    mtime_ns: int = -1
    digest: str = ""

    @classmethod
    def of(cls, path: str) -> "SharedPath":
        """The library at `path` as it is now.

        Returns:
            The SharedPath with the file's size, time and digest.
        """
        status = os.stat(path)
        return cls(path, status.st_size, status.st_mtime_ns,
                   _contents_digest(Path(path)))

    @property
    def key(self):
        return ("path", self.path, self.size, self.mtime_ns, self.digest)

    def materialize(self) -> str:
        """Copies the library at the path (and its .outputs file) into a
        folder named by its contents in the worker's local directory, after
        checking that it is the client's file.  A worker never loads the
        shared file itself: a rebuild written over it in place would change
        the code under a loaded library, and the dynamic loader would hand
        back the old build for the same path.

        Returns:
            The path of the worker's copy.
        """
        if not os.path.isfile(self.path):
            raise LibraryError(
                f"cannot open block library {self.path} on {_worker_name()}: "
                "a sweep on a cluster needs the library at the same path on "
                "every worker, or upload=True")
        copy = Upload.of(self.path)
        if self.digest and copy.digest() != self.digest:
            raise LibraryError(
                f"block library {self.path} on {_worker_name()} is not the "
                "file the client sees there (its contents differ): a sweep "
                "on a cluster needs the same library on every worker, or "
                "upload=True")
        return copy.write_into(Path(_local_directory()) / "rigsim-libraries"
                               / copy.digest())


@dataclass(frozen=True)
class Upload:
    """A library carried to the workers: its file name, its bytes, and the
    bytes of the .outputs file beside it (None when it has none)."""
    file_name: str
    data: bytes
    outputs: bytes = None

    @property
    def key(self):
        return ("upload", hashlib.sha256(self.data).hexdigest(),
                self.file_name)

    def digest(self) -> str:
        """The digest _contents_digest gives of the files this carries.

        Returns:
            The digest in hexadecimal.
        """
        contents = hashlib.sha256(self.data)
        if self.outputs is not None:
            contents.update(b"\0outputs\0" + self.outputs)
        return contents.hexdigest()

    @classmethod
    def of(cls, path):
        path = Path(path)
        sidecar = path.with_suffix(".outputs")
        return cls(path.name, path.read_bytes(),
                   sidecar.read_bytes() if sidecar.is_file() else None)

    def materialize(self):
        """Writes the library under its own name into a folder named by its
        contents in the worker's local directory, and returns its path."""
        return self.write_into(
            Path(_local_directory()) / "rigsim-libraries" / self.key[1])

    def write_into(self, folder):
        """Writes the library and its .outputs file into `folder`; returns
        the library's path."""
        folder.mkdir(parents=True, exist_ok=True)
        target = folder / self.file_name
        files = [(target, self.data)]
        if self.outputs is not None:
            files.append((target.with_suffix(".outputs"), self.outputs))
        for path, data in files:
            _write_whole(path, data)
        return str(target)


def _write_whole(path, data):
    # Written aside and renamed, so that no process sees it half done.
    scratch = path.with_name(f".{path.name}.{os.getpid()}")
    scratch.write_bytes(data)
    scratch.chmod(0o755)
    os.replace(scratch, path)


@dataclass(frozen=True)
class ModelText:
    """A model carried to the workers as its text, under its file name; the
    libraries it names by absolute path, or carried along (`libraries`)
    and named in the text by their file names, beside the model."""
    file_name: str
    text: str
    libraries: tuple = ()

    @property
    def key(self):
        contents = hashlib.sha256(self.text.encode())
        for library in self.libraries:
            contents.update(library.key[1].encode())
        return ("model", contents.hexdigest(), self.file_name)

    def materialize(self):
        """Writes the model file (and its libraries) into a folder named by
        its contents in the worker's local directory; returns its path."""
        folder = Path(_local_directory()) / "rigsim-models" / self.key[1]
        for library in self.libraries:
            library.write_into(folder)
        folder.mkdir(parents=True, exist_ok=True)
        target = folder / self.file_name
        _write_whole(target, self.text.encode())
        return str(target)

    @classmethod
    def of(cls, path, upload):
        """The model file at `path` as text for the workers."""
        from .model import Model
        model = Model.read(path)
        if not upload:
            return cls(os.path.basename(path), model.absolute_text())
        uploads = {}
        for library in model.library_paths():
            if "{" in library:
                raise UsageError(
                    f"upload: the library path {library} has a placeholder; "
                    "only a library named outright can be uploaded")
            name = os.path.basename(library)
            if uploads.setdefault(name, library) != library:
                raise UsageError(
                    f"upload: two libraries are named {name} "
                    f"({uploads[name]} and {library}); one model's uploaded "
                    "libraries lie side by side")
        text = model.absolute_text(lambda library: os.path.basename(library))
        return cls(os.path.basename(path), text,
                   tuple(Upload.of(library) for library in uploads.values()))


def _this_worker():
    try:
        from distributed import get_worker
        return get_worker()
    except (ImportError, ValueError):
        return None


def _local_directory():
    worker = _this_worker()
    return worker.local_directory if worker else tempfile.gettempdir()


def _worker_name():
    worker = _this_worker()
    return f"worker {worker.address}" if worker else "this machine"


# The libraries this process has loaded for sweep tasks, and how often each
# was loaded (once, unless something is wrong).
_libraries = {}
_loads = collections.Counter()
_libraries_lock = threading.Lock()


def _worker_library(source):
    """The library of a task's source, loaded on the first task that names
    it.  A library by path replaces the builds of that path loaded before,
    which no later sweep can ask for.

    Returns:
        The loaded Library.
    """
    with _libraries_lock:
        if source.key not in _libraries:
            if source.key[0] == "path":
                for old in [key for key in _libraries
                            if key[:2] == source.key[:2]]:
                    del _libraries[old]
            _libraries[source.key] = load(source.materialize())
            _loads[source.key] += 1
        return _libraries[source.key]


def run_point(values, input, source, options):
    """A task: one point of the sweep on this worker."""
    return _rigsim.run_point(_worker_library(source), list(values), input,
                             options)


def loaded_libraries():
    """How often this process loaded each library for sweep tasks; for
    client.run, to see that each worker loaded each library once."""
    with _libraries_lock:
        return dict(_loads)


def sweep(client, library, input, variables, options, upload):
    plan = _rigsim.plan_sweep(library, input, variables, options)
    if _is_model_file(library.path):
        # Sent once to every worker; each task then refers to it.
        source = client.scatter(ModelText.of(library.path, upload),
                                broadcast=True, hash=False)
    elif upload:
        # Sent once to every worker; each task then refers to it.
        source = client.scatter(Upload.of(library.path), broadcast=True,
                                hash=False)
    else:
        source = SharedPath.of(os.path.abspath(library.path))
    points = plan["points"]
    futures = client.map(run_point, [values for values, _ in points],
                         [point_input for _, point_input in points],
                         source=source, options=options, pure=False)
    return dict(variables=plan["variables"], columns=plan["columns"],
                runs=client.gather(futures))
