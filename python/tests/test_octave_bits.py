"""Every function's bits against the Octave modules' on the committed
fixture (python/tests/fixture, written by write_fixture.m from the modules),
and the fixture against the modules of this build when Octave is there."""

import pathlib
import tempfile

import numpy as np
import pytest

import plumegrid as pg
from conftest import FIXTURE, HERE, bits, load_fixture, needs_octave, run_octave

CASES = load_fixture()


def grid_of(case):
    tlo, thi, tc, rlo, rhi, rc = CASES[case]["grid"].ravel()
    return pg.Grid(td=(tlo, thi, int(tc)), rd=(rlo, rhi, int(rc)))


def inputs(case):
    c = CASES[case]
    return c["TD"][:, 0], c["RD"][:, 0], grid_of(case)


def weight_forms(case):
    """(suffix, weights) pairs the fixture holds for this case."""
    w = CASES[case].get("W")
    return [("", None)] + ([(".w", w[:, 0])] if w is not None else [])


def expect_bits(actual, expected):
    actual = np.asarray(actual)
    assert actual.size == expected.size
    np.testing.assert_array_equal(bits(actual.ravel(order="F")), bits(expected.ravel(order="F")))


@pytest.mark.parametrize("case", sorted(CASES))
def test_density_and_fixed_layout(case):
    td, rd, grid = inputs(case)
    c = CASES[case]
    d = pg.density(td, rd, grid)
    assert d.shape == grid.shape and d.flags.f_contiguous
    expect_bits(d, c["density"])
    for suffix, w in weight_forms(case):
        expect_bits(pg.density(td, rd, grid, weights=w), c["density.w"] if w is not None else c["density"])
        d0, values, rows = pg.density_fixed_jacobian(td, rd, grid, weights=w)
        expect_bits(d0, c["density" + suffix if suffix else "density"])
        expect_bits(values.ravel(), c["fixed.values" + suffix])
        np.testing.assert_array_equal(rows.ravel() + 1, c["fixed.rows"][:, 0])


@pytest.mark.parametrize("case", sorted(CASES))
def test_canonical_jacobian(case):
    td, rd, grid = inputs(case)
    c = CASES[case]
    for suffix, w in weight_forms(case):
        J, d = pg.jacobian(td, rd, grid, weights=w, return_density=True)
        assert J.shape == (grid.cells, td.size) and J.format == "csc"
        rows = c["jacobian.rows" + suffix][:, 0]
        cols = c["jacobian.cols" + suffix][:, 0]
        np.testing.assert_array_equal(J.indices + 1, rows)
        np.testing.assert_array_equal(np.repeat(np.arange(td.size), np.diff(J.indptr)) + 1, cols)
        expect_bits(J.data, c["jacobian.values" + suffix])
        expect_bits(d, c["jacobian.density" + suffix])
        # The same matrix without the density.
        expect_bits(pg.jacobian(td, rd, grid, weights=w).data, c["jacobian.values" + suffix])


@pytest.mark.parametrize("case", sorted(CASES))
def test_gradient_and_interp(case):
    td, rd, grid = inputs(case)
    c = CASES[case]
    for suffix, w in weight_forms(case):
        gtd, grd = pg.gradient(td, rd, grid, c["G"], weights=w, variables="both")
        expect_bits(gtd, c["grad.td" + suffix])
        expect_bits(grd, c["grad.rd" + suffix])
        expect_bits(pg.gradient(td, rd, grid, c["G"], weights=w), c["grad.td" + suffix])
        expect_bits(pg.gradient(td, rd, grid, c["G"], weights=w, variables="rd"),
                    c["grad.rd" + suffix])
    expect_bits(pg.interp(td, rd, grid, c["F"]), c["interp"])


@pytest.mark.parametrize("case", sorted(CASES))
@pytest.mark.parametrize("variables", ["td", "rd", "both"])
def test_operator_products(case, variables):
    td, rd, grid = inputs(case)
    c = CASES[case]
    Y = c["Y2"] if variables == "both" else c["Y"]
    for suffix, w in weight_forms(case):
        op = pg.jacobian_operator(td, rd, grid, weights=w, variables=variables)
        tag = variables + suffix
        expect_bits(op.matmat(Y), c["times." + tag])
        expect_bits(op.rmatmat(c["G"]), c["transpose." + tag])
        expect_bits(op.normal(Y), c["normal." + tag])
        # One column: the first column's bits.
        expect_bits(op.matvec(Y[:, 0]), c["times." + tag][:, 0])
        expect_bits(op.rmatvec(c["G"][:, 0]), c["transpose." + tag][:, 0])


@needs_octave
def test_fixture_is_what_these_modules_write():
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp) / "outputs.txt"
        run_octave(f"write_fixture('{out}');\n", HERE / "fixture")
        assert out.read_bytes() == FIXTURE.read_bytes()
