%PLUMEGRIDJACOBIANMULTIPLY  Products with plumeGrid's Jacobian, without forming it.
%
%   W = plumeGridJacobianMultiply(TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount, Y, flag)
%   W = plumeGridJacobianMultiply(..., Y, flag, 'Variables', V, 'Weights', W, 'Threads', T)
%
%   With J the Jacobian that [~, J] = plumeGrid(TD, RD, tdLo, ..., rdCount)
%   returns (d density / d TD, tdCount*rdCount x N):
%     flag > 0    W = J * Y           Y is N x K,     W is tdCount*rdCount x K
%     flag < 0    W = J' * Y          Y is tdCount*rdCount x K, W is N x K
%     flag == 0   W = J' * (J * Y)    Y is N x K,     W is N x K
%   bit for bit as Octave computes them from J, but J is never formed: the
%   call needs memory for W (and, for flag == 0, for the tdCount*rdCount x K
%   J * Y in between) only, where J needs 264 bytes per sample; J * Y on
%   grids whose rows are a multiple of 32 nodes may also take working memory
%   as plumeGrid's density does (see its help). This is the
%   Jacobian-multiply convention of least-squares solvers (see the README).
%   The module keeps no state between calls. This file holds the help only;
%   calls go to the compiled module beside it (plumeGridJacobianMultiply.oct
%   in Octave, plumeGridJacobianMultiply.mex* in MATLAB).
%
%   Inputs
%     TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount
%                  as for plumeGrid, with the same rules and errors.
%     Y            real, full (non-sparse), two-dimensional double matrix with
%                  the number of rows the flag asks for and any number K >= 0
%                  of columns. A 1 x 1 Y is a 1 x 1 matrix, not a scalar.
%     flag         real, finite numeric scalar; only its sign matters.
%
%   The bits
%     Checked with Octave 7.3 on the matrix plumeGrid returns:
%       J' * Y   for each sample and column, +0.0 plus value * Y(row) over the
%                16 stored entries in stored order;
%       J * Y    a zeroed result, then for each sample in order and each of
%                its 16 entries in stored order, value * Y(sample) added into
%                the entry's row;
%     and a multi-column product is the single-column one column by column.
%     W has those bits, except for a NaN, which compares by position only:
%     W has its NaNs where the host's product has them, but a NaN's sign and
%     payload may differ from the host's own product's. Slots outside the grid are entries of J
%     too, an explicit 0 (or -0) in the row of node 0 of the axis they fall
%     off, so they take part as in the host's product: for flag < 0 a NaN or
%     infinity of Y in a cell on TD node 0 or RD node 0 gives NaN for every
%     sample with such a slot there; for flag > 0 an infinite or NaN Y(i)
%     gives NaN in the node-0 cells of sample i's slots outside the grid.
%     With tdHi == tdLo (or a NaN TD bound) every value of J is NaN, and so is
%     every product it enters.
%
%   Variables (name-value option, any case): ..., 'Variables', V
%     'TD' (default)  J = J_TD, d density / d TD, as above.
%     'RD'            J = J_RD, d density / d RD: same rows and layout, for
%                     sample i, TD slot j and RD slot m the value
%                       (slopeRD(i) * rdSlope(m)) * tdWeight(j),
%                       slopeRD(i) = 1 / (N * rdStep) (W(i) / rdStep weighted);
%                     J_RD' * G is plumeGridGrad's gRD bit for bit.
%     'both'          J = [J_TD, J_RD] (tdCount*rdCount x 2N), the variables
%                     [TD; RD] as least-squares solvers take them: Y has 2N
%                     rows for flag >= 0 (J * [Y1; Y2] adds all of J_TD * Y1,
%                     then all of J_RD * Y2, into one result), and flag <= 0
%                     gives 2N x K rows, [J_TD' * X; J_RD' * X].
%                   Error: plumeGrid:variables "Variables must be 'TD', 'RD'
%                   or 'both', not <the value given>."; "Y must have
%                   2 * numel(TD) = <2 N> rows when flag >= 0
%                   and Variables is 'both'." (plumeGrid:productRows).
%   Weights (name-value option, any case): ..., 'Weights', W as for
%     plumeGridDensity (its help gives W's rules and the plumeGrid:weights
%     and plumeGrid:options errors): sample i carries the mass W(i), the
%     slope factor of its entries W(i) / tdStep (W(i) / rdStep for RD).
%
%   Threads (name-value option, any case): ..., 'Threads', T as for
%     plumeGridDensity (its help gives T's rules, the default and the
%     plumeGrid:threads error): the threads the call may use; every output
%     is the same, bit for bit, for every T.
%
%   Errors (Octave shows them as "plumeGridJacobianMultiply: <message>")
%     identifier                   message
%     plumeGrid:nargin             Need 10 input arguments.  (with a hint to
%                                  g{:} when a cell comes where a grid
%                                  argument belongs)
%     plumeGrid:nargout            plumeGridJacobianMultiply returns at most
%                                  1 output.
%     plumeGrid:productArgument    Y must be a real, full (non-sparse),
%                                  two-dimensional double matrix.
%     plumeGrid:productArgument    flag must be a real, finite numeric
%                                  scalar.
%     plumeGrid:productRows        Y must have numel(TD) = <N> rows when
%                                  flag >= 0, not <rows of Y>.
%     plumeGrid:productRows        Y must have tdCount * rdCount = <cells>
%                                  rows when flag < 0, not <rows of Y>.
%     plumeGrid:outputTooLarge     <sizes> = <values> must be at most ...
%                                  (an output or J * Y would not fit the
%                                  host; also a dimension past 2^31 - 1 on
%                                  a 32-bit index).
%     and every error of plumeGrid's eight arguments, with its identifier
%     and message (see help plumeGrid), checked first. No output is created
%     when a call fails.
%
%   Example
%     TD = [1.2; 2.5; 2.6]; RD = [0.35; 0.4; 0.45]; grid = {0, 4, 8, 0, 1, 5};
%     v = [1; -2; 0.5];
%     Jv  = plumeGridJacobianMultiply(TD, RD, grid{:}, v, 1);    % 40 x 1
%     JtJv = plumeGridJacobianMultiply(TD, RD, grid{:}, v, 0);   % 3 x 1
%     g = plumeGridJacobianMultiply(TD, RD, grid{:}, Jv, -1);    % = JtJv
%   For parameters p that move every sample (TD = dTDdp * p, dTDdp N x P), the
%   parameter Jacobian J * dTDdp (cells x P) for a least-squares solver is
%     Jp = plumeGridJacobianMultiply(TD, RD, grid{:}, dTDdp, 1);
%   (examples/fit_lsqnonlin.m and fit_gauss_newton.m in the source tree).
%
%   See also plumeGrid, plumeGridGrad, plumeGridDensity.
%
%   plumeGridJacobianMultiply 1.3.0

