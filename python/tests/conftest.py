"""Shared helpers: the committed Octave fixture, and Octave itself when the
build has its modules (PLUMEGRID_OCTAVE_DIR, set by the ctest entry)."""

import os
import pathlib
import shutil
import subprocess
import tempfile

import numpy as np
import pytest
from hypothesis import settings

# No example database in the working folder: a test run leaves no files.
settings.register_profile("plumegrid", database=None)
settings.load_profile("plumegrid")

HERE = pathlib.Path(__file__).resolve().parent
FIXTURE = HERE / "fixture" / "octave_outputs.txt"


def load_fixture(path=FIXTURE):
    """{case: {name: float64 array (rows, cols), Fortran order}} from the
    hex text the Octave generator writes."""
    cases = {}
    for line in path.read_text().splitlines():
        key, rows, cols, *words = line.split()
        case, name = key.split(".", 1)
        bits = np.array([int(w, 16) for w in words], dtype=np.uint64)
        values = bits.view(np.float64).reshape(int(rows), int(cols), order="F")
        cases.setdefault(case, {})[name] = values
    return cases


def octave_dir():
    folder = os.environ.get("PLUMEGRID_OCTAVE_DIR", "")
    if folder and (pathlib.Path(folder) / "plumeGrid.oct").exists() and shutil.which("octave-cli"):
        return folder
    return None


def run_octave(script, *paths):
    """Runs an Octave script (text) with the build's modules and `paths` on
    the load path; returns its standard output."""
    folder = octave_dir()
    with tempfile.TemporaryDirectory() as tmp:
        file = pathlib.Path(tmp) / "script.m"
        file.write_text(script)
        args = ["octave-cli", "--no-gui", "--no-window-system", "--no-history", "--quiet",
                "--path", folder]
        for p in paths:
            args += ["--path", str(p)]
        done = subprocess.run(args + [str(file)], capture_output=True, text=True, timeout=300,
                              cwd=tmp)
    if done.returncode != 0:
        raise RuntimeError(f"Octave failed:\n{done.stdout}\n{done.stderr}")
    return done.stdout


needs_octave = pytest.mark.skipif(octave_dir() is None,
                                  reason="no Octave modules (PLUMEGRID_OCTAVE_DIR)")


def bits(x):
    """The bit patterns of a float64 array, for exact comparison (NaNs
    included)."""
    return np.ascontiguousarray(np.asarray(x, dtype=np.float64)).view(np.uint64)
