"""rigsim.info and rigsim.run: the same declaration and the same runs as
the rigsim program, the input forms a program can give, and rigsim's
errors as Python exceptions."""

import pickle
import sys
import threading
import time

import numpy as np
import pytest

import rigsim
from conftest import (BALL, DISTRIBUTED, LUMPED, NO_GATEWAY, program_run,
                      rigsim_program)


@pytest.mark.parametrize("library", [LUMPED, DISTRIBUTED, BALL])
def test_info_is_the_programs_declaration(library):
    info = rigsim.info(library)
    status, stdout, _ = rigsim_program("info", library)
    assert status == 0
    assert str(info) == stdout
    assert len(info.names) == len(info.units) == sum(info.output_widths)


def test_info_fields_of_the_lumped_block():
    info = rigsim.info(LUMPED)
    assert (info.states, info.input_widths, info.output_widths[:2]) == \
        (7, [1], [1, 1])
    assert info.names[3] == "end_node_pressure" and info.units[3] == "Pa"
    assert info.model_name == "Tarnwick_Rigs_sf"


# Runs of each block, given to the program and to run() alike.
PROGRAM_CASES = [
    (LUMPED, {"stop": 10, "input": "0:0.25"}),
    (LUMPED, {"stop": 2, "input": "0:1,1.3:-0.5", "dt": 0.01, "rtol": 1e-6,
              "atol": 1e-9, "max_step": 0.05}),
    (DISTRIBUTED, {"stop": 10, "input": "0:0.25,6:0", "solver": "dopri5",
                   "dt": 0.05}),
    (BALL, {"stop": 3, "input": "0:1,1.7:-0.25", "solver": "bs32"}),
]
OPTION_NAMES = {"stop": "--stop", "input": "--input", "solver": "--solver",
                "rtol": "--rtol", "atol": "--atol", "dt": "--dt",
                "max_step": "--max-step"}


@pytest.mark.parametrize("library,options", PROGRAM_CASES)
def test_run_is_the_programs_run(tmp_path, library, options):
    words = [w for name, value in options.items()
             for w in (OPTION_NAMES[name], str(value))]
    time_column, outputs, status, statistics = program_run(
        tmp_path, library, *words)
    result = rigsim.run(library, **options)
    assert status == 0 and result.done
    np.testing.assert_array_equal(result.time, time_column)
    np.testing.assert_array_equal(result.outputs, outputs)
    s = result.statistics
    assert statistics.startswith(
        f"steps {s.steps}, derivative evaluations {s.derivative_evaluations},"
        f" zero crossings located {s.zero_crossings},"
        f" solver resets {s.resets},"
        f" reset requests honoured {s.reset_requests_honoured},"
        f" skipped {s.reset_requests_skipped},"
        f" solver switches {s.solver_switches}, wall time ")


def test_input_rows_run_as_the_same_csv_file(tmp_path):
    rows = np.array([[0.0, 0.0], [1.0, 0.5], [2.5, 0.5], [3.0, -0.25]])
    csv = tmp_path / "input.csv"
    np.savetxt(csv, rows, delimiter=",", fmt="%.17g")
    from_file = rigsim.run(LUMPED, stop=4, input=str(csv))
    from_rows = rigsim.run(LUMPED, stop=4, input=rows)
    from_list = rigsim.run(LUMPED, stop=4, input=rows.tolist())
    for result in (from_rows, from_list):
        np.testing.assert_array_equal(result.time, from_file.time)
        np.testing.assert_array_equal(result.outputs, from_file.outputs)
        assert result.statistics.resets == from_file.statistics.resets


def test_two_rows_at_one_time_are_a_step_as_in_a_table():
    table = rigsim.run(LUMPED, stop=8, input="0:0.25,3:-0.1")
    rows = rigsim.run(LUMPED, stop=8, input=[[0, 0.25], [3, 0.25], [3, -0.1],
                                             [8, -0.1]])
    np.testing.assert_array_equal(rows.time, table.time)
    np.testing.assert_array_equal(rows.outputs, table.outputs)


