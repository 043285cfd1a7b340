"""rigsim.Model: a model built in Python, read from and written to model
files, run (with Python function blocks among its blocks) as the rigsim
program runs the same model file, and swept here and on a Dask cluster as
rigsim sweep sweeps it."""

import os
import sys

import numpy as np
import pytest

import rigsim
from conftest import LUMPED, program_run, rigsim_program

TIGHT = {"stop": 5, "dt": 0.25, "rtol": 1e-10, "atol": 1e-12}


def here():
    """The line of the caller, as a model names where a thing was given."""
    return f"{__file__}:{sys._getframe(1).f_lineno}"


def pi_loop(kp=1, ki=1):
    """A PI controller around a first-order lag (tau = 1) following a unit
    set-point.  With kp = ki = 1 the open loop is 1/s: y = 1 - exp(-t),
    and the controller's output is 1 throughout."""
    m = rigsim.Model("loop")
    m.block("setpoint", "constant", value=1)
    m.block("error", "sum", signs="+-")
    m.block("pi", "pid", kp=kp, ki=ki)
    m.block("plant", "lag", tau=1)
    m.connect("setpoint", "error.in1")
    m.connect("plant", "error.in2")
    m.connect("error", "pi")
    m.connect("pi", "plant")
    m.record("y", "plant", unit="m")
    m.record("u", "pi")
    return m


def lumped_model(points):
    """The lumped library fed by a table source, each output recorded."""
    m = rigsim.Model("lumped")
    m.block("source", "table", points=points)
    m.library("plant", LUMPED)
    m.connect("source", "plant")
    for name, unit in zip(rigsim.info(LUMPED).names,
                          rigsim.info(LUMPED).units):
        m.record(name, f"plant.{name}", unit=unit)
    return m


# -- text ---------------------------------------------------------------------

def test_the_builder_writes_a_model_file_that_reads_back_as_itself(tmp_path):
    m = pi_loop(kp=0.5, ki="{ki}")
    m.block("inflow", "csv", file="runs/inflow 2.csv")
    m.block("tf", "transfer", numerator=[1], denominator=[0.25, 1.5, 1])
    text = m.text()
    assert text == (
        "block setpoint  constant value=1\n"
        "block error     sum signs=+-\n"
        "block pi        pid ki={ki} kp=0.5\n"
        "block plant     lag tau=1\n"
        'block inflow    csv file="runs/inflow 2.csv"\n'
        "block tf        transfer denominator=0.25,1.5,1 numerator=1\n"
        "\n"
        "connect setpoint -> error.in1\n"
        "connect plant -> error.in2\n"
        "connect error -> pi\n"
        "connect pi -> plant\n"
        "\n"
        "record y [m] = plant\n"
        "record u = pi\n")
    assert rigsim.Model.parse(text).text() == text
    assert m.placeholders() == ["ki"]
    path = tmp_path / "loop.model"
    m.write(path)
    assert path.read_text() == text
    assert rigsim.Model.read(path).text() == text


def test_a_written_model_names_the_same_libraries_from_its_new_folder(
        tmp_path):
    (tmp_path / "libs").mkdir()
    (tmp_path / "models").mkdir()
    m = rigsim.Model(folder=tmp_path / "models")
    m.library("plant", "../libs/plant.mex")
    m.library("fixed", "/opt/plant.mex")
    m.write(tmp_path / "elsewhere.model")
    again = rigsim.Model.read(tmp_path / "elsewhere.model")
    assert again.text().splitlines()[:2] == [
        "block plant  library libs/plant.mex",
        "block fixed  library /opt/plant.mex"]
    assert again.library_paths() == m.library_paths() == [
        str(tmp_path / "libs" / "plant.mex"), "/opt/plant.mex"]


def test_a_model_with_a_function_block_has_no_text(tmp_path):
    m = pi_loop().function("ctl", lambda t, u: u); where = here()  # noqa: E702
    for attempt in (m.text, lambda: m.write(tmp_path / "never.model")):
        with pytest.raises(rigsim.UsageError) as refused:
            attempt()
        assert str(refused.value) == (
            "the model cannot be written as a model file: block ctl is a "
            f"Python function (given at {where}), which has no model file "
            "form; run the model with run() instead")
    assert not (tmp_path / "never.model").exists()


# -- runs ---------------------------------------------------------------------

def test_a_pi_around_a_lag_follows_its_closed_form():
    result = pi_loop().run(**TIGHT)
    assert (result.names, result.units) == (["y", "u"], ["m", ""])
    assert len(result.time) == 21 and result.time[-1] == 5
    np.testing.assert_allclose(result.outputs[:, 0], 1 - np.exp(-result.time),
                               rtol=0, atol=1e-7)
    np.testing.assert_allclose(result.outputs[:, 1], 1, rtol=0, atol=1e-7)


