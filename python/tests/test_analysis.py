"""rigsim.trim and rigsim.linearize: the program's steady points and linear
models, from the same host code (the saved states and files equal byte for
byte, the matrices and eigenvalues the program's), and what they refuse,
with the program's messages in keywords."""

import re

import numpy as np
import pytest

import rigsim
from conftest import BUILD_DIR, DISTRIBUTED, LUMPED, rigsim_program

GOVERNOR = str(BUILD_DIR / "governor_Tarnwick_Rigs_sf.model")
# The governor off (kp = ki = 0), the valve opened by hand to half.
GOVERNOR_OFF = {"on": 1e9, "step": 1e9, "s0": 0, "s1": 0, "kp": 0, "ki": 0,
                "direction": -1}

# Each plant at full and partial opening, from a minute into the run.
TRIMS = [
    (LUMPED, "0:0.25,6:0", 1.0),
    (LUMPED, "0:0.25,2.4:0", 0.6),
    (DISTRIBUTED, "0:0.25,2.4:0", 0.6),
]


@pytest.mark.parametrize("library,input,opening", TRIMS)
def test_trim_finds_the_programs_point(tmp_path, library, input, opening):
    program_state = tmp_path / "program.state"
    status, stdout, stderr = rigsim_program(
        "trim", library, "--at-time", "60", "--input", input,
        "--hold", f"x[6]={opening}", "--save-final", str(program_state))
    assert status == 0, stderr
    point = rigsim.trim(library, at_time=60, input=input,
                        hold={"x[6]": opening},
                        save_final=tmp_path / "python.state")
    assert (tmp_path / "python.state").read_bytes() == \
        program_state.read_bytes()
    point.save(tmp_path / "saved.state")
    assert (tmp_path / "saved.state").read_bytes() == \
        program_state.read_bytes()
    iterations = int(re.search(r"Newton iterations (\d+)", stdout).group(1))
    assert (point.converged, point.iterations, point.held) == \
        (True, iterations, [6])
    assert point.residual <= 1
    table = point.states_table()
    assert table.loc["x[6]", "held"] and table.loc["x[6]", "value"] == opening
    assert point.outputs_table().loc["valve_opening", "value"] == opening


@pytest.mark.parametrize("library,hold,value", [
    (LUMPED, "shaft_speed", 23.0),
    (DISTRIBUTED, "y[4]", 16.3),
])
def test_trim_holds_an_output_as_the_program_does(tmp_path, library, hold,
                                                  value):
    # From the valve's stop: the opening is freed and found.
    program_state = tmp_path / "program.state"
    status, stdout, stderr = rigsim_program(
        "trim", library, "--at-time", "60", "--input", "0:0.25,6:0",
        "--hold", f"{hold}={value!r}", "--save-final", str(program_state))
    assert status == 0, stderr
    point = rigsim.trim(library, at_time=60, input="0:0.25,6:0",
                        hold={hold: value},
                        save_final=tmp_path / "python.state")
    assert (tmp_path / "python.state").read_bytes() == \
        program_state.read_bytes()
    assert (point.freed, point.held, point.held_outputs) == \
        ([6], [], ["shaft_speed"])
    assert point.converged and point.residual <= 1
    assert 0 < point.states[6] < 1 and abs(point.derivatives[6]) == 0
    outputs = point.outputs_table()
    assert outputs.loc["shaft_speed", "held"]
    assert outputs.loc["shaft_speed", "value"] == pytest.approx(value,
                                                                rel=1e-12)
    assert point.states_table().loc["x[6]", "freed"]
    # The point, opening freed, is linearized at as any steady point.
    model = rigsim.linearize(library, initial=point)
    np.testing.assert_array_equal(model.x0, point.states)


def program_csv(path):
    """The [A B; C D] table of a linear model's CSV file, its row names.

    Returns:
        The matrix and the row names.
    """
    rows = path.read_text().splitlines()
    names = [row.split(",")[0] for row in rows[1:]]
    values = np.array([[float(v) for v in row.split(",")[1:]]
                       for row in rows[1:]])
    return values, names


def printed_eigenvalues(stdout):
    """The eigenvalues of the program's table, complex pairs once.

    Returns:
        The eigenvalues in the printed order.
    """
    found = []
    for line in stdout.splitlines():
        m = re.match(r"\s+([+-]\d\.\d+e[+-]\d+)(?: \+/- (\d\.\d+e[+-]\d+)i)?",
                     line)
        if m:
            found.append(complex(float(m.group(1)), float(m.group(2) or 0)))
    return np.array(found)


