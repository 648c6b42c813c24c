# SPDX-License-Identifier: MIT
"""Builds the Python package rbfilter: its extension module comes from the project's CMake.

    python3 -m pip install --no-build-isolation .

The metadata is in pyproject.toml; the version is the project's own, read from CMakeLists.txt.
CMake lays the extension and the reader library it needs into the wheel's rbfilter folder.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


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