def test_a_model_runs_as_the_program_runs_its_file(tmp_path):
    m = pi_loop(ki="{ki}")
    path = tmp_path / "loop.model"
    m.write(path)
    options = ["--stop", "5", "--rtol", "1e-10", "--solver", "dopri5"]
    # The program has no values for a placeholder: it gets a copy filled in.
    (tmp_path / "filled.model").write_text(
        path.read_text().replace("{ki}", "0.5"))
    times, outputs, status, statistics = program_run(
        tmp_path, str(tmp_path / "filled.model"), *options)
    assert status == 0
    for result in (m.run(stop=5, rtol=1e-10, solver="dopri5",
                         values={"ki": 0.5}),
                   rigsim.run(path, stop=5, rtol=1e-10, solver="dopri5",
                              values={"ki": 0.5})):
        np.testing.assert_array_equal(result.time, times)
        np.testing.assert_array_equal(result.outputs, outputs)
        assert statistics.startswith(f"steps {result.statistics.steps}, ")


def test_a_library_in_a_model_runs_as_the_library_alone():
    alone = rigsim.run(LUMPED, stop=3, input="0:0.25,1.5:-0.5")
    modelled = lumped_model("0:0.25,1.5:-0.5").run(stop=3)
    assert modelled.names == alone.names and modelled.units == alone.units
    np.testing.assert_array_equal(modelled.time, alone.time)
    np.testing.assert_array_equal(modelled.outputs, alone.outputs)


def test_info_of_a_model_file_is_the_programs(tmp_path):
    path = tmp_path / "loop.model"
    pi_loop().write(path)
    status, stdout, _ = rigsim_program("info", str(path))
    assert status == 0
    for info in (rigsim.info(path), rigsim.info(pi_loop())):
        assert str(info) == stdout
        assert info.blocks == [("setpoint", "constant"), ("plant", "lag"),
                               ("error", "sum"), ("pi", "pid")]
        assert (info.states, info.names) == (2, ["y", "u"])


# Proportional control, gain K, around the lag 1/(s + 1) from rest:
# y = K/(1+K) (1 - exp(-(1+K) t)).  The law is given the error alone (one
# input: a float), the set-point and the output (two inputs: a tuple), or
# gives the error as a second output.
K = 3.0


def p_one_input(m):
    m.block("error", "sum", signs="+-")
    m.function("ctl", lambda t, e: K * e)
    m.connect("setpoint", "error.in1").connect("plant", "error.in2")
    m.connect("error", "ctl")


def p_two_inputs(m):
    m.function("ctl", lambda t, u: K * (u[0] - u[1]), inputs=2)
    m.connect("setpoint", "ctl.in1").connect("plant", "ctl.in2")


def p_two_outputs(m):
    m.function("law", lambda t, u: np.array([K * (u[0] - u[1]),
                                             u[0] - u[1]]),
               inputs=2, outputs=2)
    m.block("ctl", "gain", k=1)
    m.connect("setpoint", "law.in1").connect("plant", "law.in2")
    m.connect("law.out1", "ctl")
    m.record("error", "law.out2")


@pytest.mark.parametrize("wire", [p_one_input, p_two_inputs, p_two_outputs])
def test_a_function_block_closes_the_loop(wire):
    m = rigsim.Model()
    m.block("setpoint", "constant", value=1)
    m.block("plant", "lag", tau=1)
    wire(m)
    m.connect("ctl", "plant").record("y", "plant")
    result = m.run(**TIGHT)
    expected = K / (1 + K) * (1 - np.exp(-(1 + K) * result.time))
    recorded = dict(zip(result.names, result.outputs.T))
    np.testing.assert_allclose(recorded["y"], expected, rtol=0, atol=1e-7)
    if "error" in recorded:
        np.testing.assert_allclose(recorded["error"], 1 - expected, rtol=0,
                                   atol=1e-7)


def test_a_function_without_feedthrough_breaks_an_algebraic_loop():
    def loop(feedthrough):
        m = rigsim.Model()
        m.block("source", "constant", value=1)
        m.block("s", "sum", signs="++")
        m.function("half", lambda t, u: 0.5 * u, feedthrough=feedthrough)
        m.block("i", "integrator")
        m.connect("source", "s.in1").connect("half", "s.in2")
        m.connect("s", "half").connect("s", "i").record("y", "s")
        return m

    with pytest.raises(rigsim.UsageError, match="algebraic loop"):
        loop(True).run()
    # y = 1 + y/2, y taken from the last major step (0 before the first):
    # 2 - 2**-k at step k, one step late each time.
    y = loop(False).run(stop=1, solver="rk4", dt=0.01).outputs[:, 0]
    np.testing.assert_array_equal(y[:5], [1, 1.5, 1.75, 1.875, 1.9375])
    assert y[-1] == 2