@pytest.mark.parametrize("library", [LUMPED, DISTRIBUTED])
def test_linearize_gives_the_programs_model(tmp_path, library):
    args = ["--at-time", "60", "--input", "0:0.25,2.4:0"]
    status, stdout, stderr = rigsim_program(
        "linearize", library, *args, "--out", str(tmp_path / "program.csv"))
    assert status == 0, stderr
    model = rigsim.linearize(library, at_time=60, input="0:0.25,2.4:0",
                             out=[tmp_path / "python.csv",
                                  tmp_path / "python.mat"])
    assert (tmp_path / "python.csv").read_bytes() == \
        (tmp_path / "program.csv").read_bytes()
    assert (tmp_path / "python.mat").stat().st_size > 0
    table, names = program_csv(tmp_path / "program.csv")
    n = model.A.shape[0]
    np.testing.assert_array_equal(np.block([[model.A, model.B],
                                            [model.C, model.D]]), table)
    assert names == [f"dx[{i}]/dt" for i in range(n)] + model.output_names
    assert model.input_names == ["u"] and model.t0 == 60
    frame = model.eigenvalues()
    printed = printed_eigenvalues(stdout)
    np.testing.assert_allclose(frame["eigenvalue"].to_numpy(), printed,
                               rtol=1e-6, atol=1e-12)
    assert list(frame.columns) == ["eigenvalue", "natural_frequency",
                                   "frequency_hz", "damping",
                                   "time_constant", "states"]
    assert str(model) in stdout


def test_linearize_at_a_steady_point_and_its_bode(tmp_path):
    point = rigsim.trim(LUMPED, at_time=60, input="0:0.25,2.4:0",
                        hold={6: 0.6})
    model = rigsim.linearize(LUMPED, initial=point, bode="shaft_speed")
    np.testing.assert_array_equal(model.x0, point.states)
    assert model.t0 == point.time
    # The end node's fast mode, fastest of all.
    fastest = model.modes[-1]
    assert fastest.eigenvalue.real < -1e6 and fastest.states[0][0] == "x[3]"
    response = model.response
    assert response.output == "shaft_speed"
    # From a decade below the slowest mode to a decade above the fastest.
    assert response.omega[0] < abs(model.modes[1].eigenvalue) / 10
    again = model.frequency_response("shaft_speed", (0.01, 100))
    assert (again.omega[0], again.omega[-1]) == pytest.approx((0.01, 100))
    frame = again.to_pandas()
    assert list(frame.columns) == ["frequency_hz", "magnitude", "phase"]
    # The response is the model's: C (jw - A)^-1 B + D at one frequency.
    w = again.omega[10]
    row = model.output_names.index("shaft_speed")
    g = (model.C[row] @ np.linalg.solve(1j * w * np.eye(len(model.x0))
                                        - model.A, model.B[:, 0])
         + model.D[row, 0])
    assert again.magnitude[10] == pytest.approx(abs(g), rel=1e-9)


def test_a_model_is_trimmed_and_linearized_as_the_program_does():
    settings = [f"--set={k}={v}" for k, v in GOVERNOR_OFF.items()]
    status, stdout, stderr = rigsim_program(
        "linearize", GOVERNOR, "--at-time", "30", *settings)
    assert status == 0, stderr
    model = rigsim.linearize(GOVERNOR, at_time=30, values=GOVERNOR_OFF)
    assert model.state_names[0] == "plant.x[0]"
    np.testing.assert_allclose(model.eigenvalues()["eigenvalue"].to_numpy(),
                               printed_eigenvalues(stdout), rtol=1e-6,
                               atol=1e-12)
    point = rigsim.trim(GOVERNOR, at_time=30, values=GOVERNOR_OFF,
                        hold={"x[6]": 0.5})
    assert point.converged and point.output_names[1] == "speed"
    # A recorded signal held frees the plant's opening, as in the library.
    held = rigsim.trim(GOVERNOR, at_time=30, values=GOVERNOR_OFF,
                       hold={"speed": 23})
    assert held.freed == [6] and held.state_names[6] == "plant.x[6]"
    assert held.outputs[1] == pytest.approx(23, rel=1e-12)
    # With the governor on, its integrator drives the opening: no state
    # is steady at any value, and none is freed.
    governed = dict(GOVERNOR_OFF, on=20, s0=26.65, s1=26.65, kp=0.02,
                    ki=0.001)
    with pytest.raises(rigsim.UsageError,
                       match="1 output held, no such state"):
        rigsim.trim(GOVERNOR, at_time=100, values=governed,
                    hold={"speed": 23})
    built = rigsim.linearize(rigsim.Model.read(GOVERNOR), at_time=30,
                             values=GOVERNOR_OFF)
    np.testing.assert_array_equal(built.A, model.A)


