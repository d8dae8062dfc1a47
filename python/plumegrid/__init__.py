"""Cubic B-spline densities of sample pairs on a regular grid, with exact
derivatives with respect to the samples, from NumPy and SciPy.

The same kernel as the GNU Octave modules (plumeGrid, plumeGridDensity,
plumeGridJacobian, plumeGridGrad, plumeGridInterp, plumeGridJacobianMultiply)
and the same bits: every function here runs one of their kernel calls, with
their argument rules and error texts.

Conventions:

- ``td`` and ``rd`` are array-likes of sample coordinates, flattened in C
  order; float64 arrays that are C-contiguous are read in place, anything
  else real (integers, booleans, float32, strided or byte-swapped arrays) is
  converted to float64 once. Complex, object, string and sparse inputs are
  refused with TypeError.
- A grid field (``g`` of ``gradient``, ``f`` of ``interp``) is grid-shaped,
  ``(td_count, rd_count)``, or a vector of ``td_count * rd_count`` values in
  cell order (cell (a, b) at a + b * td_count, Fortran order of the grid
  shape); several fields are ``(cells, K)`` or ``(td_count, rd_count, K)``.
  Fortran-ordered float64 fields are read in place. One field gives a vector
  of N values, K fields an ``(N, K)`` array.
- Errors: TypeError for an input of the wrong kind, ValueError for a value
  that breaks a rule; both carry ``identifier``, the Octave module's error
  identifier, and the module's text.
- ``threads``: None (the default: every processor the process may run on,
  fewer where a call is too small to share) or a positive integer, as the
  Octave modules' ``'Threads'``; a thread count changes the time only, never
  a bit.
"""

import numbers
import operator

import numpy as np

from . import _core

__all__ = [
    "Grid",
    "density",
    "density_fixed_jacobian",
    "jacobian",
    "gradient",
    "interp",
    "jacobian_operator",
    "ArgumentTypeError",
    "ArgumentValueError",
]

__version__ = _core.__version__


class ArgumentTypeError(TypeError):
    """An argument of the wrong kind; ``identifier`` is the module's."""

    def __init__(self, identifier, message):
        super().__init__(message)
        self.identifier = identifier


class ArgumentValueError(ValueError):
    """An argument whose value breaks a rule; ``identifier`` is the module's."""

    def __init__(self, identifier, message):
        super().__init__(message)
        self.identifier = identifier


def _refusal(identifier, message, type_error):
    cls = ArgumentTypeError if type_error else ArgumentValueError
    return cls(identifier, message)


_core.set_refusal_type(_refusal)

_INT32_MAX = 2**31 - 1


def _count(value, name):
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be an integer.")
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer.") from None


def _bound(value, name):
    if isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_)):
        return float(value)
    raise TypeError(f"{name} must be a real number.")


class Grid:
    """A regular grid: ``Grid(td=(lo, hi, count), rd=(lo, hi, count))``.

    Node j of an axis sits at lo + (j - 1/2) * step, step = (hi - lo) / count
    (as plumeGridNodes gives them). Immutable; counts are integers, checked by
    the modules' rules (non-negative, below 2^31, at most 2^31 - 1 cells).
    """

    __slots__ = ("_td", "_rd")

    def __init__(self, td, rd):
        axes = []
        for axis, prefix in ((td, "td"), (rd, "rd")):
            try:
                lo, hi, count = axis
            except (TypeError, ValueError):
                raise TypeError(f"{prefix} must be (lo, hi, count).") from None
            axes.append(
                (_bound(lo, prefix + "Lo"), _bound(hi, prefix + "Hi"), _count(count, prefix + "Count"))
            )
        (tlo, thi, tc), (rlo, rhi, rc) = axes
        # The counts' rules as doubles: an int beyond a double's range is
        # refused as too large rather than overflowing.
        big = float(2**31)
        _core.check_grid((tlo, thi, min(float(tc), big) if tc >= 0 else -1.0,
                          rlo, rhi, min(float(rc), big) if rc >= 0 else -1.0))
        object.__setattr__(self, "_td", axes[0])
        object.__setattr__(self, "_rd", axes[1])

    def __setattr__(self, name, value):
        raise AttributeError("Grid is immutable")

    def __delattr__(self, name):
        raise AttributeError("Grid is immutable")

    @property
    def td(self):
        """(lo, hi, count) of the TD axis."""
        return self._td

    @property
    def rd(self):
        """(lo, hi, count) of the RD axis."""
        return self._rd

    @property
    def shape(self):
        """(td_count, rd_count): the shape of a density."""
        return (self._td[2], self._rd[2])

    @property
    def cells(self):
        return self._td[2] * self._rd[2]

    @property
    def step(self):
        """(td_step, rd_step), each (hi - lo) / count."""
        return tuple(_step(a) for a in (self._td, self._rd))

    def nodes(self):
        """(td_nodes, rd_nodes): the node positions of each axis."""
        return tuple(
            a[0] + (np.arange(a[2], dtype=np.float64) - 0.5) * _step(a) for a in (self._td, self._rd)
        )

    def _values(self):
        return self._td + self._rd

    def __eq__(self, other):
        return isinstance(other, Grid) and self._values() == other._values()

    def __hash__(self):
        return hash(self._values())

    def __repr__(self):
        return f"Grid(td={self._td!r}, rd={self._rd!r})"


