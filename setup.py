"""Builds the extension module quarn._quarn with the project's CMake for the running interpreter,
so that pip (`pip install --no-build-isolation .`) installs the same module `cmake --install`
does. Package metadata lives in pyproject.toml."""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                     "-DQUARN_BUILD_TESTS=OFF", "-DQUARN_BUILD_PYTHON=ON",
                     f"-DPython_EXECUTABLE={sys.executable}"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "quarn_python", "-j", jobs],
                       check=True)
        built = next((build_dir / "python" / "quarn").glob("_quarn*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    packages=["quarn"],
    package_dir={"quarn": "python/quarn"},
    package_data={"quarn": ["*.pyi", "py.typed"]},
    ext_modules=[Extension("quarn._quarn", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
