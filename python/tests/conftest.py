# SPDX-License-Identifier: MIT
"""Shared fixtures: the package under test and the databases it reads.

The tests run against the package that the build laid out (RBFILTER_PACKAGE_DIR, which CTest
sets), never an installed copy; the databases are written by the build's fixture writer
(RBFILTER_FIXTURE_WRITER) into a scratch directory.
"""

import os
import pathlib
import shutil
import subprocess

import pytest

import rbfilter

SAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "sample"


def pytest_report_header(config):
    return f"rbfilter from {pathlib.Path(rbfilter.__file__).parent}"


@pytest.fixture(scope="session", autouse=True)
def built_package():
    wanted = os.environ.get("RBFILTER_PACKAGE_DIR")
    if wanted:
        here = pathlib.Path(rbfilter.__file__).resolve().parent
        assert here == pathlib.Path(wanted).resolve(), f"rbfilter imported from {here}"


@pytest.fixture(scope="session")
def dbs(tmp_path_factory):
    """The folder of fixture databases (see write_fixtures.cpp)."""
    writer = os.environ.get("RBFILTER_FIXTURE_WRITER")
    if not writer:
        pytest.fail("RBFILTER_FIXTURE_WRITER names no fixture writer (run the tests with ctest)")
    folder = tmp_path_factory.mktemp("databases")
    subprocess.run([writer, str(folder)], check=True)
    return folder


@pytest.fixture
def every(dbs):
    # Decimals as the stored whole numbers, which the tables of expected rows hold.
    with rbfilter.open(dbs / "types" / "EVERY2.RBF", decimal_scale=0) as db:
        yield db


@pytest.fixture
def broken(dbs):
    with rbfilter.open(dbs / "damaged" / "BROKEN2.RBF", decimal_scale=0) as db:
        yield db


@pytest.fixture
def odd(dbs):
    with rbfilter.open(dbs / "odd" / "ODD2.RBF") as db:
        yield db


@pytest.fixture
def lost(dbs):
    with rbfilter.open(dbs / "recovery" / "LOST2.RBF") as db:
        yield db


@pytest.fixture
def damaged_sample(tmp_path):
    """The sample with the link of CUSTOMER's second record pointing out of the file."""
    for name in ("SHOP1.RBF", "SHOP2.RBF"):
        shutil.copy(SAMPLE / name, tmp_path / name)
    with open(tmp_path / "SHOP2.RBF", "r+b") as data:
        data.seek(432)
        data.write(b"\x00\x00\xff\x7f")
    return tmp_path / "SHOP2.RBF"
