"""Short property runs: the bits do not depend on how an input is handed
over (dtype converted once, strides, memory order, shape of a field), and
the operator agrees with the Jacobian and the gradient."""

import numpy as np
from hypothesis import given, settings, strategies as st
from hypothesis.extra.numpy import arrays

import plumegrid as pg
from conftest import bits

coordinate = st.floats(-2.0, 3.0, allow_nan=False, width=32) | st.sampled_from(
    [np.nan, np.inf, -np.inf, 0.0, -0.0, 1.0, 1e300])
grids = st.builds(
    lambda tc, rc, lo, hi: pg.Grid(td=(lo, hi, tc), rd=(-hi, lo + 2.0, rc)),
    st.integers(1, 9), st.integers(1, 9), st.floats(-1.0, 0.5), st.floats(0.6, 2.0))


@st.composite
def calls(draw):
    n = draw(st.integers(0, 40))
    td = draw(arrays(np.float64, n, elements=coordinate))
    rd = draw(arrays(np.float64, n, elements=coordinate))
    return td, rd, draw(grids)


@settings(max_examples=60, deadline=None)
@given(calls(), st.integers(0, 2**31))
def test_bits_do_not_depend_on_how_samples_are_given(call, seed):
    td, rd, grid = call
    d = pg.density(td, rd, grid)
    # float32 samples are converted to float64 once: the bits of the
    # converted arrays.
    with np.errstate(over="ignore"):
        t32, r32 = td.astype(np.float32), rd.astype(np.float32)
    np.testing.assert_array_equal(bits(pg.density(t32, r32, grid)),
                                  bits(pg.density(t32.astype(np.float64), r32.astype(np.float64), grid)))
    # Strided, byte-swapped, list and two-dimensional forms of the same values.
    wide = np.empty((td.size, 2))
    wide[:, 0] = td
    swapped = rd.astype(">f8")
    for t, r in ((wide[:, 0], swapped), (list(td), rd.tolist()), (td.reshape(1, -1), rd[:, None])):
        np.testing.assert_array_equal(bits(pg.density(t, r, grid)), bits(d))
    # Integer samples as their float64 values.
    ti = np.clip(np.floor(np.nan_to_num(td, nan=0.0)), -5, 5).astype(np.int16)
    np.testing.assert_array_equal(bits(pg.density(ti, rd, grid)),
                                  bits(pg.density(ti.astype(np.float64), rd, grid)))
    # Weights given as float32 and as float64 of those values.
    rng = np.random.default_rng(seed)
    w = rng.uniform(0.1, 2.0, td.size).astype(np.float32)
    np.testing.assert_array_equal(bits(pg.density(td, rd, grid, weights=w)),
                                  bits(pg.density(td, rd, grid, weights=w.astype(np.float64))))


@settings(max_examples=60, deadline=None)
@given(calls(), st.integers(1, 3), st.integers(0, 2**31))
def test_fields_in_every_form_give_the_same_bits(call, k, seed):
    td, rd, grid = call
    rng = np.random.default_rng(seed)
    fields = rng.standard_normal(grid.shape + (k,))  # C order
    one = fields[:, :, 0]
    as_vector = one.ravel(order="F")
    gi = pg.interp(td, rd, grid, as_vector)
    gg = pg.gradient(td, rd, grid, as_vector)
    assert gi.shape == (td.size,) and gg.shape == (td.size,)
    for form in (one, np.asfortranarray(one), as_vector[:, None].copy(), list(as_vector)):
        out = pg.interp(td, rd, grid, form)
        np.testing.assert_array_equal(bits(out.ravel()), bits(gi))
        np.testing.assert_array_equal(bits(pg.gradient(td, rd, grid, form).ravel()), bits(gg))
    block = pg.interp(td, rd, grid, fields)
    block2 = pg.gradient(td, rd, grid, fields)
    assert block.shape == block2.shape == (td.size, k)
    # (cells, K), unless that is the grid's shape (then it is one field).
    if (grid.cells, k) != grid.shape:
        flat = pg.gradient(td, rd, grid, fields.reshape(grid.cells, k, order="F"))
        np.testing.assert_array_equal(bits(flat), bits(block2))
    for j in range(k):
        column = fields[:, :, j].ravel(order="F")
        np.testing.assert_array_equal(bits(block[:, j]), bits(pg.interp(td, rd, grid, column)))
        np.testing.assert_array_equal(bits(block2[:, j]), bits(pg.gradient(td, rd, grid, column)))


