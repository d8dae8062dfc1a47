"""Bad inputs: each refused with the Octave module's identifier and text
(asked of Octave itself when the build has its modules), as TypeError for
the wrong kind of input and ValueError for a value that breaks a rule; and
the Python-only rules (Grid, threads)."""

import numpy as np
import pytest
import scipy.sparse

import plumegrid as pg
from conftest import needs_octave, octave_dir, run_octave

T = np.array([0.1, 0.5])
R = np.array([0.2, 0.7])
GRID = pg.Grid(td=(0, 1, 4), rd=(0, 1, 3))
CELLS = np.ones(12)
OP = pg.jacobian_operator(T, R, GRID)
OP_BOTH = pg.jacobian_operator(T, R, GRID, variables="both")

# (what, Python call, Octave call with the same meaning (T, R and the grid
# G{:} defined), exception class, identifier)
TABLE = [
    ("sample count", lambda: pg.density([0.1, 0.5, 0.9], R, GRID),
     "plumeGridDensity([0.1 0.5 0.9], R, G{:})", ValueError, "plumeGrid:sampleCount"),
    ("complex TD", lambda: pg.density(T + 0j, R, GRID),
     "plumeGridDensity(complex(T), R, G{:})", TypeError, "plumeGrid:sampleType"),
    ("object RD", lambda: pg.density(T, np.array([None, 1], dtype=object), GRID),
     "plumeGridDensity(T, {1, 2}, G{:})", TypeError, "plumeGrid:sampleType"),
    ("sparse TD", lambda: pg.jacobian(scipy.sparse.csr_array(T[None, :]), R, GRID),
     "plumeGridJacobian(sparse(T), R, G{:})", TypeError, "plumeGrid:sampleType"),
    ("empty TD axis", lambda: pg.density(T, R, pg.Grid(td=(0, 1, 0), rd=(0, 1, 3))),
     "plumeGridDensity(T, R, 0, 1, 0, 0, 1, 3)", ValueError, "plumeGrid:emptyGrid"),
    ("empty RD axis", lambda: pg.interp(T, R, pg.Grid(td=(0, 1, 4), rd=(0, 1, 0)), np.ones(0)),
     "plumeGridInterp(T, R, 0, 1, 4, 0, 1, 0, ones(0, 1))", ValueError, "plumeGrid:emptyGrid"),
    ("negative count", lambda: pg.Grid(td=(0, 1, -1), rd=(0, 1, 3)),
     "plumeGrid(T, R, 0, 1, -1, 0, 1, 3)", ValueError, "plumeGrid:badCount"),
    ("count 2^31", lambda: pg.Grid(td=(0, 1, 4), rd=(0, 1, 2**31)),
     "plumeGrid(T, R, 0, 1, 4, 0, 1, 2^31)", ValueError, "plumeGrid:countTooLarge"),
    ("count 2^80", lambda: pg.Grid(td=(0, 1, 2**80), rd=(0, 1, 3)),
     "plumeGrid(T, R, 0, 1, 2^80, 0, 1, 3)", ValueError, "plumeGrid:countTooLarge"),
    ("2^32 cells", lambda: pg.Grid(td=(0, 1, 2**16), rd=(0, 1, 2**16)),
     "plumeGrid(T, R, 0, 1, 2^16, 0, 1, 2^16)", ValueError, "plumeGrid:gridTooLarge"),
    ("weights count", lambda: pg.density(T, R, GRID, weights=[1.0]),
     "plumeGridDensity(T, R, G{:}, 'Weights', 1)", ValueError, "plumeGrid:weights"),
    ("weights NaN", lambda: pg.jacobian(T, R, GRID, weights=[1.0, np.nan]),
     "plumeGridJacobian(T, R, G{:}, 'Weights', [1 NaN])", ValueError, "plumeGrid:weights"),
    ("weights infinite", lambda: pg.jacobian_operator(T, R, GRID, weights=[np.inf, 1]),
     "plumeGridJacobianMultiply(T, R, G{:}, ones(2, 1), 1, 'Weights', [Inf 1])", ValueError,
     "plumeGrid:weights"),
    ("weights complex", lambda: pg.density(T, R, GRID, weights=[1j, 1]),
     "plumeGridDensity(T, R, G{:}, 'Weights', [1i 1])", TypeError, "plumeGrid:weights"),
    ("G rows", lambda: pg.gradient(T, R, GRID, np.ones(5)),
     "plumeGridGrad(T, R, G{:}, ones(5, 1))", ValueError, "plumeGrid:productRows"),
    ("G of another grid's shape", lambda: pg.gradient(T, R, GRID, np.ones((2, 3, 2))),
     "plumeGridGrad(T, R, G{:}, ones(6, 2))", ValueError, "plumeGrid:productRows"),
    ("G complex", lambda: pg.gradient(T, R, GRID, CELLS + 0j),
     "plumeGridGrad(T, R, G{:}, complex(ones(12, 1)))", TypeError, "plumeGrid:productArgument"),
    ("G sparse", lambda: pg.gradient(T, R, GRID, scipy.sparse.csc_array(CELLS[:, None])),
     "plumeGridGrad(T, R, G{:}, sparse(ones(12, 1)))", TypeError, "plumeGrid:productArgument"),
    ("G four-dimensional", lambda: pg.gradient(T, R, GRID, np.ones((12, 1, 1, 2))),
     "plumeGridGrad(T, R, G{:}, ones(12, 1, 1, 2))", TypeError, "plumeGrid:productArgument"),
    ("F text", lambda: pg.interp(T, R, GRID, "abc"),
     "plumeGridInterp(T, R, G{:}, 'abc')", TypeError, "plumeGrid:productArgument"),
    ("F rows", lambda: pg.interp(T, R, GRID, np.ones((5, 2))),
     "plumeGridInterp(T, R, G{:}, ones(5, 2))", ValueError, "plumeGrid:productRows"),
    ("Variables unknown", lambda: pg.gradient(T, R, GRID, CELLS, variables="sideways"),
     "plumeGridJacobianMultiply(T, R, G{:}, ones(2, 1), 1, 'Variables', 'sideways')", ValueError,
     "plumeGrid:variables"),
    ("Variables not text", lambda: pg.jacobian_operator(T, R, GRID, variables=2),
     "plumeGridJacobianMultiply(T, R, G{:}, ones(2, 1), 1, 'Variables', 2)", TypeError,
     "plumeGrid:variables"),
    ("Variables with NUL", lambda: pg.jacobian_operator(T, R, GRID, variables="td\0"),
     "plumeGridJacobianMultiply(T, R, G{:}, ones(2, 1), 1, 'Variables', ['td' char(0)])",
     ValueError, "plumeGrid:variables"),
    ("Y rows, J' J Y", lambda: OP.normal(np.ones(3)),
     "plumeGridJacobianMultiply(T, R, G{:}, ones(3, 1), 0)", ValueError, "plumeGrid:productRows"),
    ("Y rows, both", lambda: OP_BOTH.normal(np.ones(2)),
     "plumeGridJacobianMultiply(T, R, G{:}, ones(2, 1), 0, 'Variables', 'both')", ValueError,
     "plumeGrid:productRows"),
    ("Y complex", lambda: OP.normal(np.ones(2) + 0j),
     "plumeGridJacobianMultiply(T, R, G{:}, complex(ones(2, 1)), 0)", TypeError,
     "plumeGrid:productArgument"),
]

