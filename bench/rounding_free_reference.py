#!/usr/bin/python3
"""Each plant scenario's default rigsim run against a tight reference that
is free of the rounding of the lumped block's end-node state.

    bench/rounding_free_reference.py BUILD [--only BLOCK[:SCENARIO]]
        [--options "..."] [--check]

The lumped block's end-node state stays near 741 pi = 2327.92, where a
double resolves it only to 4.5e-13, and its pressure multiplies the
state's deviation by 4.3e11 (host/run/run_settings.h): a solver that
integrates the state whole rounds every step's update to that grid, and
over the shut-valve ring's thousand periods those roundings add up to
more than the error the tolerance asks for.  rigsim's explicit methods
now integrate such a state as its deviation from an origin
(host/solvers/state_origin.h), but a reference must not rest on the code
it judges, and rigsim's implicit methods still integrate the state whole
(shorter steps round more often), so the reference here is
bench/scipy_port.py, the blocks' equations written again in Python, which
carries that state as its deviation from 741 pi.  Each scenario is
integrated piece by piece as scipy_compare.py does, at rtol 1e-12, atol
1e-12 (1e-19 for the end-node deviation, whose swing in the ring is
1.05e-6): Dormand-Prince 8(5,3) (DOP853) where the block is not stiff
(the distributed block, and the lumped block while its valve is shut and
held: its ring, which Radau damps), Radau where it is (the lumped block
while its valve is open or moving).

How it is checked: --check solves each scenario a second time, by the
classic Dormand-Prince pair (RK45) in place of DOP853 and by Radau at rtol
1e-11 in place of 1e-12, and prints how far the two references are apart
(within 6e-8 of the range everywhere, 5e-9 in the rings), which bounds the
reference's own error.  The port's shut-valve ring also agrees within
4.7e-7 of the pressure's range with a run of rigsim that integrated every
state as its deviation from its start (Dormand-Prince at 1e-12, steps
held to 1e-6 s; an experiment, not on main).  The port itself is checked
against rigsim's tight runs by `bench/scipy_compare.py --check`.

For each block and scenario the table gives rigsim's steps, evaluations
and wall time (from its statistics line) at its defaults (or with
--options), and the largest difference of any output (its column in
brackets, from 0) as a share of that output's range over the reference
run, against the reference and against the stored reference outputs
(tests/reference/), on the grid of tests/reference/runs.txt.  The share
is judged as scipy_compare.py judges it, on no less than 1e-3 of the
output's range over all of the block's scenarios and 1e-9 of its largest
size; "own range" is the same with only the latter floor (the ring's
pressure moves by 4.5e5 Pa, 1e-3 of its range over all scenarios is
2.9e6 Pa).
"""

from __future__ import annotations

import argparse
import csv
import dataclasses
import re
import shlex
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Dict, List, Tuple

import numpy as np
from scipy.integrate import solve_ivp

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import scipy_port  # noqa: E402
from scipy_port import BLOCKS, Piece, PortedBlock, Scenario  # noqa: E402
from scipy_compare import _settle_opening  # noqa: E402

REPOSITORY = Path(__file__).resolve().parent.parent
TOLERANCE = 1e-12
# The lumped block's end-node deviation swings by 1.05e-6 in the ring.
END_NODE_DEVIATION_TOLERANCE = 1e-19
END_NODE_DEVIATION = 3
def tolerances(block: PortedBlock) -> np.ndarray:
    """The absolute tolerance of each of the block's states.

    Returns:
        one tolerance per state.
    """
    atol = np.full(len(block.initial()), TOLERANCE)
    if block.name == "lumped":
        atol[END_NODE_DEVIATION] = END_NODE_DEVIATION_TOLERANCE
    return atol