def _step(axis):
    lo, hi, count = axis
    with np.errstate(divide="ignore", invalid="ignore"):
        return float(np.float64(hi - lo) / np.float64(count))


def _grid(grid):
    if not isinstance(grid, Grid):
        raise TypeError("grid must be a plumegrid.Grid.")
    return grid._values()


def _is_sparse(x):
    try:
        import scipy.sparse
    except ImportError:  # pragma: no cover
        return False
    return scipy.sparse.issparse(x)


# What the rules are shown of an input they must refuse: the array itself
# when NumPy makes one of another kind (complex, object, text), None (no
# array) for what it cannot; a sparse matrix as an object array of its shape
# that holds no memory (its elements count, its values are never read).
def _refusable(x):
    if _is_sparse(x):
        return np.broadcast_to(np.empty((), dtype=object), x.shape)
    try:
        return np.asarray(x)
    except Exception:
        return None


def _samples(x):
    """A real array-like as a C-ordered float64 vector (in place when it is
    one); anything else as the rules are to see it."""
    a = _refusable(x)
    if a is None or a.dtype.kind not in "biuf":
        return a
    return np.require(a, dtype=np.float64, requirements=["C", "A"]).reshape(-1)


def _fields(x, grid):
    """(operand, sparse, one): the fields as a Fortran-ordered (cells, K)
    float64 matrix, whether x is scipy.sparse, whether it is one field."""
    if _is_sparse(x):
        return _refusable(x), True, False
    a = _refusable(x)
    if a is None or a.dtype.kind not in "biuf":
        return a, False, False
    shape = grid.shape
    cells = grid.cells
    one = False
    if a.ndim == 1:
        a, one = a.reshape(-1, 1), True
    elif a.ndim == 2 and a.shape == shape:
        a, one = a.reshape(cells, 1, order="F"), True
    elif a.ndim == 3 and a.shape[:2] == shape:
        a = a.reshape(cells, a.shape[2], order="F")
    elif a.ndim == 3:
        a = a.reshape(a.shape[0] * a.shape[1], a.shape[2], order="F")
    elif a.ndim == 0:
        a = a.reshape(1, 1)
    return np.require(a, dtype=np.float64, requirements=["F", "A"]), False, one


def _weights(w):
    return None if w is None else _samples(w)


def _threads(threads):
    if threads is None:
        return 0
    if isinstance(threads, (bool, np.bool_)) or not isinstance(threads, numbers.Integral):
        raise TypeError("threads must be a positive integer.")
    if not 1 <= threads <= _INT32_MAX:
        raise ValueError("threads must be a positive integer.")
    return int(threads)


def _variables(variables):
    if isinstance(variables, str):
        return variables
    # Not text: described as the array it is, so the rules' refusal names it
    # as the modules name a value that is no text (a TypeError here).
    given = np.asarray(variables, dtype=np.float64) if isinstance(variables, (int, float)) \
        else np.asarray(variables)
    try:
        _core.multiply(np.zeros(0), np.zeros(0), (0.0, 1.0, 1.0, 0.0, 1.0, 1.0),
                       np.zeros((0, 0), order="F"), False, 1.0, None, given, 0)
    except ValueError as e:
        raise ArgumentTypeError(e.identifier, str(e)) from None
    raise AssertionError("the rules accepted an unknown Variables value")  # pragma: no cover


def density(td, rd, grid, *, weights=None, threads=None):
    """The density on the grid, shape ``grid.shape``, Fortran-ordered: its
    memory (``d.ravel(order='F')``) is plumeGridDensity's column bit for bit,
    ``d[a, b]`` the node (a, b). Each sample carries mass 1 / N, or
    ``weights[i]`` (finite, one per sample)."""
    return _core.density(_samples(td), _samples(rd), _grid(grid), _weights(weights),
                         _threads(threads))


def density_fixed_jacobian(td, rd, grid, *, weights=None, threads=None):
    """plumeGridDensity's two outputs in the fixed 16-entry layout, as raw
    arrays ``(density, values, rows)``: ``values[i, s]`` and ``rows[i, s]``
    (int64, 0-based cell numbers) are entry s of sample i's column of
    dDensity/dTD in slot order (TD slot major, RD slot minor). Rows repeat
    within a column and explicit zeros are stored (masked slots on cell 0):
    this is not a valid scipy.sparse matrix; ``jacobian`` gives that one."""
    return _core.density_fixed(_samples(td), _samples(rd), _grid(grid), _weights(weights),
                               _threads(threads))


