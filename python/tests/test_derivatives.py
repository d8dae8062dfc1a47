"""The Jacobian and its operator against central differences of the
density, and the operator's products against scipy's products with the
sparse Jacobian."""

import numpy as np
import pytest

import plumegrid as pg

GRID = pg.Grid(td=(-1.0, 2.0, 9), rd=(0.0, 3.0, 7))


def samples(n=40, seed=3):
    rng = np.random.default_rng(seed)
    # Inside the grid and away from the edges, so every stencil is smooth.
    return rng.uniform(-0.5, 1.5, n), rng.uniform(0.4, 2.6, n), rng.uniform(0.5, 2.0, n)


@pytest.mark.parametrize("weighted", [False, True])
def test_jacobian_and_operator_against_central_differences(weighted):
    td, rd, w = samples()
    w = w if weighted else None
    J = pg.jacobian(td, rd, GRID, weights=w).toarray()
    op = pg.jacobian_operator(td, rd, GRID, weights=w, variables="both")
    h = 1e-6
    for i in (0, 7, 23, 39):
        for axis in (0, 1):
            up = [td.copy(), rd.copy()]
            down = [td.copy(), rd.copy()]
            up[axis][i] += h
            down[axis][i] -= h
            fd = (pg.density(*up, GRID, weights=w) - pg.density(*down, GRID, weights=w)) / (2 * h)
            fd = fd.ravel(order="F")
            e = np.zeros(2 * td.size)
            e[axis * td.size + i] = 1.0
            column = op.matvec(e)
            scale = np.abs(fd).max()
            assert np.abs(column - fd).max() <= 1e-7 * scale
            if axis == 0:
                assert np.abs(J[:, i] - fd).max() <= 1e-7 * scale
                np.testing.assert_array_equal(J[:, i], column)


@pytest.mark.parametrize("variables", ["td", "rd", "both"])
def test_operator_against_the_sparse_jacobian(variables):
    td, rd, w = samples(200, seed=5)
    rng = np.random.default_rng(11)
    J = pg.jacobian(td, rd, GRID, weights=w)
    op = pg.jacobian_operator(td, rd, GRID, weights=w, variables=variables)
    n = td.size
    Y = rng.standard_normal((op.shape[1], 3))
    G = rng.standard_normal((GRID.cells, 3))
    JY, JtG = op.matmat(Y), op.rmatmat(G)
    assert JY.shape == (GRID.cells, 3) and JtG.shape == (op.shape[1], 3)
    if variables == "td":
        full = J.toarray()
    else:
        # J_RD has no sparse form; its columns come from the operator (J_RD
        # times unit vectors, checked against differences above) and are
        # checked here against the gradient, a separate kernel (J_RD' G).
        Jrd = op.matmat(np.eye(op.shape[1]))[:, (n if variables == "both" else 0):]
        scale = 64 * np.finfo(float).eps * 16 * np.abs(Jrd).max() * np.abs(G).max()
        gRD = pg.gradient(td, rd, GRID, G, weights=w, variables="rd")
        assert np.abs(Jrd.T @ G - gRD).max() <= scale
        full = Jrd if variables == "rd" else np.hstack([J.toarray(), Jrd])
    ref_JY, ref_JtG = full @ Y, full.T @ G
    # Different orders of the same additions: equal to rounding (16 terms
    # per sample, each a product of two doubles).
    tol = 64 * np.finfo(float).eps
    assert np.abs(JY - ref_JY).max() <= tol * (np.abs(full).max() * np.abs(Y).sum(axis=0).max())
    assert np.abs(JtG - ref_JtG).max() <= tol * 16 * np.abs(full).max() * np.abs(G).max()
    # Columns one at a time give the same bits as the block.
    for k in range(3):
        np.testing.assert_array_equal(op.matvec(Y[:, k]), JY[:, k])
        np.testing.assert_array_equal(op.rmatvec(G[:, k]), JtG[:, k])
    # J' J Y is J' (J Y) bit for bit (the module's flag 0).
    np.testing.assert_array_equal(op.normal(Y), op.rmatmat(JY))


def test_gradient_is_the_derivative_of_the_weighted_sum():
    td, rd, w = samples(30, seed=8)
    G = np.random.default_rng(2).standard_normal(GRID.shape)
    gtd, grd = pg.gradient(td, rd, GRID, G, weights=w, variables="both")
    # The mass derivative: interp.
    gw = pg.interp(td, rd, GRID, G)
    h = 1e-6
    f = lambda t, r, ww: np.sum(G * pg.density(t, r, GRID, weights=ww))
    for i in (0, 11, 29):
        e = np.zeros_like(td)
        e[i] = h
        for grad, args in ((gtd, lambda s: (td + s * e, rd, w)), (grd, lambda s: (td, rd + s * e, w)),
                           (gw, lambda s: (td, rd, w + s * e))):
            fd = (f(*args(1)) - f(*args(-1))) / (2 * h)
            assert abs(grad[i] - fd) <= 1e-7 * max(1.0, abs(fd))
