"""Builds toneprobe._core with the project's own CMake, as a user's build
of the library would be (the same exactness flags), and puts the extension
and libtoneprobe.so side by side in the package: the extension finds the
library through its $ORIGIN runpath.  The project's LICENSE goes beside them."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
PROJECT = HERE.parent  # the repository's root: pip builds ./python in place


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        if not (PROJECT / "include" / "toneprobe.h").is_file():
            raise RuntimeError(f"{PROJECT} is not the toneprobe project: build the package from its python/ folder")
        out_dir = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build_dir = Path(self.build_temp).resolve() / "cmake"
        build_dir.mkdir(parents=True, exist_ok=True)
        import pybind11

        configure = [
            "cmake", "-S", str(PROJECT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
            "-DTONEPROBE_BUILD_PYTHON=ON",
            "-DBUILD_TESTING=OFF",
            "-DTONEPROBE_BUILD_TOOLS=OFF",
            "-DTONEPROBE_BUILD_EXAMPLES=OFF",
            "-DTONEPROBE_BUILD_BENCH=OFF",
        ]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(8, os.cpu_count() or 1)))
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "toneprobe_python", "-j", jobs],
                       check=True)
        out_dir.mkdir(parents=True, exist_ok=True)
        extension = next((build_dir / "python").glob("_core*.so"))
        shutil.copy2(extension, Path(self.get_ext_fullpath(ext.name)))
        shutil.copy2(build_dir / "src" / "libtoneprobe.so", out_dir / "libtoneprobe.so")
        shutil.copy2(PROJECT / "LICENSE", out_dir / "LICENSE")
        # toneprobe.store makes a new store's tables from the tool's own schema.
        shutil.copy2(PROJECT / "src" / "store" / "schema.sql", out_dir / "schema.sql")


setup(ext_modules=[CMakeExtension("toneprobe._core")], cmdclass={"build_ext": CMakeBuild})