def test_a_callable_input_is_asked_at_every_evaluation():
    table = rigsim.run(LUMPED, stop=5, input=0.25)
    times = []

    def rate(t):
        times.append(t)
        return 0.25

    called = rigsim.run(LUMPED, stop=5, input=rate)
    np.testing.assert_array_equal(called.outputs, table.outputs)
    assert len(times) >= called.statistics.derivative_evaluations
    assert min(times) == 0.0 and max(times) == 5.0


def test_a_stopped_run_keeps_its_results():
    # A fast closing drains the distributed model's end node.
    with pytest.raises(rigsim.RunStopped) as stopped:
        rigsim.run(DISTRIBUTED, stop=10, input="0:0.25,6:0,7:-1",
                   solver="dopri5")
    result = stopped.value.result
    assert "derivative of state x[3] is not finite" in str(stopped.value)
    assert result.stop_message == str(stopped.value) and not result.done
    assert 7 < result.time[-1] < 10
    assert len(result.time) == len(result.outputs) > 100
    assert np.isfinite(result.outputs).all()
    # It crosses to other processes (a pool, a cluster) with its results.
    copy = pickle.loads(pickle.dumps(stopped.value))
    assert str(copy) == str(stopped.value)
    np.testing.assert_array_equal(copy.result.outputs, result.outputs)


def test_a_start_the_block_refuses_is_a_stopped_run_without_rows():
    with pytest.raises(rigsim.RunStopped, match="fixed-step") as stopped:
        rigsim.run(DISTRIBUTED, solver="rk4")
    assert stopped.value.result.time.shape == (0,)
    assert stopped.value.result.outputs.shape == (0, 9)


def test_an_input_function_that_raises_stops_the_run_with_its_cause():
    def rate(t):
        if t > 1.5:
            raise KeyError("no rate after 1.5")
        return 0.5

    with pytest.raises(rigsim.RunStopped) as stopped:
        rigsim.run(LUMPED, stop=3, input=rate)
    message = str(stopped.value)
    prefix = "the input function raised at t = "
    assert message.startswith(prefix)
    assert float(message[len(prefix):].split(":")[0]) > 1.5
    assert message.endswith(": KeyError: 'no rate after 1.5'")
    assert isinstance(stopped.value.__cause__, KeyError)
    assert 0 < stopped.value.result.time[-1] <= 1.5


@pytest.mark.parametrize("value,message", [
    (1e300, r"gave 1e\+300 at t = 0: value 1e\+300 is beyond"),
    (float("nan"), "gave nan at t = 0: not a finite number"),
    (float("-inf"), "gave -inf at t = 0: not a finite number"),
])
def test_an_input_function_is_bounded_as_a_number_on_the_command_line(
        value, message):
    with pytest.raises(rigsim.RunStopped, match=message) as stopped:
        rigsim.run(LUMPED, stop=1, input=lambda t: value)
    assert stopped.value.result.time.shape == (0,)