@settings(max_examples=60, deadline=None)
@given(calls(), st.integers(0, 2**31))
def test_operator_agrees_with_jacobian_and_gradient(call, seed):
    td, rd, grid = call
    finite = np.isfinite(td) & np.isfinite(rd) & (np.abs(td) < 1e3) & (np.abs(rd) < 1e3)
    td, rd = td[finite], rd[finite]
    rng = np.random.default_rng(seed)
    w = rng.uniform(0.1, 2.0, td.size)
    op = pg.jacobian_operator(td, rd, grid, weights=w)
    J = pg.jacobian(td, rd, grid, weights=w)
    g = rng.standard_normal(grid.cells)
    y = rng.standard_normal(td.size)
    # J_TD' g: the products' transpose and the gradient, bit for bit.
    np.testing.assert_array_equal(bits(op.rmatvec(g)), bits(pg.gradient(td, rd, grid, g, weights=w)))
    scale = 1 + np.abs(J).max() if J.nnz else 1.0
    tol = 1e-14 * scale * (1 + np.abs(y).sum())
    assert np.abs(op.matvec(y) - J @ y).max(initial=0) <= tol
    assert np.abs(op.rmatvec(g) - J.T @ g).max(initial=0) <= 1e-14 * scale * 16 * (1 + np.abs(g).max())


def test_inputs_in_the_kernels_layout_are_read_in_place():
    grid = pg.Grid(td=(0.0, 1.0, 4), rd=(0.0, 1.0, 3))
    t = np.linspace(0.0, 1.0, 10)
    assert np.shares_memory(pg._samples(t), t)
    assert np.shares_memory(pg._samples(t.reshape(2, 5)), t)
    assert not np.shares_memory(pg._samples(t[::2]), t)  # strided: one copy
    for field in (np.ones(12), np.ones((4, 3), order="F"), np.ones((12, 2), order="F"),
                  np.ones((4, 3, 2), order="F")):
        assert np.shares_memory(pg._fields(field, grid)[0], field)
    c_order = np.ones((4, 3))
    assert not np.shares_memory(pg._fields(c_order, grid)[0], c_order)
    # Outputs are NumPy's own arrays, the kernel's buffers themselves.
    d = pg.density(t, t, grid)
    assert d.flags.owndata and d.flags.f_contiguous
    # scipy keeps views of the kernel's (shrunk) buffers: the stored entries
    # are those buffers from their first byte.
    J = pg.jacobian(t, t, grid)
    for part in (J.data, J.indices, J.indptr):
        owner = part if part.base is None else part.base
        assert owner.flags.owndata and owner.size == part.size
        assert owner.ctypes.data == part.ctypes.data


dtypes = st.sampled_from([np.float64, np.float32, np.int8, np.uint64, np.bool_, np.complex128,
                          np.dtype(">f8"), np.dtype("U3"), object])
shapes = st.lists(st.integers(0, 5), min_size=0, max_size=4).map(tuple)


@st.composite
def any_array(draw):
    dtype = np.dtype(draw(dtypes))
    a = np.zeros(draw(shapes), dtype=dtype)
    if a.size and dtype.kind in "fc":
        with np.errstate(over="ignore"):
            a.flat[:] = draw(st.lists(coordinate, min_size=a.size, max_size=a.size))
    return a


@settings(max_examples=150, deadline=None)
@given(any_array(), any_array(), any_array(), grids, st.sampled_from(["td", "rd", "both", "x"]))
def test_any_input_gives_a_result_or_a_type_or_value_error(td, rd, field, grid, variables):
    calls = [
        lambda: pg.density(td, rd, grid, weights=field if field.size == td.size else None),
        lambda: pg.jacobian(td, rd, grid),
        lambda: pg.gradient(td, rd, grid, field, variables=variables),
        lambda: pg.interp(td, rd, grid, field),
        lambda: pg.jacobian_operator(td, rd, grid, variables=variables).rmatvec(field.ravel()),
    ]
    for call in calls:
        try:
            call()
        except (TypeError, ValueError) as e:
            # The modules' refusals carry their identifier; scipy's
            # LinearOperator checks a vector's length itself.
            assert isinstance(e, (pg.ArgumentTypeError, pg.ArgumentValueError)) or \
                str(e) == "dimension mismatch", e