def refusal(call):
    with pytest.raises(Exception) as info:
        call()
    return info.value


@pytest.mark.parametrize("what, call, octave, cls, identifier", TABLE, ids=[r[0] for r in TABLE])
def test_refused_as_the_rules_say(what, call, octave, cls, identifier):
    e = refusal(call)
    assert isinstance(e, cls), f"{what}: {type(e).__name__}: {e}"
    assert e.identifier == identifier


@needs_octave
def test_texts_are_the_octave_modules():
    lines = ["T = [0.1 0.5]; R = [0.2 0.7]; G = {0, 1, 4, 0, 1, 3};"]
    for _, _, octave, _, _ in TABLE:
        lines.append(f"try\n  {octave};\n  printf('no error\\n');\ncatch e\n"
                     f"  printf('%s\\t%s\\n', e.identifier, e.message);\nend")
    answers = run_octave("\n".join(lines) + "\n").splitlines()
    assert len(answers) == len(TABLE)
    for (what, call, _, _, _), answer in zip(TABLE, answers):
        identifier, message = answer.split("\t", 1)
        module, text = message.split(": ", 1)
        assert module.startswith("plumeGrid"), answer
        e = refusal(call)
        assert (e.identifier, str(e)) == (identifier, text), what


@pytest.mark.parametrize("call, cls", [
    (lambda: pg.density(T, R, GRID, threads=0), ValueError),
    (lambda: pg.density(T, R, GRID, threads=-3), ValueError),
    (lambda: pg.density(T, R, GRID, threads=2**40), ValueError),
    (lambda: pg.density(T, R, GRID, threads=2.0), TypeError),
    (lambda: pg.density(T, R, GRID, threads=True), TypeError),
    (lambda: pg.jacobian_operator(T, R, GRID, threads="4"), TypeError),
], ids=["zero", "negative", "huge", "float", "bool", "text"])
def test_threads_must_be_a_positive_integer(call, cls):
    e = refusal(call)
    assert type(e) is cls and str(e) == "threads must be a positive integer."


