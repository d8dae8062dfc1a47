"""The example: a least_squares fit of a two-parameter plume with the
operator converges on noise-free data, and it draws its figure headless."""

import os
import pathlib
import subprocess
import sys

import numpy as np
from scipy.optimize import least_squares
from scipy.sparse.linalg import aslinearoperator

import plumegrid as pg

EXAMPLES = pathlib.Path(__file__).resolve().parents[1] / "examples"
sys.path.insert(0, str(EXAMPLES))
import fit_least_squares as example  # noqa: E402


def test_example_runs_and_converges(tmp_path):
    figure = tmp_path / "figure.png"
    # The plumegrid this test imports, whatever the working folder.
    package_parent = str(pathlib.Path(pg.__file__).resolve().parents[1])
    path = os.pathsep.join(filter(None, [package_parent, os.environ.get("PYTHONPATH")]))
    env = dict(os.environ, MPLBACKEND="Agg", PYTHONPATH=path)
    env.pop("DISPLAY", None)
    done = subprocess.run([sys.executable, str(EXAMPLES / "fit_least_squares.py"), "--output",
                           str(figure)], capture_output=True, text=True, env=env, cwd=tmp_path,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    line = next(l for l in done.stdout.splitlines() if l.startswith("relative error:"))
    assert float(line.split(":")[1]) <= 1e-8
    assert figure.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_the_readme_example_converges(capsys):
    # The README's Python section.
    text = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()
    code = text.split("```python\n", 1)[1].split("```", 1)[0]
    names = {}
    exec(compile(code, "README example", "exec"), names)
    assert names["d"].shape == (64, 64)
    assert np.max(np.abs(names["fit"].x - [0.3, 0.8]) / [0.3, 0.8]) <= 1e-8
    assert capsys.readouterr().out.startswith("[0.3 0.8]")


def test_fit_with_the_operator_as_jacobian():
    # least_squares' own matrix-free route: the Jacobian as a LinearOperator
    # (J_[TD;RD] composed with d(samples)/dp), solved by LSMR.
    n = 3000
    z_td, z_rd = example.cloud(n, seed=3)
    samples = lambda p: (p[0] + p[1] * z_td, 1.0 + p[1] * z_rd)
    data = pg.density(*samples(example.TRUE), example.GRID).ravel(order="F")
    dX = np.block([[np.ones((n, 1)), z_td[:, None]], [np.zeros((n, 1)), z_rd[:, None]]])

    def jac(p):
        return aslinearoperator(pg.jacobian_operator(*samples(p), example.GRID,
                                                     variables="both")) @ aslinearoperator(dX)

    result = least_squares(lambda p: pg.density(*samples(p), example.GRID).ravel(order="F") - data,
                           example.START, jac=jac, method="trf", tr_solver="lsmr",
                           xtol=1e-15, ftol=1e-15, gtol=1e-15)
    assert np.max(np.abs(result.x - example.TRUE) / example.TRUE) <= 1e-8
