#!/usr/bin/env python3
"""Fit a two-parameter plume to a sampled density with scipy's least_squares,
the Jacobian coming from plumegrid's matrix-free products; then draw the
fitted density on its nodes (matplotlib, headless).

The plume: samples TD = c + s * zTD, RD = 1 + s * zRD from a fixed cloud z,
parameters p = (c, s). Its density on the grid is the model; the data are
the density of the true parameters (no noise), so the fit should recover
them to rounding.

    python3 fit_least_squares.py [--output figure.png]
"""

import argparse

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt
import numpy as np
from scipy.optimize import least_squares

import plumegrid as pg

GRID = pg.Grid(td=(-2.5, 3.0, 64), rd=(-1.5, 3.5, 48))
TRUE = np.array([0.3, 0.8])
START = np.array([0.05, 1.15])


def cloud(n=4000, seed=7):
    rng = np.random.default_rng(seed)
    return rng.standard_normal(n), rng.standard_normal(n)


def fit(n=4000):
    z_td, z_rd = cloud(n)

    def samples(p):
        c, s = p
        return c + s * z_td, 1.0 + s * z_rd

    data = pg.density(*samples(TRUE), GRID).ravel(order="F")

    def residual(p):
        return pg.density(*samples(p), GRID).ravel(order="F") - data

    # d(samples)/dp as a (2N x 2) matrix over the variables [TD; RD]:
    # dTD/dc = 1, dTD/ds = zTD, dRD/dc = 0, dRD/ds = zRD.
    dX = np.asfortranarray(np.block([[np.ones((n, 1)), z_td[:, None]],
                                     [np.zeros((n, 1)), z_rd[:, None]]]))

    def jacobian(p):
        J = pg.jacobian_operator(*samples(p), GRID, variables="both")
        return J.matmat(dX)  # cells x 2: J_[TD;RD] @ dX, never forming J

    result = least_squares(residual, START, jac=jacobian, method="lm", xtol=1e-15, ftol=1e-15,
                           gtol=1e-15)
    return result, samples


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default="fit_least_squares.png")
    args = parser.parse_args()
    result, samples = fit()
    error = np.max(np.abs(result.x - TRUE) / np.abs(TRUE))
    print(f"fitted c = {result.x[0]:.15g}, s = {result.x[1]:.15g} after {result.nfev} evaluations")
    print(f"relative error: {error:.3e}")

    td_nodes, rd_nodes = GRID.nodes()
    d = pg.density(*samples(result.x), GRID)
    fig, ax = plt.subplots(figsize=(6, 4.5))
    # d[a, b] is node (a, b): TD along x, RD along y.
    mesh = ax.pcolormesh(td_nodes, rd_nodes, d.T, shading="nearest")
    fig.colorbar(mesh, ax=ax, label="density")
    ax.set_xlabel("TD")
    ax.set_ylabel("RD")
    ax.set_title("fitted plume on the grid's nodes")
    fig.savefig(args.output, dpi=80)
    print(f"figure: {args.output}")


if __name__ == "__main__":
    main()
