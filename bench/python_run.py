#!/usr/bin/env python3
"""A run through the Python package against the same run through the rigsim
program, start-up aside.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_run.py build \\
        LIB [--repeat N] [rigsim run options...]

The program's time is its whole process less its start-up, the process
time of `rigsim info LIB` (loading itself and the library, the size
query).  The package's time is the call rigsim.run(LIB, ...) in a started
interpreter: loading the library, the run, and the results made numpy
arrays.  Each figure is the median of the repetitions; the simulation's
own wall time, as each side's statistics give it, is shown too.
"""

import argparse
import statistics
import subprocess
import sys
import time
from pathlib import Path

import rigsim

# rigsim run's options and the keyword arguments of rigsim.run.
KEYWORDS = {"--stop": "stop", "--input": "input", "--solver": "solver",
            "--rtol": "rtol", "--atol": "atol", "--dt": "dt",
            "--max-step": "max_step"}


def timed_process(command):
    started = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True, check=True)
    return time.perf_counter() - started, done.stdout


def program_wall(stdout):
    line = [l for l in stdout.splitlines() if l.startswith("steps ")][-1]
    return float(line.rsplit("wall time ", 1)[1].split()[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("library")
    parser.add_argument("--repeat", type=int, default=7)
    known, options = parser.parse_known_args()
    if len(options) % 2:
        parser.error("run options come in pairs: --name value")
    pairs = list(zip(options[::2], options[1::2]))
    unknown = [name for name, _ in pairs if name not in KEYWORDS]
    if unknown:
        parser.error(f"not a run option: {unknown[0]}")
    keywords = {KEYWORDS[name]: value for name, value in pairs}

    program = str(Path(known.build) / "rigsim")
    startup, whole, inside_program, called, inside_package = [], [], [], [], []
    for _ in range(known.repeat):
        startup.append(timed_process([program, "info", known.library])[0])
        seconds, stdout = timed_process([program, "run", known.library,
                                         *options])
        whole.append(seconds)
        inside_program.append(program_wall(stdout))
        started = time.perf_counter()
        result = rigsim.run(known.library, **keywords)
        called.append(time.perf_counter() - started)
        inside_package.append(result.statistics.wall_seconds)

    median = statistics.median
    program_run = median(whole) - median(startup)
    print(f"{Path(known.library).name} {' '.join(options)}")
    print(f"  rows {len(result.time)}, steps {result.statistics.steps}, "
          f"repetitions {known.repeat}")
    print(f"  program: whole {median(whole):.4f} s, start-up "
          f"{median(startup):.4f} s, run {program_run:.4f} s "
          f"(simulation {median(inside_program):.4f} s)")
    print(f"  package: call {median(called):.4f} s "
          f"(simulation {median(inside_package):.4f} s)")
    print(f"  package / program: {median(called) / program_run:.3f}")


if __name__ == "__main__":
    sys.exit(main())
