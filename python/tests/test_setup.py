# SPDX-License-Identifier: MIT
"""setup.py says what the Python it runs under lacks to build the package, before setuptools
fails on it ("invalid command 'bdist_wheel'")."""

import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
DIST_PACKAGES = pathlib.Path("/usr/lib/python3/dist-packages")


def run_setup(tmp_path, modules):
    """setup.py under this interpreter without its site packages (-S), seeing only `modules`
    of Debian's."""
    path = tmp_path / "path"
    path.mkdir()
    for name in modules:
        (path / name).symlink_to(DIST_PACKAGES / name)
    env = dict(os.environ, PYTHONPATH=str(path))
    return subprocess.run([sys.executable, "-S", str(ROOT / "setup.py"), "bdist_wheel"],
                          cwd=tmp_path, env=env, capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("modules, lacking, not_lacking", [
    ((), ["setuptools (Debian: python3-setuptools)"], ["wheel"]),
    (("setuptools", "_distutils_hack", "pkg_resources"),
     ["wheel (Debian: python3-wheel)"], ["setuptools"]),
])
def test_missing_build_tools_named(tmp_path, modules, lacking, not_lacking):
    if not (DIST_PACKAGES / "setuptools").is_dir():
        pytest.skip("no Debian setuptools to build the environment from")
    run = run_setup(tmp_path, modules)
    assert run.returncode == 1, run.stderr
    assert run.stderr.startswith(f"rbfilter: cannot build the package with {sys.executable}")
    for text in lacking:
        assert text in run.stderr
    for text in not_lacking:
        assert text not in run.stderr.split("Build with")[0]
    assert "/usr/bin/python3 -m venv --system-site-packages" in run.stderr
    assert "bdist_wheel" not in run.stderr
    assert not (tmp_path / "build").exists()