def reference(block: PortedBlock, scenario: Scenario, check: bool,
              grid: np.ndarray) -> Tuple[np.ndarray, float]:
    """The block's outputs at the `grid` times, integrated piece by piece
    (scipy_port.valve_pieces), each by the method piece_method picks.

    Returns:
        (one row of outputs per grid time, the seconds taken).
    """
    started = time.perf_counter()
    stop = float(grid[-1])
    x = block.initial()
    rows = [block.outputs(x)]
    atol = tolerances(block)
    for piece in scipy_port.valve_pieces(block, scenario, stop):
        t_eval = grid[(grid > piece.start) & (grid < piece.end)]
        t_eval = np.append(t_eval, piece.end)
        method, rtol = piece_method(block, x, piece, check)
        result = solve_ivp(block.rhs(piece.rate), (piece.start, piece.end),
                           x, method=method, rtol=rtol, atol=atol,
                           t_eval=t_eval)
        if not result.success:
            raise RuntimeError(f"{block.name} {scenario.name}: {method} "
                               f"stopped: {result.message}")
        kept = np.isin(result.t, grid) & (result.t > piece.start)
        rows += [block.outputs(state) for state in result.y.T[kept]]
        x = result.y[:, -1].copy()
        _settle_opening(block, x)
    return np.array(rows), time.perf_counter() - started


def reference_grids() -> Dict[Tuple[str, str], float]:
    """The output grid of each stored reference run, by block library stem
    and scenario (tests/reference/runs.txt).

    Returns:
        the grids.
    """
    grids = {}
    with open(REPOSITORY / "tests/reference/runs.txt",
              encoding="utf-8") as runs:
        for line in runs:
            fields = line.split()
            if fields and not fields[0].startswith("#"):
                grids[(fields[0], fields[1])] = float(fields[2])
    return grids


def read_outputs(path: Path) -> np.ndarray:
    """A result CSV file's outputs, the time column left out.

    Returns:
        one row per line of values.
    """
    with open(path, encoding="utf-8") as table:
        rows = list(csv.reader(table))[1:]
    return np.array([[float(v) for v in row[1:]] for row in rows])


@dataclasses.dataclass
class Run:
    """rigsim's run of one scenario and what its statistics line says."""
    outputs: np.ndarray
    steps: int
    evaluations: int
    wall: float


def run_rigsim(build: Path, block: PortedBlock, scenario: Scenario,
               grid: float, options: List[str]) -> Run:
    """rigsim run of the scenario on `grid`, its defaults or `options`.

    Returns:
        the outputs and the statistics.
    """
    with tempfile.TemporaryDirectory() as scratch:
        out = Path(scratch) / "run.csv"
        done = subprocess.run(
            [str(build / "rigsim"), "run", str(build / block.library),
             "--stop", repr(scenario.stop), "--input", scenario.input,
             "--dt", repr(grid), "--out", str(out)] + options,
            capture_output=True, text=True, check=True)
        numbers = re.search(
            r"steps (\d+), derivative evaluations (\d+).*wall time ([\d.]+)",
            done.stdout + done.stderr)
        return Run(read_outputs(out), int(numbers.group(1)),
                   int(numbers.group(2)), float(numbers.group(3)))


# As bench/scipy_compare.py judges: an output is judged on its range over
# the run, but on no less than this share of its range over all of the
# block's scenarios, and of its largest size (the junction head, 413 m,
# moves by 1.3e-8 in the ring: its rounding, not its motion).
RANGE_FLOOR = 1e-3
ROUNDING_FLOOR = 1e-9


def floors(tables: List[np.ndarray], share_of_range: float) -> np.ndarray:
    """The least scale of each output, from all of a block's references:
    `share_of_range` of its range over them all, and ROUNDING_FLOOR of its
    largest size.

    Returns:
        one scale per output.
    """
    rows = np.concatenate(tables)
    return np.maximum(
        share_of_range * (rows.max(axis=0) - rows.min(axis=0)),
        ROUNDING_FLOOR * np.abs(rows).max(axis=0))


