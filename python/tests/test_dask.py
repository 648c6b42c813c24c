# SPDX-License-Identifier: MIT
"""rbfilter.dask.read_table on a distributed cluster of two worker processes."""

import pytest

import rbfilter

distributed = pytest.importorskip("distributed")
import rbfilter.dask  # noqa: E402


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None)
    client = distributed.Client(cluster)
    yield client
    client.close()
    cluster.close()


def test_twenty_databases_as_one_frame(dbs, client):
    paths = sorted((dbs / "many").glob("PART*/SALES2.RBF"))
    assert len(paths) == 20
    frame = rbfilter.dask.read_table(str(dbs / "many" / "*" / "SALES2.RBF"), "SALES",
                                     decimals="float", decimal_scale=2, path_column="PATH")
    assert frame.npartitions == 20
    assert list(frame.columns) == ["ID", "QTY", "AMOUNT", "DAY", "NAME", "PATH"]
    assert str(frame.dtypes["QTY"]) == "Int32"

    # The same sums, one database after another, from the rows.
    rows = qty = 0
    cents = 0
    for path in paths:
        with rbfilter.open(path, decimal_scale=0) as db:
            for row in db["SALES"]:
                rows += 1
                qty += row.QTY or 0
                cents += int(row.AMOUNT)
    counted, qty_sum, amount_sum, files = client.compute(
        [frame.ID.count(), frame.QTY.sum(), frame.AMOUNT.sum(), frame.PATH.nunique()],
        sync=True)
    assert counted == rows == sum(30 + 11 * k for k in range(20))
    assert qty_sum == qty
    assert round(amount_sum * 100) == cents
    assert files == 20
    # The work ran on the cluster's workers.
    assert set(client.run(lambda: 1)) == set(client.scheduler_info()["workers"])
    assert len(client.scheduler_info()["workers"]) == 2


def test_differing_schema_is_named(dbs):
    paths = [dbs / "many" / "PART00" / "SALES2.RBF", dbs / "mismatch" / "SALES2.RBF",
             dbs / "many" / "PART01" / "SALES2.RBF", dbs / "types" / "EVERY2.RBF"]
    with pytest.raises(rbfilter.dask.SchemaMismatchError) as caught:
        rbfilter.dask.read_table(paths, "SALES")
    assert caught.value.mismatches == [
        (str(paths[1]), "column 2 is QTY double, where the first database has QTY integer"),
        (str(paths[3]), "no such table"),
    ]
    assert "2 of 4 databases differ" in str(caught.value)


def test_differing_schema_found_by_its_task(dbs, client):
    paths = [dbs / "many" / "PART00" / "SALES2.RBF", dbs / "mismatch" / "SALES2.RBF"]
    frame = rbfilter.dask.read_table(paths, "SALES", check_schemas=False)
    # Raised on a worker, and brought back to the client.
    with pytest.raises(rbfilter.dask.SchemaMismatchError, match="column 2 is QTY double"):
        client.compute(frame, sync=True)
