"""Builds quarnel3._quarnel3 and the component module with CMake on the
repository and puts both into the package.

QUARNEL3_BUILD_DIR: a CMake build directory to build in (an existing one is
reused: only the extension is added to it); by default the repository's
build/ when scripts/demo or a build of one's own made it, else
python/build/cmake.
QUARNEL3_CMAKE_ARGS: more arguments for a new build directory's configure.

pip hides a build's output; what this build does is also written to the
terminal (/dev/tty) when there is one, with the build's step counter.
"""

import os
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)


def cmake_build_dir():
    chosen = os.environ.get("QUARNEL3_BUILD_DIR")
    if chosen:
        return os.path.abspath(chosen)
    existing = os.path.join(REPO, "build")
    if os.path.exists(os.path.join(existing, "CMakeCache.txt")):
        return existing
    return os.path.join(HERE, "build", "cmake")


def open_terminal():
    """The terminal pip runs on, or None (no terminal: in CI, under nohup)."""
    try:
        return open("/dev/tty", "w")
    except OSError:
        return None


def say(terminal, text):
    print(text, file=sys.stderr, flush=True)
    if terminal:
        print(text, file=terminal, flush=True)


def build_message(build_dir):
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        return (f"quarnel3: building the component and the extension in {build_dir} "
                "(the first time: several minutes on 2 cores; QUARNEL3_BUILD_DIR=DIR reuses a build of yours)")
    return f"quarnel3: adding the extension to the existing build in {build_dir}"


def configure_arguments(build_dir):
    # The base interpreter, not a venv's: the cache must outlive the venv.
    python = getattr(sys, "_base_executable", None) or sys.executable
    arguments = ["cmake", "-S", REPO, "-B", build_dir, "-DQUARNEL3_PYTHON=ON", f"-DPython_EXECUTABLE={python}"]
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        if shutil.which("ninja"):
            arguments += ["-G", "Ninja"]
        arguments += ["-DCMAKE_BUILD_TYPE=Release", "-DQUARNEL3_TESTS=OFF", "-DQUARNEL3_BENCH=OFF"]
        arguments += shlex.split(os.environ.get("QUARNEL3_CMAKE_ARGS", ""))
    return arguments


class BuildWithCMake(build_ext):
    def build_extension(self, ext):
        build_dir = cmake_build_dir()
        terminal = open_terminal()
        say(terminal, build_message(build_dir))
        subprocess.check_call(configure_arguments(build_dir))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 2)
        # On a terminal the build's own step counter shows how far it is.
        subprocess.check_call(["cmake", "--build", build_dir, "--target", "_quarnel3", "-j", jobs],
                              stdout=terminal or None)
        say(terminal, "quarnel3: built; installing")
        if terminal:
            terminal.close()
        built = os.path.join(build_dir, "python", "package", "quarnel3")
        target = os.path.dirname(self.get_ext_fullpath(ext.name))
        os.makedirs(target, exist_ok=True)
        for name in os.listdir(built):
            if name.endswith(".so"):
                shutil.copy2(os.path.join(built, name), os.path.join(target, name))


setup(
    packages=["quarnel3"],
    package_data={"quarnel3": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("quarnel3._quarnel3", sources=[])],
    cmdclass={"build_ext": BuildWithCMake},
)
