#!/usr/bin/env python3
"""The Python call's overhead over the kernel's own time, and the kernel
against a plain NumPy density (np.bincount spreading), on 256 x 256 and
2048 x 2048 grids with N = 10^6 samples of a Gaussian mixture.

Medians of interleaved repetitions (each round runs every form in a random
order). The kernel's time is measured inside the extension around the
kernel call alone (with its scratch, as a call makes it), into a new NumPy
buffer each time (as the Python call's output is: its pages are first
touched by the kernel in both) and into one reused buffer; the Python call
is plumegrid.density as a user calls it. Run pinned, from the checkout after `make python`:

    PYTHONPATH=build/python taskset -c 2 /usr/bin/python3 python/bench/bench_python.py
"""

import argparse
import random
import time

import numpy as np

import plumegrid as pg
from plumegrid import _core


def mixture(n, seed=20261222):
    rng = np.random.default_rng(seed)
    centre = np.array([[0.3, 0.4], [0.65, 0.6], [0.5, 0.25]])
    sigma = np.array([[0.08, 0.1], [0.12, 0.07], [0.05, 0.05]])
    k = rng.choice(3, size=n, p=[0.5, 0.3, 0.2])
    z = rng.standard_normal((n, 2))
    x = centre[k] + sigma[k] * z
    return np.ascontiguousarray(x[:, 0]), np.ascontiguousarray(x[:, 1])


def stencil(x, lo, hi, count):
    """The axis stencil in NumPy (nodes and weights, slots k+2 .. k-1), in
    the kernel's evaluation order."""
    c6 = 1.0 / 6.0
    step = (hi - lo) / count
    u = (x - lo) / step + 0.5
    f = np.floor(u)
    t = u - f
    w0 = ((t * c6) * t) * t
    w3 = ((t - 1) * (t * 0.5) + c6) - w0
    w1 = (t - w0 * 2) + w3
    w2 = ((1 - w0) - w1) - w3
    w = np.stack([w0, w1, w2, w3], axis=1)
    with np.errstate(invalid="ignore"):
        nodes = f[:, None] + np.array([2.0, 1.0, 0.0, -1.0])
        outside = ~((nodes >= 0) & (nodes < count))
    nodes[outside] = 0
    w[outside] = 0
    return nodes.astype(np.int64), w


def numpy_density(td, rd, grid):
    """Plain NumPy: 16 products per sample, spread with np.bincount."""
    (tlo, thi, tc), (rlo, rhi, rc) = grid.td, grid.rd
    n = td.size
    tn, tw = stencil(td, tlo, thi, tc)
    rn, rw = stencil(rd, rlo, rhi, rc)
    cells = tn[:, :, None] + tc * rn[:, None, :]  # sample, TD slot, RD slot
    products = rw[:, None, :] * ((1.0 / n) * tw[:, :, None])
    d = np.bincount(cells.ravel(), weights=products.ravel(), minlength=tc * rc)
    return d.reshape(tc, rc, order="F")


def numpy_add_at_density(td, rd, grid):
    """The same products spread with np.add.at (unbuffered, in order)."""
    (tlo, thi, tc), (rlo, rhi, rc) = grid.td, grid.rd
    n = td.size
    tn, tw = stencil(td, tlo, thi, tc)
    rn, rw = stencil(rd, rlo, rhi, rc)
    cells = tn[:, :, None] + tc * rn[:, None, :]
    products = rw[:, None, :] * ((1.0 / n) * tw[:, :, None])
    d = np.zeros(tc * rc)
    np.add.at(d, cells.ravel(), products.ravel())
    return d.reshape(tc, rc, order="F")


def _has_avx2():
    try:
        with open("/proc/cpuinfo") as f:
            return " avx2" in f.read()
    except OSError:
        return "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repetitions", type=int, default=21)
    parser.add_argument("--numpy-repetitions", type=int, default=3)
    parser.add_argument("-n", type=int, default=10**6)
    parser.add_argument("--threads", type=int, default=None,
                        help="workers per call (default: the modules' default)")
    args = parser.parse_args()
    td, rd = mixture(args.n)
    print(f"N = {args.n}, medians of {args.repetitions} interleaved repetitions "
          f"(NumPy: {args.numpy_repetitions}); threads: {args.threads or 'default'}; AVX2: {_has_avx2()}")
    print(f"{'grid':>11} | {'kernel, new buffer':>18} | {'kernel, reused':>14} | "
          f"{'Python call':>11} | {'overhead':>8} | {'NumPy bincount':>14} | {'bincount / call':>15} | "
          f"{'NumPy add.at':>12} | {'add.at / call':>13}")
    for count in (256, 2048):
        grid = pg.Grid(td=(0.0, 1.0, count), rd=(0.0, 1.0, count))
        values = grid._values()
        kept = np.empty(grid.shape, order="F")

        def python_call():
            start = time.perf_counter()
            pg.density(td, rd, grid, threads=args.threads)
            return time.perf_counter() - start

        def timed(f):
            def call():
                start = time.perf_counter()
                f(td, rd, grid)
                return time.perf_counter() - start
            return call

        forms = {
            "fresh": lambda: _core.kernel_density_seconds(
                td, rd, values, np.empty(grid.shape, order="F"), args.threads or 0),
            "reused": lambda: _core.kernel_density_seconds(td, rd, values, kept, args.threads or 0),
            "python": python_call,
            "numpy": timed(numpy_density),
            "add.at": timed(numpy_add_at_density),
        }
        times = {name: [] for name in forms}
        for name in forms:  # one warm-up each
            forms[name]()
        for r in range(args.repetitions):
            names = [n for n in forms if n not in ("numpy", "add.at") or r < args.numpy_repetitions]
            random.shuffle(names)
            for name in names:
                times[name].append(forms[name]())
        med = {name: float(np.median(t)) for name, t in times.items()}
        overhead = med["python"] / med["fresh"] - 1
        speedup = med["numpy"] / med["python"]
        speedup_at = med["add.at"] / med["python"]
        d = pg.density(td, rd, grid).view(np.uint64)
        same = all(np.array_equal(f(td, rd, grid).view(np.uint64), d)
                   for f in (numpy_density, numpy_add_at_density))
        print(f"{count:>5} x {count:<5d}| {1e3 * med['fresh']:>15.2f} ms | "
              f"{1e3 * med['reused']:>11.2f} ms | {1e3 * med['python']:>8.2f} ms | "
              f"{100 * overhead:>+7.1f}% | {1e3 * med['numpy']:>11.1f} ms | {speedup:>14.0f}x | "
              f"{1e3 * med['add.at']:>9.1f} ms | {speedup_at:>12.0f}x"
              f"{'' if same else '  (NumPy bits differ)'}")
    print("overhead: Python call / kernel into a new buffer - 1 (goal <= 5 %); "
          "NumPy / call: goal >= 50x. The NumPy forms add in the kernel's order "
          "(sample, TD slot, RD slot), so they give its bits unless marked.")


if __name__ == "__main__":
    main()
