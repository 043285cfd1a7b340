"""rigsim.sweep on this machine: the summary of rigsim sweep, byte for byte,
its checks of a sweep, and a failing run as a row."""

import os
import tempfile

import numpy as np
import pytest

import rigsim
from conftest import BALL, DISTRIBUTED, LUMPED, rigsim_program

# A closing of the distributed model's valve: the fast ones drain its end
# node and stop early, the slow ones reach the stop time.
CLOSING = "0:0.25,6:0,7:-{rate}"
CLOSING_OPTIONS = {"stop": 10, "solver": "dopri5"}


def test_the_summary_is_rigsim_sweeps(tmp_path):
    out = tmp_path / "summary.csv"
    status, _, stderr = rigsim_program(
        "sweep", DISTRIBUTED, "--input", CLOSING, "--vary", "rate=0.1:1:4",
        "--stop", "10", "--solver", "dopri5", "--out", str(out))
    assert status == 0, stderr
    study = rigsim.sweep(DISTRIBUTED, CLOSING, {"rate": (0.1, 1, 4)},
                         jobs=3, **CLOSING_OPTIONS)
    assert study.csv() == out.read_text()
    assert [run.end for run in study.runs] == \
        ["done", "done", "stopped", "stopped"]
    stopped = study.runs[-1]
    assert "derivative of state x[3] is not finite" in stopped.message
    assert stopped.end_time < 10 and len(stopped.outputs) == 9


def test_a_run_is_summarized_from_its_own_results():
    study = rigsim.sweep(LUMPED, "0:{rate}", "rate=0.5", stop=2, dt=0.01)
    alone = rigsim.run(LUMPED, input="0:0.5", stop=2, dt=0.01)
    (run,) = study.runs
    assert (run.values, run.input, run.end) == ((0.5,), "0:0.5", "done")
    pressure = alone.outputs[:, alone.names.index("end_node_pressure")]
    extremes = run.outputs[alone.names.index("end_node_pressure")]
    assert extremes.minimum == pressure.min()
    assert extremes.minimum_time == alone.time[pressure.argmin()]
    assert extremes.maximum == pressure.max()
    assert extremes.maximum_time == alone.time[pressure.argmax()]
    assert extremes.final == pressure[-1]


def test_two_variables_give_every_combination_the_first_slowest():
    study = rigsim.sweep(BALL, "0:{a},1:{b}", {"a": (1, 2, 2), "b": 0.5},
                         stop=1.5)
    assert study.variables == ["a", "b"]
    assert [run.values for run in study.runs] == [(1.0, 0.5), (2.0, 0.5)]
    assert [run.input for run in study.runs] == ["0:1,1:0.5", "0:2,1:0.5"]


def test_a_run_that_cannot_start_is_a_row():
    study = rigsim.sweep(DISTRIBUTED, "0:{rate}", {"rate": (0.1, 0.2, 2)},
                         solver="rk4", stop=1)
    assert [run.end for run in study.runs] == ["failed", "failed"]
    assert "fixed-step" in study.runs[0].message
    assert study.runs[0].outputs == ()


@pytest.mark.parametrize("template,vary,message", [
    ("0:{rate}", {"speed": (0, 1, 2)}, r"no vary names the placeholder \{rate\}"),
    ("0:1", {"rate": (0, 1, 2)}, r"template \"0:1\" has no \{rate\}"),
    ("0:{rate}", {"rate": (1, 0, 2)}, "the range runs backwards"),
    ("0:{rate}", {"rate": (0, 1, 0)}, "0 gives an empty range"),
    ("0:{rate}", "rate=zero", "write NAME=FROM:TO:COUNT"),
    ("0:{rate}", {"rate": (0, 1)},
     r"vary 'rate': give \(from, to, count\) or a single number, not \(0, 1\)"),
    ("0:{rate}", {"rate": "0:1:2"}, r"vary 'rate': give \(from, to, count\)"),
    ("0:{rate}", {"rate": (0, 1, 2.5)}, "vary 'rate': the count must be an integer"),
])
def test_bad_sweeps_are_refused_before_any_run(template, vary, message):
    with pytest.raises(rigsim.UsageError, match=message):
        rigsim.sweep(LUMPED, template, vary)


@pytest.mark.parametrize("jobs", [-1, 0, 10**6, 2.5, True])
def test_jobs_takes_what_the_command_lines_jobs_takes(jobs):
    with pytest.raises(rigsim.UsageError, match="^jobs needs a whole number"):
        rigsim.sweep(LUMPED, "0:{rate}", {"rate": (0.1, 0.2, 2)}, jobs=jobs)


def test_to_pandas_has_the_summarys_columns():
    pytest.importorskip("pandas")
    study = rigsim.sweep(DISTRIBUTED, CLOSING, {"rate": (0.4, 1, 2)},
                         **CLOSING_OPTIONS)
    frame = study.to_pandas()
    assert list(frame.columns) == study.column_names()
    assert list(frame["end"]) == ["done", "stopped"]
    np.testing.assert_array_equal(
        frame["end_node_pressure_max"],
        [run.outputs[3].maximum for run in study.runs])


def test_keep_makes_the_folder_with_its_parents(tmp_path):
    folder = tmp_path / "kept" / "runs"
    rigsim.sweep(LUMPED, "0:{rate}", {"rate": (0.1, 0.2, 2)}, stop=0.5,
                 keep=folder)
    assert sorted(p.name for p in folder.iterdir()) == \
        ["run-0.csv", "run-1.csv"]


def unwritable_folder(tmp_path):
    """A folder that this process cannot write in, root or not."""
    if os.geteuid() != 0:
        folder = tmp_path / "read-only"
        folder.mkdir()
        folder.chmod(0o500)
        return folder
    # Root writes in any folder of a writable file system whatever its
    # mode; sysfs takes no new files from anyone.
    if not os.path.isdir("/sys") or os.access("/sys", os.W_OK) and \
            _can_create_in("/sys"):
        pytest.skip("no folder here refuses root")
    return "/sys"


def _can_create_in(folder):
    try:
        handle, path = tempfile.mkstemp(dir=folder)
    except OSError:
        return False
    os.close(handle)
    os.remove(path)
    return True


def file_in_the_way(tmp_path):
    (tmp_path / "taken").write_text("")
    return tmp_path / "taken"


def file_in_the_way_of_a_parent(tmp_path):
    (tmp_path / "file").write_text("")
    return tmp_path / "file" / "runs"


@pytest.mark.parametrize("where,message", [
    (file_in_the_way, "keep .*taken: File exists"),
    (file_in_the_way_of_a_parent, "keep .*file/runs: Not a directory"),
    (unwritable_folder, "keep .*: Permission denied"),
])
def test_keep_refuses_a_folder_it_cannot_write(tmp_path, where, message):
    with pytest.raises(rigsim.Error, match=message):
        rigsim.sweep(LUMPED, "0:{rate}", {"rate": (0.1, 0.2, 2)}, stop=0.5,
                     keep=where(tmp_path))
