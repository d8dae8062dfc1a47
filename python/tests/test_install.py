"""`pip install .` with Debian's setuptools, no network, into a virtual
environment made with --system-site-packages: the installed module imports
from anywhere and gives the bits of the CMake build's. Built from a copy of
the sources, so that the test leaves the checkout as it was."""

import pathlib
import shutil
import subprocess
import sys

import pytest

import plumegrid as pg

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = """
import sys, numpy as np, plumegrid as pg
t = np.linspace(-1.2, 2.3, 20001)
r = np.sin(7 * t)
g = pg.Grid(td=(0.0, 1.0, 37), rd=(-1.0, 1.0, 23))
w = 0.5 + np.cos(t) ** 2
parts = [pg.density(t, r, g), pg.jacobian(t, r, g, weights=w).data,
         pg.jacobian_operator(t, r, g, variables='both').matvec(np.concatenate([t, r])),
         pg.interp(t, r, g, np.arange(g.cells, dtype=float))]
sys.stdout.write(pg.__file__ + "\\n" + np.concatenate([p.ravel(order='F') for p in parts]).tobytes().hex())
"""


def have_pip():
    return subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True).returncode == 0


@pytest.mark.skipif(not have_pip(), reason="no pip for this Python (Debian: python3-pip)")
def test_pip_install_gives_the_same_module(tmp_path):
    source = tmp_path / "source"
    (source / "docs").mkdir(parents=True)
    for name in ("setup.py", "pyproject.toml", "VERSION", "COPYING"):
        shutil.copy(ROOT / name, source / name)
    shutil.copy(ROOT / "docs" / "python.md", source / "docs" / "python.md")
    for folder in ("kernel", "gateway", "python"):
        shutil.copytree(ROOT / folder, source / folder,
                        ignore=shutil.ignore_patterns("tests", "__pycache__", "bench", "examples"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)],
                   check=True)
    python = venv / "bin" / "python"
    done = subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index",
                           "--quiet", "."], cwd=source, capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stdout + done.stderr
    def run(interpreter, **env):
        done = subprocess.run([str(interpreter), "-c", SCRIPT], cwd=tmp_path, capture_output=True,
                              text=True, timeout=300, env=dict(PATH="/usr/bin:/bin", **env))
        assert done.returncode == 0, done.stderr
        return done.stdout.split("\n")

    where, installed = run(python)
    assert pathlib.Path(where).is_relative_to(venv)
    # The CMake build's module, the one these tests import.
    built = str(pathlib.Path(pg.__file__).resolve().parents[1])
    assert run(sys.executable, PYTHONPATH=built)[1] == installed
