# SPDX-License-Identifier: MIT
"""Builds the Python package rbfilter: its extension module comes from the project's CMake.

    /usr/bin/python3 -m venv --system-site-packages ~/rb
    ~/rb/bin/python -m pip install --no-build-isolation .

It says first what the Python it runs under lacks to build (setuptools, wheel, cmake,
pybind11). The metadata is in pyproject.toml; the version is the project's own, read from CMakeLists.txt.
CMake lays the extension and the reader library it needs into the wheel's rbfilter folder.
"""

import importlib.util
import os
import pathlib
import re
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent


def _module_found(name: str) -> bool:
    try:
        return importlib.util.find_spec(name) is not None
    except ImportError:  # a parent package that is not there
        return False


def missing_build_tools() -> list:
    """What this Python and this machine lack to build the package: (what, Debian package)."""
    missing = []
    if not _module_found("setuptools"):
        missing.append(("the Python package setuptools", "python3-setuptools"))
    # setuptools makes wheels itself from 70.1; before that it needs the package wheel.
    elif not _module_found("setuptools.command.bdist_wheel") and not _module_found("wheel"):
        missing.append(("the Python package wheel", "python3-wheel"))
    if shutil.which("cmake") is None:
        missing.append(("cmake on the PATH", "cmake"))
    if not (pathlib.Path("/usr/lib/cmake/pybind11").is_dir() or _module_found("pybind11")):
        missing.append(("pybind11", "pybind11-dev"))
    return missing


def refuse_without_build_tools() -> None:
    missing = missing_build_tools()
    if not missing:
        return
    lines = [f"rbfilter: cannot build the package with {sys.executable}, which lacks:"]
    lines += [f"  {what} (Debian: {package})" for what, package in missing]
    lines += [
        "Build with Debian's Python once its packages are installed (`sudo bash .ci/deps`, or "
        "apt-get install the packages above), in an environment that sees them:",
        "  /usr/bin/python3 -m venv --system-site-packages ~/rb",
        "  ~/rb/bin/python -m pip install --no-build-isolation .",
    ]
    sys.exit("\n".join(lines))


refuse_without_build_tools()

from setuptools import Extension, setup  # noqa: E402  (after the check above)
from setuptools.command.build_ext import build_ext  # noqa: E402


def project_version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(rbfilter VERSION ([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    """Configures the project without its tests, and builds the extension (the reader, and
    rbdump's SQLite writer for to_sqlite) into the folder setuptools packs."""

    def build_extension(self, ext: Extension) -> None:
        package_dir = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DRBFILTER_BUILD_PYTHON=ON", "-DRBFILTER_BUILD_TESTS=OFF",
            "-DRBFILTER_BUILD_TOOLS=ON", "-DRBFILTER_INSTALL=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-DRBFILTER_PYTHON_PACKAGE_DIR={package_dir}",
        ]
        if shutil.which("ninja") and not (build_dir / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 1, 6)))
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "rbfilter_python",
                        "-j", jobs], check=True)


setup(version=project_version(), ext_modules=[CMakeExtension("rbfilter._rbfilter")],
      cmdclass={"build_ext": CMakeBuild})