def test_threads_change_no_bit():
    # Enough samples for several workers (one per 16384) on a grid beyond
    # 2^17 cells, where the scatters go by tiles too; borders, NaN and
    # off-grid samples among them.
    rng = np.random.default_rng(5)
    n = 120_000
    t = rng.uniform(-0.05, 1.05, n)
    r = rng.uniform(-0.05, 1.05, n)
    t[::997] = np.nan
    grid = pg.Grid(td=(0.0, 1.0, 512), rd=(0.0, 1.0, 384))
    w = rng.standard_normal(n)
    g = rng.standard_normal((grid.cells, 2))
    y = rng.standard_normal((2 * n, 2))

    def outputs(threads):
        op = pg.jacobian_operator(t, r, grid, weights=w, variables="both", threads=threads)
        J = pg.jacobian(t, r, grid, weights=w, threads=threads)
        return [pg.density(t, r, grid, threads=threads),
                pg.density(t, r, grid, weights=w, threads=threads),
                *pg.gradient(t, r, grid, g, weights=w, variables="both", threads=threads),
                pg.interp(t, r, grid, g, threads=threads),
                J.data, J.indices, J.indptr,
                op.matmat(y), op.rmatmat(g), op.normal(y)]

    one = outputs(1)
    for threads in (None, 2, 3, 8, np.int64(16)):
        for a, b in zip(outputs(threads), one):
            assert a.dtype == b.dtype and a.shape == b.shape
            assert a.tobytes() == b.tobytes(), threads


@pytest.mark.parametrize("make, cls", [
    (lambda: pg.Grid(td=(0, 1, 4.0), rd=(0, 1, 3)), TypeError),
    (lambda: pg.Grid(td=(0, 1, True), rd=(0, 1, 3)), TypeError),
    (lambda: pg.Grid(td=(0, 1j, 4), rd=(0, 1, 3)), TypeError),
    (lambda: pg.Grid(td=(0, 1), rd=(0, 1, 3)), TypeError),
    (lambda: pg.density(T, R, (0, 1, 4, 0, 1, 3)), TypeError),
], ids=["float count", "bool count", "complex bound", "two numbers", "not a Grid"])
def test_grid_rules(make, cls):
    assert type(refusal(make)) is cls


def test_grid_is_immutable_and_describes_its_nodes():
    g = pg.Grid(td=(-1.5, 2.25, 5), rd=(0, 10, np.int32(4)))
    with pytest.raises(AttributeError):
        g.shape = (1, 1)
    with pytest.raises(AttributeError):
        g._td = (0, 1, 1)
    assert g.shape == (5, 4) and g.cells == 20
    assert g.step == (0.75, 2.5)
    td, rd = g.nodes()
    np.testing.assert_array_equal(td, -1.5 + (np.arange(5) - 0.5) * 0.75)
    np.testing.assert_array_equal(rd, (np.arange(4) - 0.5) * 2.5)
    assert g == pg.Grid(td=(-1.5, 2.25, 5), rd=(0.0, 10.0, 4)) and hash(g) == hash(eval(repr(g), {"Grid": pg.Grid}))


@needs_octave
def test_nodes_are_plumeGridNodes():
    out = run_octave("[a, b] = plumeGridNodes(-1.5, 2.25, 5, 0.1, -0.7, 3);\n"
                     "printf('%s\\n', cellstr(num2hex([a; b])){:});\n")
    a, b = pg.Grid(td=(-1.5, 2.25, 5), rd=(0.1, -0.7, 3)).nodes()
    expected = np.array([int(w, 16) for w in out.split()], dtype=np.uint64)
    np.testing.assert_array_equal(np.concatenate([a, b]).view(np.uint64), expected)