%!test
%! TD = [1.2; 2.5; 2.6; -3; NaN]; RD = [0.35; 0.4; 0.45; 0.5; 0.2];
%! grid = {0, 4, 8, 0, 1, 5};
%! [~, J] = plumeGrid(TD, RD, grid{:});
%! Y = [(1:5)', cos(1:5)'];
%! bits = @(x) typecast(x(:), 'uint64');
%! assert(isequal(bits(plumeGridJacobianMultiply(TD, RD, grid{:}, Y, 1)), bits(J * Y)));
%! assert(isequal(bits(plumeGridJacobianMultiply(TD, RD, grid{:}, Y, 0)), bits(J' * (J * Y))));
%! G = sin(1:40)';
%! assert(isequal(bits(plumeGridJacobianMultiply(TD, RD, grid{:}, G, -1)), ...
%!                bits(plumeGridGrad(TD, RD, grid{:}, G))));
%!test
%! % 'RD' and 'both' against plumeGridGrad's two gradients, bit for bit.
%! TD = [1.2; 2.5; 2.6; -3; NaN]; RD = [0.35; 0.4; 0.45; 0.5; 0.2]; W = (1:5)' / 7;
%! G = reshape(sin(1:40), 40, 1);
%! [gTD, gRD] = plumeGridGrad(TD, RD, 0, 4, 8, 0, 1, 5, G, 'Weights', W);
%! gr = plumeGridJacobianMultiply(TD, RD, 0, 4, 8, 0, 1, 5, G, -1, 'Variables', 'RD', 'Weights', W);
%! gb = plumeGridJacobianMultiply(TD, RD, 0, 4, 8, 0, 1, 5, G, -1, 'Weights', W, 'variables', 'both');
%! assert(isequaln(typecast(gr, 'uint64'), typecast(gRD, 'uint64')));
%! assert(isequaln(typecast(gb, 'uint64'), typecast([gTD; gRD], 'uint64')));
%!error <Variables must be 'TD', 'RD' or 'both', not 'x'> plumeGridJacobianMultiply(1, 1, 0, 1, 4, 0, 1, 4, 1, 1, 'Variables', 'x')
%!error <not 'RD\\0x'> plumeGridJacobianMultiply(1, 1, 0, 1, 4, 0, 1, 4, 1, 1, 'Variables', ['RD' char(0) 'x'])
%!error <Need 10 input arguments> plumeGridJacobianMultiply(1, 1, 0, 1, 4, 0, 1, 4, 1)
%!error <flag must be a real, finite numeric scalar> plumeGridJacobianMultiply(1, 1, 0, 1, 4, 0, 1, 4, 1, NaN)
%!error <Y must have numel\(TD\) = 1 rows when flag .= 0, not 16.> plumeGridJacobianMultiply(1, 1, 0, 1, 4, 0, 1, 4, ones(16, 1), 1)

%!demo
%! % A Gauss-Newton step solved by conjugate gradients on J' * J, J never formed.
%! RD = [0.35; 0.4; 0.45]; gridArgs = {0, 4, 8, 0, 1, 5};
%! target = plumeGrid([1.5; 2.2; 2.9], RD, gridArgs{:});
%! TD = [1.4; 2.3; 2.8];
%! r = plumeGrid(TD, RD, gridArgs{:}) - target;
%! JtJ = @(v) plumeGridJacobianMultiply(TD, RD, gridArgs{:}, v, 0);
%! b = -plumeGridJacobianMultiply(TD, RD, gridArgs{:}, r, -1);
%! step = pcg(JtJ, b, 1e-12, 20);
%! disp((TD + step)')     % close to 1.5, 2.2, 2.9
