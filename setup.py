"""Builds the quorl package with CMake: the extension module and, in quorl.libs/ beside it,
the libplinx_client it loads through its relative run path. The version is the project's.

CMake's build folder is inside setuptools' build folder, build-pip/ (apart from the build/
of scripts/build.sh), so a second `pip install .` in the same checkout only builds what
changed. Options: PLINX_CMAKE_ARGS (extra configure
arguments, split on spaces); build jobs follow CMAKE_BUILD_PARALLEL_LEVEL, else one per
processor.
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


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    match = re.search(r"project\(plinx_client\s+VERSION\s+([0-9.]+)", text)
    if not match:
        raise RuntimeError("no project version in CMakeLists.txt")
    return match.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        # Where setuptools expects the module; the library goes in quorl.libs/ next to it.
        out_dir = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve().parent
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DPLINX_BUILD_TESTS=OFF",
            "-DPLINX_BUILD_PYTHON=ON",
            f"-DPython_EXECUTABLE={sys.executable}",
        ]
        if shutil.which("ninja") and not (build_dir / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        configure += os.environ.get("PLINX_CMAKE_ARGS", "").split()
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "quorl",
                        "--parallel", jobs], check=True)
        # A library left from an earlier build of another version must not be packed too.
        shutil.rmtree(out_dir / "quorl.libs", ignore_errors=True)
        subprocess.run(["cmake", "--install", str(build_dir), "--component", "python",
                        "--prefix", str(out_dir)], check=True)
        built = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        if not built.exists():
            raise RuntimeError(f"CMake did not install the module as {built}")


setup(
    version=project_version(),
    # Nothing but the extension module (and its library): no Python packages to discover.
    packages=[],
    py_modules=[],
    ext_modules=[Extension("quorl", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build-pip"}},
    zip_safe=False,
)