def test_a_loop_is_opened_and_its_margins_are_the_programs():
    governed = dict(GOVERNOR_OFF, on=20, s0=26.65, s1=26.65, kp=0.02,
                    ki=0.001)
    settings = [f"--set={k}={v}" for k, v in governed.items()]
    status, stdout, stderr = rigsim_program(
        "linearize", GOVERNOR, "--at-time", "100", "--loop", "plant",
        *settings)
    assert status == 0, stderr
    model = rigsim.linearize(GOVERNOR, at_time=100, loop="plant",
                             values=governed)
    margins = model.margins
    assert str(margins) in stdout
    assert len(margins.gain_crossovers) == len(margins.phase_crossovers) == 1
    assert margins.phase_margin == margins.gain_crossovers[0][1]
    # |L| is 1 at the gain crossover and L's phase -180 at the phase one.
    row = model.output_names.index("loop_return")

    def loop_at(w):
        n = len(model.x0)
        return -(model.C[row] @ np.linalg.solve(1j * w * np.eye(n) - model.A,
                                                model.B[:, 0])
                 + model.D[row, 0])
    assert abs(loop_at(margins.gain_crossover)) == pytest.approx(1, abs=1e-9)
    at_phase = loop_at(margins.phase_crossover)
    assert at_phase.real < 0 and abs(at_phase.imag / at_phase.real) < 1e-9
    assert 1 / abs(at_phase) == pytest.approx(margins.gain_margin, rel=1e-9)
    assert model.response.output == "loop"


# What trim and linearize refuse, in Python's words: each the program's
# exit 2.
REFUSED = [
    (rigsim.trim, {"at_time": 60, "hold": {"x[9]": 1}},
     "the block has no state x[9]"),
    (rigsim.trim, {"at_time": 60, "hold": {"opening": 1}},
     "hold opening=1.0: no such output; the outputs are junction_head"),
    (rigsim.trim, {"at_time": 1, "hold": {"x[6]": 0.6, "shaft_speed": 23}},
     "1 output held, no such state once the held states are taken out"),
    (rigsim.trim, {"at_time": 1, "hold": {"x[4]": 20, "shaft_speed": 20}},
     "hold shaft_speed=20.0: the output does not depend on the state x[6]"),
    (rigsim.trim, {"at_time": 60, "hold": {"x[6]": 1.5}},
     "the block keeps x[6] at 1 there"),
    (rigsim.trim, {"hold": {"x[6]": 1}}, "needs its operating point"),
    (rigsim.linearize, {"at_time": 60, "bode": "torque"},
     "bode torque: no such output; the outputs are junction_head"),
    (rigsim.linearize, {"at_time": 60, "bode": "shaft_speed",
                        "frequencies": (10, 1)}, "the range is empty"),
    (rigsim.linearize, {"at_time": 60, "bode": "shaft_speed",
                        "frequencies": (-1, 10)},
     "the frequencies must be positive"),
    (rigsim.linearize, {"at_time": 60, "frequencies": (1, 10)},
     "frequencies is the range of bode OUTPUT or loop; give one"),
    (rigsim.linearize, {"at_time": -1}, "at_time must be positive"),
    (rigsim.linearize, {"at_time": 60, "values": {"kp": 1}},
     "is a block library"),
]


@pytest.mark.parametrize("analysis,options,message", REFUSED)
def test_refused_as_the_program_refuses(analysis, options, message):
    with pytest.raises(rigsim.UsageError, match=re.escape(message)):
        analysis(LUMPED, input="0:0.25,2.4:0", **options)


def test_refused_files_and_times(tmp_path):
    state = tmp_path / "at20.state"
    rigsim.trim(LUMPED, at_time=20, input="0:0.25,2.4:0",
                hold={6: 0.6}, save_final=state)
    with pytest.raises(rigsim.UsageError,
                       match="is not after the saved state's time 20"):
        rigsim.linearize(LUMPED, initial=state, at_time=10)
    csv = tmp_path / "lin.csv"
    rigsim.linearize(LUMPED, at_time=1, out=csv)
    with pytest.raises(rigsim.UsageError, match="not a saved state of rigsim"):
        rigsim.linearize(LUMPED, initial=csv)
    with pytest.raises(rigsim.UsageError, match="it is a state of Tarnwick_Rigs_sf.mex, not of"):
        rigsim.linearize(DISTRIBUTED, initial=state)


def test_an_output_out_of_reach_raises_with_the_point():
    # The lumped speed falls as the valve opens, to 21.88 rad/s at full
    # opening: 21 lies beyond the stop.
    with pytest.raises(rigsim.NotSteady,
                       match="x\\[6\\], left free for shaft_speed=21.0, went "
                             "to 1.39") as raised:
        rigsim.trim(LUMPED, at_time=60, input="0:0.25,2.4:0",
                    hold={"shaft_speed": 21})
    assert raised.value.point.no_point in str(raised.value)


def test_a_point_newton_does_not_reach_raises_with_it():
    # The opening free, its derivative the input alone: no isolated point.
    with pytest.raises(rigsim.NotSteady) as raised:
        rigsim.trim(LUMPED, at_time=60, input="0:0.25,2.4:0")
    assert raised.value.point.residual > 1
    assert not raised.value.point.converged