def p_loop_with(law):
    m = rigsim.Model()
    m.block("setpoint", "constant", value=1)
    m.block("plant", "lag", tau=1)
    m.function("ctl", law, inputs=2)
    m.connect("setpoint", "ctl.in1").connect("plant", "ctl.in2")
    m.connect("ctl", "plant").record("y", "plant")
    return m


def test_an_exception_in_a_function_stops_the_run_with_its_cause():
    def law(t, u):
        if t > 1.5:
            raise KeyError("no law after 1.5")
        return u[0] - u[1]

    with pytest.raises(rigsim.RunStopped) as stopped:
        p_loop_with(law).run(stop=3)
    message = str(stopped.value)
    prefix = "block ctl: the function raised at t = "
    assert message.startswith(prefix)
    assert float(message[len(prefix):].split(":")[0]) > 1.5
    assert message.endswith(": KeyError: 'no law after 1.5'")
    assert isinstance(stopped.value.__cause__, KeyError)
    result = stopped.value.result
    assert 1 < result.time[-1] <= 1.5 and result.outputs.shape[1] == 1


@pytest.mark.parametrize("law,message", [
    (lambda t, u: "fast", "block ctl: the function returned no number at t = 0"),
    (lambda t, u: (1, 2), "returned 2 numbers at t = 0; the block has 1 "
                          "outputs"),
    (lambda t, u: None, "returned no number"),
    (lambda t, u: float("nan"), "gave nan at t = 0: not a finite number"),
])
def test_a_function_that_gives_no_output_stops_the_run(law, message):
    with pytest.raises(rigsim.RunStopped, match=message) as stopped:
        p_loop_with(law).run(stop=1)
    assert stopped.value.__cause__ is None


# -- errors -------------------------------------------------------------------

SOURCE = "block c constant value=1\n"


@pytest.mark.parametrize("text,message", [
    (SOURCE + "block g gain k=2\nconnect c.nope -> g\nrecord y = g\n",
     "bad.model:3: c.nope: block c has no output port or element named nope"),
    (SOURCE + "block g gain k=2\nconnect d -> g\nrecord y = g\n",
     "bad.model:3: no block named d"),
    (SOURCE + "block g gain k=2\nrecord y = g\n",
     "bad.model:2: input g.in is not connected"),
    (SOURCE + "block q quux\n", "bad.model:2: block q: unknown built-in"),
    ("block l lag tau=-1\nrecord y = l\n", "bad.model:1: block l: lag: tau"),
    (SOURCE + "block p library /no/such.mex\nconnect c -> p\nrecord y = p\n",
     "bad.model:2: block p: no block library /no/such.mex"),
])
def test_a_model_that_cannot_run_names_the_line_at_fault(text, message):
    m = rigsim.Model.parse(text, "bad.model")
    with pytest.raises(rigsim.UsageError, match=message):
        m.run(stop=1)


def test_a_built_model_that_cannot_run_names_the_call_at_fault():
    m = rigsim.Model().block("c", "constant", value=1).block("g", "gain", k=2)
    m.connect("c.nope", "g"); where = here()  # noqa: E702
    m.record("y", "g")
    with pytest.raises(rigsim.UsageError) as refused:
        m.run()
    assert str(refused.value) == (
        f"{where}: c.nope: block c has no output port or element named nope "
        "(its output ports: out)")


@pytest.mark.parametrize("build,message", [
    (lambda m: m.connect("plant.", "g"), "malformed signal reference 'plant.'"),
    (lambda m: m.connect("a[3:1]", "g"), "malformed signal reference"),
    (lambda m: m.connect("a # b", "g"), "source: 'a # b' holds a line break"),
    (lambda m: m.block("1x", "gain", k=1), "block name '1x' is not a name"),
    (lambda m: m.block("g", "gain", k="{open"), "brace left open"),
    (lambda m: m.block("g", "gain", k=True), "k: give a number or a text"),
    (lambda m: m.block("g", "gain", k={"a": 1}), "k: give a number, a text"),
    (lambda m: m.block("g", "gain", k="1\nblock h gain k=2"),
     "k: the value .* holds a line break"),
    (lambda m: m.block("c", "gain", k=1), r"block c is given twice \(first at "
                                          r".*test_model.py:\d+\)"),
    (lambda m: m.record("y", "c").record("y", "c"), "record y is given twice"),
    (lambda m: m.function("f", 3), "fn: block f's function must be callable"),
    (lambda m: m.function("f", abs, inputs=-1), "inputs: a whole number of "
                                                "at least 0"),
    (lambda m: m.function("f", abs, outputs=0), "outputs: a whole number of "
                                                "at least 1"),
])
def test_a_line_that_does_not_read_is_refused_when_given(build, message):
    m = rigsim.Model().block("c", "constant", value=1)
    with pytest.raises(rigsim.UsageError, match=message):
        build(m)


