%PLUMEGRIDJACOBIAN  plumeGrid's Jacobian in canonical sparse storage.
%
%   J = plumeGridJacobian(TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount)
%   [J, density] = plumeGridJacobian(TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount)
%   [J, density] = plumeGridJacobian(..., 'Weights', W, 'Threads', T)
%
%   J is d density / d TD, the matrix of plumeGrid's second output, stored
%   the way the host's own sparse routines expect it: within each column the
%   rows ascend, no row repeats and no zero is stored. Bit for bit it is the
%   canonical copy of plumeGrid's J that
%     [d0, J0] = plumeGrid(TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount);
%     [i, j, v] = find(J0);  Jc = sparse(i, j, v, rows(J0), columns(J0));
%   gives: same values (NaNs included, with their bits), same row numbers,
%   same column starts. It is written directly, not by copying, and costs
%   about as much as plumeGrid's two-output call (the copy above costs about
%   four times that). density, computed only when asked for, is bit for bit
%   plumeGrid's first output. This file holds the help only; calls go to the
%   compiled module beside it (plumeGridJacobian.oct in Octave,
%   plumeGridJacobian.mex* in MATLAB).
%
%   Inputs, grid and errors are those of plumeGrid (help plumeGrid), with the
%   same identifiers and messages; Octave prefixes them with
%   "plumeGridJacobian: ". Since J is the first output, the Jacobian's size
%   limit (plumeGrid:jacobianTooLarge, a 32-bit sparse index only) applies to
%   every call, and a third output is refused:
%     plumeGrid:nargout   plumeGridJacobian returns at most 2 outputs.
%
%   Outputs
%     J        sparse (tdCount*rdCount) x N double matrix, N = numel(TD),
%              J(c, k) = d density(c) / d TD(k), row c for grid cell
%              c = a + 1 + b*tdCount (TD node a, RD node b, 0-based).
%     density  (tdCount*rdCount) x 1 double column, as plumeGrid's.
%
%   Layout of J, against plumeGrid's
%     Column k holds the nonzero derivatives of sample k only: at most 16
%     (4 TD nodes by 4 RD nodes), fewer at the borders, none for a sample
%     outside the grid or NaN. plumeGrid stores exactly 16 per column, in the
%     sampling order of the slots, with slots outside the grid kept as
%     explicit zeros on node 0 (so rows repeat); here those are summed into
%     their row, and entries that are then zero (+0 or -0) are left out: a
%     slope or weight that is exactly 0 (a sample exactly on a node) stores
%     nothing either. NaNs stay: when tdHi == tdLo, or the TD step is so small
%     that 1/(N*step) overflows, a slot outside the grid makes its row NaN,
%     just as the sum in the canonical copy does. J is returned in the arrays
%     it was written into: nzmax(J) is their room, 16*N, while less than a
%     fifth of it is unused (as Octave keeps the room of its own sparse
%     matrices; every operation sees J as it sees a matrix from spalloc), and
%     nnz(J) otherwise (1 when J stores nothing).
%
%   Host operations (GNU Octave 7.3)
%     Right on both layouts: J' * g, g' * J, J * v, J' * J, sum(J) (they add
%       up a column in its stored order, so the two layouts can differ in the
%       last bits)
%     Right on plumeGridJacobian's J only (plumeGrid's J can crash the host,
%     corrupt its memory, hang it or give wrong results with them):
%       sort(J), sort(J, 2), cumsum(J), !J, or(J, !J), J \ b, full(J),
%       indexing J(r, c), J(:, k), J.', J .* A, J - A, J + A, isequal,
%       max, min, abs, nnz, nonzeros, norm(J, 1), flipud, unique,
%       save and load (plumeGrid's J saves but does not load back)
%     With plumeGrid's J, use the canonical copy above first, or this module.
%
%   Example
%     TD = [1.2; 2.5; 2.6; 0.0]; RD = [0.35; 0.4; 0.45; 0.5];
%     [J, d] = plumeGridJacobian(TD, RD, 0, 4, 8, 0, 1, 5);
%     full(sum(J != 0))                % 16 16 16 9: the last one is on two borders
%     r = randn(size(d));
%     step = -(J' * J + eye(4)) \ (J' * r);   % a damped Gauss-Newton step
%     full(J(:, 4))                    % the border sample's column
%
%   Weights (name-value option, any case): ..., 'Weights', W as for
%     plumeGridDensity (its help gives W's rules and the plumeGrid:weights
%     and plumeGrid:options errors): J is then the canonical copy of
%     plumeGridDensity(..., 'Weights', W)'s J, density its density.
%
%   Threads (name-value option, any case): ..., 'Threads', T as for
%     plumeGridDensity (its help gives T's rules, the default and the
%     plumeGrid:threads error): the threads the call may use; every output
%     is the same, bit for bit, for every T.
%
%   See also plumeGrid, plumeGridDensity.
%
%   plumeGridJacobian 1.3.0

%!shared TD, RD, grid
%! TD = [1.2; 2.5; 2.6; 0.0; NaN; 3.99; 1.25];
%! RD = [0.35; 0.4; 0.45; 0.5; 0.2; 0.99; 0];
%! grid = {0, 4, 8, 0, 1, 5};

%!test
%! [d0, J0] = plumeGrid (TD, RD, grid{:});
%! [i, j, v] = find (J0);
%! Jc = sparse (i, j, v, rows (J0), columns (J0));
%! [J, d] = plumeGridJacobian (TD, RD, grid{:});
%! [ic, jc, vc] = find (Jc);
%! [iJ, jJ, vJ] = find (J);
%! assert (isequal ([iJ, jJ], [ic, jc]));
%! assert (isequal (typecast (vJ, "uint64"), typecast (vc, "uint64")));
%! assert (isequal (typecast (d, "uint64"), typecast (d0, "uint64")));

%!test
%! J = plumeGridJacobian (TD, RD, grid{:});
%! assert (nnz (J(:, 5)), 0);          # the NaN sample
%! assert (all (nonzeros (J) != 0));
%! assert (full (J(:, 1)), full (J)(:, 1));
%! assert (full (sort (J)), sort (full (J)));

%!test
%! [J, d] = plumeGridJacobian (TD, RD, 3, 3, 8, 0, 1, 5);  # tdHi == tdLo
%! assert (all (isnan (nonzeros (J))));
%! assert (all (d == 0));

%!test
%! % Weighted: the canonical copy of plumeGridDensity's weighted J.
%! TD = [1.2; 2.5; -3]; RD = [0.35; 0.55; 0.4]; W = [0.3; -2; 5];
%! [d0, J0] = plumeGridDensity(TD, RD, 0, 4, 8, 0, 1, 5, 'Weights', W);
%! [J, d] = plumeGridJacobian(TD, RD, 0, 4, 8, 0, 1, 5, 'Weights', W);
%! [i, j, v] = find(J0);
%! assert(isequal(J, sparse(i, j, v, 40, 3)) && isequal(d, d0));
%!error <Options must come in name-value pairs> plumeGridJacobian (1, 2, 0, 1, 4, 0, 1, 4, 'Weights')
%!error <Need 8 input arguments> plumeGridJacobian (1, 2, 3)
%!error <returns at most 2 outputs> [a, b, c] = plumeGridJacobian (TD, RD, grid{:})
%!error <same number of elements> plumeGridJacobian (1:3, 1:4, 0, 1, 4, 0, 1, 4)

%!demo
%! TD = 0.5 + 0.15 * randn (200, 1);  RD = 0.5 + 0.15 * randn (200, 1);
%! [J, d] = plumeGridJacobian (TD, RD, 0, 1, 20, 0, 1, 20);
%! spy (J);  title ("d density / d TD: one column per sample, rows ascending");
%! r = d - 1 / 400;                     # residual against a flat density
%! dTD = -(J' * J + 1e-3 * speye (200)) \ (J' * r);   # a damped Gauss-Newton step
%! printf ("norm of the step: %g\n", norm (dTD));
