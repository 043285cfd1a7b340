"""Builds the Python package rigsim with the project's CMake build.

The extension module is the CMake target rigsim_python; this file runs
that build and copies what it made (the extension, its matrix layer and
the version) into the package.  The build tree is RIGSIM_CMAKE_BUILD_DIR,
or else the project's own build/ (the one scripts/demo and scripts/test
make), so that an install after the quick start builds nothing twice.

    pip install --no-build-isolation .
    python3 -m build --wheel --no-isolation
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version() -> str:
    """The version in the project's VERSION file.

    Returns:
        The version text, such as "0.20.0".
    """
    version = (ROOT / "VERSION").read_text().strip()
    if not re.fullmatch(r"\d+(\.\d+)*", version):
        raise SystemExit(f"VERSION: not a version: {version!r}")
    return version


def cmake_build_dir() -> Path:
    """Where the CMake build of the package is made.

    Returns:
        RIGSIM_CMAKE_BUILD_DIR if set, else the project's build/.
    """
    chosen = os.environ.get("RIGSIM_CMAKE_BUILD_DIR")
    return Path(chosen).resolve() if chosen else ROOT / "build"


class CMakeBuild(build_ext):
    """build_ext that builds the extension with CMake and copies it, its
    matrix layer and the version file into the package."""

    def run(self) -> None:
        build = cmake_build_dir()
        if not (build / "CMakeCache.txt").exists():
            # A new tree is configured with this Python, whose ABI the
            # extension must match.
            subprocess.check_call([
                "cmake", "-S", str(ROOT), "-B", str(build),
                "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                f"-DPython3_EXECUTABLE={sys.executable}"])
        subprocess.check_call([
            "cmake", "--build", str(build), "--target", "rigsim_python",
            "-j", str(os.cpu_count() or 1)])
        made = build / "python" / "rigsim"
        built = sorted(made.glob("_rigsim*.so"))
        if not built:
            raise SystemExit(f"{made}: the build made no extension module "
                             "(is pybind11 installed? scripts/setup installs it)")
        target = Path(self.build_lib if not self.inplace else ROOT / "python") / "rigsim"
        target.mkdir(parents=True, exist_ok=True)
        for path in [*built, made / "librigmx.so", made / "_version.py"]:
            shutil.copy2(path, target / path.name)


setup(
    version=project_version(),
    packages=["rigsim"],
    package_dir={"": "python"},
    package_data={"rigsim": ["py.typed"]},
    ext_modules=[Extension("rigsim._rigsim", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
    # setuptools' own tree beside CMake's, not in the middle of it.
    options={"build": {"build_base": "build/setuptools"}},
)
