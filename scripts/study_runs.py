"""The water-hammer study's figures that a sweep summary does not hold.

A summary gives each output's extremes over the whole run, where the
lowest head is the opening's transient; the study wants the lowest head
after the closure begins as well.  This runs each closing rate once more
through the Python package (all cores, the interpreter lock released while
a run computes) with every solver step kept, as the summary's extremes
are taken, and prints one line per rate:

    rate end end_time peak_pa low_head_after_m low_head_m

and, with --ring RATE, a line "ring ROUND_TRIP_S FLOW_M3S PRESSURE_PA":
the wave's round trip in the downstream pipe seen in that run (half the
period of the end-node pressure's ring once the valve is shut), and the
flow into the downstream pipe and the end-node pressure just before the
closure.

    study_runs.py LIBRARY TEMPLATE RHO_G CLOSE STOP RATE... [--ring RATE]
"""

import argparse
import sys
from concurrent.futures import ThreadPoolExecutor
from typing import List, Optional, Tuple

import numpy as np

import rigsim


def run_rate(library: str, template: str, rate: float,
             stop: float) -> rigsim.Result:
    """One run of the study's input with this closing rate.

    Returns:
        The Result, also of a run that stopped early (up to its stop).
    """
    try:
        return rigsim.run(library, input=template.replace("{rate}", repr(rate)),
                          stop=stop)
    except rigsim.RunStopped as stopped:
        return stopped.result


def column(result: rigsim.Result, name: str) -> np.ndarray:
    """The output of that name over the run.

    Returns:
        Its values, one per row of the result.
    """
    return result.outputs[:, result.names.index(name)]


def figures(result: rigsim.Result, rho_g: float,
            close: float) -> Tuple[str, float, float, float, float]:
    """The figures of one run: how it ended, when, its peak end-node
    pressure, and its lowest end-node head from the start of the closure on
    and over the whole run.

    Returns:
        (end, end time, peak [Pa], lowest head after [m], lowest head [m]).
    """
    pressure = column(result, "end_node_pressure")
    after = result.time >= close
    end = "done" if result.done else "stopped"
    low_after = pressure[after].min() / rho_g if after.any() else float("nan")
    return (end, float(result.time[-1]), float(pressure.max()),
            float(low_after), float(pressure.min() / rho_g))


def round_trip(result: rigsim.Result, shut: float) -> float:
    """The wave's round trip 2L/a in the downstream pipe: half the period
    of the end-node pressure's ring after the valve is shut, from its
    upward crossings of its mean.

    Returns:
        The round trip [s]; nan when the run shows less than one period.
    """
    ring = result.time >= shut
    t, p = result.time[ring], column(result, "end_node_pressure")[ring]
    above = p > p.mean()
    ups = t[1:][above[1:] & ~above[:-1]]
    if len(ups) < 2:
        return float("nan")
    return float(np.mean(np.diff(ups))) / 2.0


def before_closure(result: rigsim.Result, close: float) -> Tuple[float, float]:
    """The flow into the downstream pipe and the end-node pressure at the
    last row before the closure starts.

    Returns:
        (flow [m^3/s], pressure [Pa]).
    """
    k = int(np.searchsorted(result.time, close)) - 1
    return (float(column(result, "outflow")[k]),
            float(column(result, "end_node_pressure")[k]))


def main(argv: Optional[List[str]] = None) -> int:
    """Runs the rates and prints their figures.

    Returns:
        The exit status, 0.
    """
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("library")
    parser.add_argument("template")
    parser.add_argument("rho_g", type=float)
    parser.add_argument("close", type=float, help="when the closing starts")
    parser.add_argument("stop", type=float)
    parser.add_argument("rates", type=float, nargs="+")
    parser.add_argument("--ring", type=float, help="the rate of the ring run")
    args = parser.parse_args(argv)
    rates = list(args.rates) + ([args.ring] if args.ring else [])
    with ThreadPoolExecutor() as pool:
        results = list(pool.map(
            lambda r: run_rate(args.library, args.template, r, args.stop),
            rates))
    for rate, result in zip(args.rates, results):
        end, end_time, peak, low_after, low = figures(result, args.rho_g,
                                                      args.close)
        print(f"{rate!r} {end} {end_time:.6g} {peak:.6g} {low_after:.6g} "
              f"{low:.6g}")
    if args.ring:
        ring = results[-1]
        flow, pressure = before_closure(ring, args.close)
        shut = args.close + 1.0 / args.ring
        print(f"ring {round_trip(ring, shut):.6g} {flow:.6g} {pressure:.6g}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
