"""What the tests of the Python package share: where the build tree keeps
the rigsim program and the libraries, and rigsim run through the program
for comparison."""

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

# Set by the ctest registration; the default suits a run from the project
# root after scripts/test.
BUILD_DIR = Path(os.environ.get("RIGSIM_BUILD_DIR", "build")).resolve()
LUMPED = str(BUILD_DIR / "Tarnwick_Rigs_sf.mex")
DISTRIBUTED = str(BUILD_DIR / "tamar_1998_rigblueprints_sf.mex")
BALL = str(BUILD_DIR / "bouncing_ball_sf.mex")
NO_GATEWAY = str(BUILD_DIR / "tests" / "host" / "no_gateway.mex")
RIGSIM = str(BUILD_DIR / "rigsim")


def rigsim_program(*args):
    """The rigsim program with these arguments: its exit status and output."""
    done = subprocess.run([RIGSIM, *args], capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


def program_run(tmp_path, library, *options):
    """The time column and outputs of a rigsim run, read back from its CSV
    file (each value's shortest exact text: every value exactly), and its exit status
    and statistics line."""
    out = tmp_path / "program.csv"
    status, stdout, _ = rigsim_program("run", library, *options,
                                       "--out", str(out))
    table = np.loadtxt(out, delimiter=",", skiprows=1, ndmin=2)
    statistics = [line for line in stdout.splitlines()
                  if line.startswith("steps ")][-1]
    return table[:, 0], table[:, 1:], status, statistics


@pytest.fixture
def in_build_dir(monkeypatch):
    monkeypatch.chdir(BUILD_DIR)
