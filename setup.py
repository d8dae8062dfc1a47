"""Builds plumegrid._core from the kernel, the shared argument rules and the
bindings, as the CMake target plumegrid_python does (python/CMakeLists.txt):
every kernel/src/*.cpp, every gateway/*.cpp that is not a module, and
python/src/core.cpp, with the optimisation of CMake's Release build and the
floating-point flags every build uses (cmake/FloatingPoint.cmake). The AVX2
code picks its instruction set per function (target attributes), so no file
needs flags of its own.

    /usr/bin/python3 -m venv --system-site-packages /path/to/venv
    /path/to/venv/bin/python -m pip install --no-build-isolation .
"""

import glob
import os
import platform
import struct

import pybind11
from setuptools import Extension, setup

HERE = os.path.dirname(os.path.abspath(__file__))


def sources():
    modules = set(glob.glob("gateway/plumeGrid*.cpp"))
    gateway = sorted(set(glob.glob("gateway/*.cpp")) - modules)
    return ["python/src/core.cpp"] + gateway + sorted(glob.glob("kernel/src/*.cpp"))


# The optimisation flags of CMake's Release build, and the floating-point
# flags: each operation rounded to double on its own.
OPT_FLAGS = ["-O3", "-DNDEBUG"]
FP_FLAGS = ["-ffp-contract=off", "-fno-fast-math", "-fno-unsafe-math-optimizations"]
machine = platform.machine().lower()
if (machine in ("i386", "i486", "i586", "i686", "x86")
        or (machine in ("x86_64", "amd64") and struct.calcsize("P") == 4)):
    FP_FLAGS += ["-msse2", "-mfpmath=sse"]

with open(os.path.join(HERE, "VERSION")) as f:
    VERSION = f.readline().strip()

setup(
    version=VERSION,
    packages=["plumegrid"],
    package_dir={"plumegrid": "python/plumegrid"},
    ext_modules=[
        Extension(
            "plumegrid._core",
            sources=sources(),
            include_dirs=["kernel/include", "kernel/src", "gateway", pybind11.get_include()],
            define_macros=[("PLUMEGRID_VERSION", '"%s"' % VERSION)],
            extra_compile_args=["-std=c++17", "-fvisibility=hidden",
                                "-fvisibility-inlines-hidden"] + OPT_FLAGS + FP_FLAGS,
            language="c++",
        )
    ],
    zip_safe=False,
    # Beside the CMake build's folder, not in it.
    options={"build": {"build_base": "build-pip"}},
)