def jacobian(td, rd, grid, *, weights=None, threads=None, return_density=False):
    """dDensity/dTD as a ``scipy.sparse.csc_array`` of shape (cells, N): the
    entries of plumeGridJacobian (rows ascending in each column, no repeats,
    no stored zeros), bit for bit. With ``return_density``, ``(J, density)``."""
    import scipy.sparse

    values, rows, starts, stored, d = _core.jacobian(
        _samples(td), _samples(rd), _grid(grid), _weights(weights), bool(return_density),
        _threads(threads))
    n = starts.shape[0] - 1
    # Shrunk to the stored entries in place (realloc), as the module keeps
    # its first entries: scipy would copy a view of the larger buffer.
    values.resize(stored, refcheck=False)
    rows.resize(stored, refcheck=False)
    J = scipy.sparse.csc_array((values, rows, starts), shape=(grid.cells, n), copy=False)
    J.has_canonical_format = True
    return (J, d) if return_density else J


def _fields_result(out, one):
    return out[:, 0] if one else out


def gradient(td, rd, grid, g, *, weights=None, variables="td", threads=None):
    """``J' @ g``: the gradient of ``sum(g * density)`` with respect to the
    samples, as plumeGridGrad gives it: ``variables`` 'td' (J_TD' g), 'rd'
    (J_RD' g) or 'both' (the tuple of the two)."""
    G, sparse, one = _fields(g, grid)
    gtd, grd = _core.gradient(_samples(td), _samples(rd), _grid(grid), G, sparse,
                              _weights(weights), _variables(variables), _threads(threads))
    gtd = None if gtd is None else _fields_result(gtd, one)
    grd = None if grd is None else _fields_result(grd, one)
    if gtd is not None and grd is not None:
        return gtd, grd
    return gtd if gtd is not None else grd


def interp(td, rd, grid, f, *, threads=None):
    """``S' @ f``: the field(s) f at the samples with the density's spline
    weights, plumeGridInterp's values; also the gradient of
    ``sum(f * density)`` with respect to the samples' masses."""
    F, sparse, one = _fields(f, grid)
    out = _core.interp(_samples(td), _samples(rd), _grid(grid), F, sparse, _threads(threads))
    return _fields_result(out, one)


def jacobian_operator(td, rd, grid, *, weights=None, variables="td", threads=None):
    """The Jacobian J_v (cells x N, or cells x 2N for 'both' with columns
    [TD; RD]) as a ``scipy.sparse.linalg.LinearOperator`` over the
    matrix-free products of plumeGridJacobianMultiply: ``matvec`` and
    ``matmat`` are J_v @ Y, ``rmatvec`` and ``rmatmat`` J_v.T @ G, each with
    the bits of the host's product of the stored matrix. ``normal(y)`` gives
    J_v.T @ (J_v @ y). The inputs are checked and converted once, here."""
    from scipy.sparse.linalg import LinearOperator

    t, r, w = _samples(td), _samples(rd), _weights(weights)
    g = _grid(grid)
    v = _variables(variables)
    k = _threads(threads)
    # Every rule but the operand's, once: a product with no columns.
    n_samples = np.asarray(t).size if t is not None else 0
    rows = 2 * n_samples if isinstance(v, str) and v.lower() == "both" else n_samples
    _core.multiply(t, r, g, np.zeros((rows, 0), order="F"), False, 1.0, w, v, k)
    cells = grid.cells

    def product(Y, flag):
        Y = np.asarray(Y)
        if Y.dtype.kind not in "biuf":
            return _core.multiply(t, r, g, Y, False, flag, w, v, k)
        one = Y.ndim == 1
        if Y.ndim < 2:
            Y = Y.reshape(-1, 1)
        Y = np.require(Y, dtype=np.float64, requirements=["F", "A"])
        out = _core.multiply(t, r, g, Y, False, flag, w, v, k)
        return out[:, 0] if one else out

    class JacobianOperator(LinearOperator):
        def __init__(self):
            super().__init__(dtype=np.dtype(np.float64), shape=(cells, rows))

        def _matvec(self, y):
            return product(y, 1.0)

        def _rmatvec(self, g):
            return product(g, -1.0)

        def _matmat(self, Y):
            return product(Y, 1.0)

        def _rmatmat(self, G):
            return product(G, -1.0)

        def normal(self, y):
            """J_v.T @ (J_v @ y), plumeGridJacobianMultiply's flag 0."""
            return product(y, 0.0)

    return JacobianOperator()
