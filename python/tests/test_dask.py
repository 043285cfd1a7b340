"""rigsim.sweep on a Dask cluster of worker processes: the same runs as the
local sweep, with the library reached by path or uploaded, and loaded once
per worker."""

import os
import shutil
from pathlib import Path

import pytest

import rigsim
import rigsim.cluster
from conftest import BALL, BUILD_DIR, DISTRIBUTED

distributed = pytest.importorskip("distributed")

CLOSING = "0:0.25,6:0,7:-{rate}"
VARY = {"rate": (0.1, 1, 4)}
OPTIONS = {"stop": 10, "solver": "dopri5"}


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1,
                                  processes=True, dashboard_address=":0",
                                  silence_logs=40) as cluster, \
            distributed.Client(cluster) as client:
        yield client


@pytest.fixture(scope="module")
def local():
    return rigsim.sweep(DISTRIBUTED, CLOSING, VARY, **OPTIONS)


@pytest.mark.parametrize("upload", [False, True])
def test_the_cluster_sweep_is_the_local_sweep(client, local, upload):
    remote = rigsim.sweep(DISTRIBUTED, CLOSING, VARY, client=client,
                          upload=upload, **OPTIONS)
    assert remote == local
    assert remote.csv() == local.csv()
    assert {run.end for run in remote.runs} == {"done", "stopped"}


def test_each_worker_loads_each_library_once(client):
    for upload in (False, True):
        rigsim.sweep(DISTRIBUTED, CLOSING, VARY, client=client,
                     upload=upload, **OPTIONS)
    loads = client.run(rigsim.cluster.loaded_libraries)
    assert len(loads) == 2
    counts = [count for worker in loads.values() for count in worker.values()]
    assert counts and set(counts) == {1}
    kinds = {key[0] for worker in loads.values() for key in worker}
    assert kinds == {"path", "upload"}


def test_a_bad_sweep_is_refused_before_any_task(client):
    with pytest.raises(rigsim.UsageError, match="speed"):
        rigsim.sweep(DISTRIBUTED, "0:{speed}", VARY, client=client)
    with pytest.raises(rigsim.UsageError, match="keep"):
        rigsim.sweep(DISTRIBUTED, CLOSING, VARY, client=client, keep="k")


# The ball's library built again with another restitution, under its name.
REBUILT_BALL = str(BUILD_DIR / "tests" / "python" / "rebuilt" /
                   "bouncing_ball_sf.mex")


def copy_library(source, target):
    """A build of `source` put at `target`, with its .outputs file, as a
    linker puts a rebuild: a new file in the old one's place, so that a
    process holding the old one loaded keeps the old build."""
    for suffix in (".mex", ".outputs"):
        written = Path(target).with_suffix(suffix + ".new")
        shutil.copyfile(Path(source).with_suffix(suffix), written)
        os.replace(written, Path(target).with_suffix(suffix))


def test_a_library_rebuilt_at_its_path_is_loaded_afresh(client, tmp_path):
    ball = tmp_path / "bouncing_ball_sf.mex"
    template, vary = "0:1,1.7:-{rate}", {"rate": (0.1, 0.5, 2)}
    options = {"stop": 3, "solver": "bs32"}
    here = {build: rigsim.sweep(build, template, vary, **options)
            for build in (BALL, REBUILT_BALL)}
    assert here[BALL].runs != here[REBUILT_BALL].runs
    for build in (BALL, REBUILT_BALL, BALL):
        copy_library(build, ball)
        remote = rigsim.sweep(ball, template, vary, client=client, **options)
        assert remote == here[build]


def test_a_library_that_differs_on_a_worker_is_refused(client, tmp_path):
    plant = tmp_path / "bouncing_ball_sf.mex"
    copy_library(BALL, plant)
    seen = rigsim.cluster.SharedPath.of(str(plant))
    copy_library(REBUILT_BALL, plant)
    task = client.submit(rigsim.cluster.run_point, [0.5], "0.5", seen, [])
    with pytest.raises(rigsim.LibraryError,
                       match="is not the file the client sees there"):
        task.result()


def test_a_library_missing_on_a_worker_says_what_to_do(client):
    missing = rigsim.cluster.SharedPath("/no/such/dir/block.mex")
    task = client.submit(rigsim.cluster.run_point, [0.5], "0.5", missing, [])
    with pytest.raises(rigsim.LibraryError,
                       match=r"on worker tcp://.*at the same path on every "
                             r"worker, or upload=True"):
        task.result()
