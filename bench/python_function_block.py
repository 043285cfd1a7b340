#!/usr/bin/env python3
"""What a Python function block costs per call: one control loop run twice
over the same steps, its controller once the built-in gain and once a
Python function of the same law.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_function_block.py \\
        [--steps N] [--repeat R]

The loop is a proportional gain around the lag 1/(s + 1), stepped by the
fixed-step rk4 so that both runs take the very same steps and evaluations.
The function counts its calls; the cost per call is the difference of the
two runs' wall times (each the median of the repetitions, as the runs'
statistics give them) over that count.  It is the price of taking the
interpreter lock, making the arguments and reading the result, besides
what the function itself does (here one multiplication).
"""

import argparse
import statistics

import rigsim

GAIN = 3.0


def loop(controller):
    m = rigsim.Model()
    m.block("setpoint", "constant", value=1)
    m.block("error", "sum", signs="+-")
    m.block("plant", "lag", tau=1)
    controller(m)
    m.connect("setpoint", "error.in1").connect("plant", "error.in2")
    m.connect("error", "ctl").connect("ctl", "plant")
    m.record("y", "plant")
    return m


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=100000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

    calls = [0]

    def law(t, e):
        calls[0] += 1
        return GAIN * e

    built_in = loop(lambda m: m.block("ctl", "gain", k=GAIN))
    function = loop(lambda m: m.function("ctl", law))
    options = dict(stop=1.0, solver="rk4", dt=1.0 / args.steps)

    def wall(model):
        return statistics.median(model.run(**options).statistics.wall_seconds
                                 for _ in range(args.repeat))

    built_in_wall = wall(built_in)
    calls[0] = 0
    function_wall = wall(function)
    per_run = calls[0] / args.repeat
    result = function.run(**options)
    assert result.outputs[-1, 0] == built_in.run(**options).outputs[-1, 0]
    print(f"steps {result.statistics.steps}, function calls per run "
          f"{per_run:.0f}")
    print(f"built-in gain   {built_in_wall * 1e3:9.2f} ms")
    print(f"function block  {function_wall * 1e3:9.2f} ms")
    print(f"per call        "
          f"{(function_wall - built_in_wall) / per_run * 1e6:9.3f} us")


if __name__ == "__main__":
    main()