def worst_share(expected: np.ndarray, got: np.ndarray,
                floor: np.ndarray) -> Tuple[float, int]:
    """The largest difference of any output as a share of that output's
    range over `expected`, or of `floor` where that is larger (an output
    that moves in no scenario: absolute).

    Returns:
        (the share, the output's column).
    """
    rows = min(len(expected), len(got))
    scale = np.maximum(expected.max(axis=0) - expected.min(axis=0), floor)
    scale[scale == 0.0] = 1.0
    share = np.abs(got[:rows] - expected[:rows]) / scale
    column = int(np.argmax(share.max(axis=0)))
    return float(share[:, column].max()), column


def piece_method(block: PortedBlock, x: np.ndarray, piece: Piece,
                 check: bool) -> Tuple[str, float]:
    """The method and rtol of one piece of a reference: DOP853 where the
    block is not stiff (the distributed block; the lumped block with its
    valve shut and held, its ring, which Radau damps), else Radau.  For
    the check, the classic Dormand-Prince pair (RK45) instead of DOP853,
    and Radau at ten times the tolerance.

    Returns:
        (solve_ivp's name of the method, rtol).
    """
    shut = block.name != "lumped" or (
        x[block.opening_state] == 0.0 and piece.rate == 0.0)
    if shut:
        return ("RK45" if check else "DOP853"), TOLERANCE
    return "Radau", (10 * TOLERANCE if check else TOLERANCE)


def share_text(expected: np.ndarray, got: np.ndarray,
               floor: np.ndarray) -> str:
    """The worst share and its output's column, as the table prints them.

    Returns:
        the text.
    """
    share, column = worst_share(expected, got, floor)
    return f"{share:.2e} [{column}]"


def main() -> int:
    """Reads the options and prints the table.

    Returns:
        the exit status.
    """
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", type=Path)
    parser.add_argument("--only", help="BLOCK or BLOCK:SCENARIO")
    parser.add_argument("--options", default="",
                        help="rigsim run options instead of its defaults")
    parser.add_argument("--check", action="store_true",
                        help="also a second reference, by RK45 and looser "
                        "Radau")
    args = parser.parse_args()
    scenarios = scipy_port.read_scenarios(
        str(REPOSITORY / "plant/scenarios.txt"))
    grids = reference_grids()
    options = shlex.split(args.options)
    print("block        scenario        steps    evals   wall  vs reference"
          "  (own range)  vs tests/reference" +
          ("  check" if args.check else ""))
    for block in BLOCKS:
        stem = Path(block.library).stem
        chosen = [s for s in scenarios if not args.only or
                  args.only in (block.name, f"{block.name}:{s.name}")]
        if not chosen:
            continue
        # Every scenario's reference first: the floors come from them all.
        expected = {}
        for scenario in scenarios:
            grid = grids[(stem, scenario.name)]
            times = np.arange(0, round(scenario.stop / grid) + 1) * grid
            expected[scenario.name] = reference(block, scenario, False,
                                                times)[0]
        # As scipy_compare.py judges, and on the run's own range alone
        # (the ring's pressure moves by 4.5e5 Pa, 1e-3 of its range over
        # all scenarios is 2.9e6 Pa).
        floor = floors(list(expected.values()), RANGE_FLOOR)
        own = floors(list(expected.values()), 0.0)
        for scenario in chosen:
            grid = grids[(stem, scenario.name)]
            run = run_rigsim(args.build, block, scenario, grid, options)
            stored = read_outputs(
                REPOSITORY / f"tests/reference/{stem}.{scenario.name}.csv")
            mine = expected[scenario.name]
            line = (f"{block.name:12} {scenario.name:13} {run.steps:7d} "
                    f"{run.evaluations:8d} {run.wall:6.3f}  "
                    f"{share_text(mine, run.outputs, floor):>11}  "
                    f"{share_text(mine, run.outputs, own):>11}  "
                    f"{share_text(mine, stored, floor):>18}")
            if args.check:
                times = np.arange(0, round(scenario.stop / grid) + 1) * grid
                second, _ = reference(block, scenario, True, times)
                line += f"  {share_text(mine, second, floor)}"
            print(line, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