@pytest.mark.parametrize("run,message", [
    (lambda m: m.run(), r'placeholder \{ki\} has no value; give values='
                        r'\{"ki": ...\}'),
    (lambda m: m.run(values={"ki": 1, "kd": 2}), r"no placeholder \{kd\}"),
    (lambda m: m.run(values={"ki": "one"}), "values: 'ki' needs a number"),
    (lambda m: m.run(values={"ki": 1}, rtol=2), "^rtol must be below 1"),
    (lambda m: rigsim.run(m, input=1), "input: a model takes no input"),
    (lambda m: rigsim.run(LUMPED, values={"ki": 1}),
     "values: fill a model's placeholders; Tarnwick_Rigs_sf.mex is a block "
     "library"),
])
def test_bad_runs_of_a_model_are_refused(run, message):
    with pytest.raises(rigsim.UsageError, match=message):
        run(pi_loop(ki="{ki}"))


# -- sweeps -------------------------------------------------------------------

VARY = {"kp": (0.1, 2, 5)}


@pytest.fixture(scope="module")
def loop_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("sweep") / "loop.model"
    pi_loop(kp="{kp}").write(path)
    return path


@pytest.fixture(scope="module")
def program_summary(loop_file):
    out = loop_file.with_name("summary.csv")
    status, _, stderr = rigsim_program(
        "sweep", str(loop_file), "--vary", "kp=0.1:2:5", "--stop", "5",
        "--out", str(out))
    assert status == 0, stderr
    return out.read_text()


def test_a_sweep_of_a_model_is_rigsim_sweeps(loop_file, program_summary):
    for model in (loop_file, str(loop_file), rigsim.Model.read(loop_file),
                  pi_loop(kp="{kp}")):
        study = rigsim.sweep(model, vary=VARY, stop=5, jobs=3)
        assert study.csv() == program_summary
        assert [run.values for run in study.runs] == \
            [(0.1,), (0.575,), (1.05,), (1.525,), (2.0,)]
        assert study.variables == ["kp"] and study.names == ["y", "u"]
    assert study.library == "loop"


@pytest.mark.parametrize("model,options,message", [
    (pi_loop(kp="{kp}").function("f", abs), {},
     "a sweep runs the model from its model file: block f is a Python "
     "function"),
    (pi_loop(kp="{kp}"), {"vary": {"ki": 1}},
     r"vary ki: the model has no placeholder \{ki\}"),
    (pi_loop(kp="{kp}", ki="{ki}"), {},
     r"vary: the model's placeholder \{ki\} has no value"),
    (pi_loop(kp="{kp}"), {"input": "0:{kp}"}, "a model takes no input"),
    (pi_loop(kp="{kp}"), {"vary": None}, "vary: a sweep needs at least one"),
])
def test_bad_sweeps_of_a_model_are_refused(model, options, message):
    options = {"vary": VARY, **options}
    with pytest.raises(rigsim.UsageError, match=message):
        rigsim.sweep(model, **options)


def test_a_sweep_of_a_model_file_has_the_programs_checks(loop_file):
    with pytest.raises(rigsim.UsageError,
                       match=r"^vary ki: .*loop.model has no placeholder"):
        rigsim.sweep(loop_file, vary={"kp": 1, "ki": 1})


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1,
                                  processes=True, dashboard_address=":0",
                                  silence_logs=40) as cluster, \
            distributed.Client(cluster) as client:
        yield client


@pytest.mark.parametrize("upload", [False, True])
def test_a_cluster_sweep_of_a_model_is_the_local_sweep(client, tmp_path,
                                                        upload):
    # A library in the model, so that by path and uploaded differ.
    path = tmp_path / "lumped.model"
    lumped_model("0:{rate}").write(path)
    vary = {"rate": (0.1, 1, 3)}
    local = rigsim.sweep(path, vary=vary, stop=2, dt=0.1)
    remote = rigsim.sweep(path, vary=vary, stop=2, dt=0.1, client=client,
                          upload=upload)
    assert remote == local
    assert remote.csv() == local.csv()
    assert {run.end for run in remote.runs} == {"done"}
    built = rigsim.sweep(rigsim.Model.read(path), vary=vary, stop=2, dt=0.1,
                         client=client, upload=upload)
    assert built.csv() == local.csv()