@pytest.mark.parametrize("library,options,error,message", [
    (LUMPED, {"rtol": 2}, rigsim.UsageError, "^rtol must be below 1, got 2"),
    (LUMPED, {"rtol": 1e-13}, rigsim.UsageError, "more than double precision"),
    (LUMPED, {"stop": -1}, rigsim.UsageError, "^stop must be positive"),
    (LUMPED, {"dt": 0}, rigsim.UsageError, "^dt must be positive"),
    (LUMPED, {"stop": 10**400}, rigsim.UsageError,
     "^stop needs a number, got 1000"),
    (LUMPED, {"stop": True}, rigsim.UsageError,
     "^stop needs a number, got True"),
    (LUMPED, {"stop": float("nan")}, rigsim.UsageError,
     '^stop needs a number, got "nan"'),
    (LUMPED, {"stop": 1e-160}, rigsim.UsageError,
     "^stop 1e-160 is too short for the solvers to take a step"),
    (LUMPED, {"stop": 1, "max_step": 1e-10}, rigsim.UsageError,
     "^max_step 1e-10 up to stop 1 needs at least 1e\\+10 steps"),
    (LUMPED, {"solver": "rk4", "max_step": 0.1}, rigsim.UsageError,
     "^max_step applies to the variable-step solvers; rk4 steps by dt"),
    (LUMPED, {"solver": "rk45"}, rigsim.UsageError, 'unknown solver "rk45"'),
    (LUMPED, {"input": "0:1,0:2"}, rigsim.UsageError, "is not after"),
    (LUMPED, {"input": "no/such.csv"}, rigsim.UsageError, "neither a number"),
    (LUMPED, {"input": [[0, 1], [0, 2], [0, 3]]}, rigsim.UsageError,
     "input array: row 3: time 0 is the time of two rows before it"),
    (LUMPED, {"input": [[0, 1], [2, 2], [1, 3]]}, rigsim.UsageError,
     "input array: row 3: time 1 is not after"),
    (LUMPED, {"input": [[0, float("nan")]]}, rigsim.UsageError,
     "row 1 is not two finite numbers"),
    (LUMPED, {"input": np.zeros((3, 3))}, rigsim.UsageError, "N-by-2"),
    (LUMPED, {"input": [[0, 1], [2]]}, rigsim.UsageError,
     r"\(time, value\) rows or a function of time, not \[\[0, 1\], \[2\]\]"),
    (LUMPED, {"input": {"t": 1}}, rigsim.UsageError, "a function of time"),
    (LUMPED, {"input": np.array([[0, 1 + 2j], [1, 0.5]])}, rigsim.UsageError,
     r"input: the \(time, value\) rows are complex"),
    ("no/such.mex", {}, rigsim.LibraryError, "cannot open block library"),
    (NO_GATEWAY, {}, rigsim.LibraryError, "exports no gateway"),
])
def test_errors_carry_rigsims_messages(library, options, error, message):
    with pytest.raises(error, match=message):
        rigsim.run(library, **options)


def test_bad_use_is_also_a_value_error():
    with pytest.raises(ValueError):
        rigsim.run(LUMPED, dt=0)


def test_to_pandas_indexes_the_outputs_by_time():
    pandas = pytest.importorskip("pandas")
    result = rigsim.run(LUMPED, stop=2, input="0:0.5", dt=0.5)
    frame = result.to_pandas()
    assert isinstance(frame, pandas.DataFrame)
    assert list(frame.columns) == result.names
    np.testing.assert_array_equal(frame.index.to_numpy(), result.time)
    np.testing.assert_array_equal(frame.to_numpy(), result.outputs)
    assert frame.attrs["units"]["end_node_pressure"] == "Pa"


def spin(count):
    total = 0
    for i in range(count):
        total += i
    return total


def test_the_interpreter_runs_on_while_a_run_computes():
    # A stretch of pure Python work, some 10 ms of CPU time, done on this
    # thread while a run of some 0.4 s computes on another.  Were the lock
    # held through the run, this thread would get it only in slices of one
    # switch interval (1 ms here) before the run begins and after it ends,
    # and the work would be done only after the run.
    count = 10000
    while True:
        started = time.thread_time()  # CPU time: a busy machine cuts it short
        spin(count)
        if time.thread_time() - started > 0.01:
            break
        count *= 2
    library = rigsim.load(DISTRIBUTED)
    finished = []
    worker = threading.Thread(target=lambda: finished.append(rigsim.run(
        library, stop=40, input="0:0.25", solver="dopri5")))
    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.001)
    try:
        worker.start()
        spin(count)
        done_during_run = not finished
    finally:
        sys.setswitchinterval(interval)
        worker.join()
    assert done_during_run
    assert finished[0].done
