"""rigsim.sweep on a Dask cluster of worker processes: the same runs as the
local sweep, with the library reached by path or uploaded, and loaded once
per worker."""

import pytest

import rigsim
import rigsim.cluster
from conftest import DISTRIBUTED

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


def test_a_library_missing_on_a_worker_says_what_to_do(client):
    missing = rigsim.cluster.SharedPath("/no/such/dir/block.mex")
    task = client.submit(rigsim.cluster.run_point, [0.5], "0.5", missing, [])
    with pytest.raises(rigsim.LibraryError,
                       match=r"on worker tcp://.*at the same path on every "
                             r"worker, or upload=True"):
        task.result()
