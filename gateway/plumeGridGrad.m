%PLUMEGRIDGRAD  Gradient of a weighted plumeGrid density with respect to the samples.
%
%   gTD = plumeGridGrad(TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount, G)
%   [gTD, gRD] = plumeGridGrad(TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount, G)
%   [gTD, gRD] = plumeGridGrad(..., G, 'Weights', W, 'Threads', T)
%
%   For the density d = plumeGrid(TD, RD, tdLo, ..., rdCount) and a weight
%   G of the same cells, gTD(i, k) is d sum(G(:, k) .* d) / d TD(i), and gRD,
%   computed only when asked for, the same with respect to RD(i). gTD is
%   J' * G for the Jacobian J that [~, J] = plumeGrid(...) returns with the
%   same eight arguments, bit for bit, but J is never formed: the call needs
%   memory for its outputs only (N x K doubles each), where J needs 264 bytes
%   per sample. The module keeps no state between calls. This file holds the
%   help only; calls go to the compiled module beside it (plumeGridGrad.oct
%   in Octave, plumeGridGrad.mex* in MATLAB).
%
%   Inputs
%     TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount
%                  as for plumeGrid, with the same rules and errors.
%     G            real, full (non-sparse), two-dimensional double matrix with
%                  tdCount*rdCount rows (cells in plumeGrid's order) and any
%                  number K >= 0 of columns; each column is one weight. A
%                  1 x 1 G is a 1 x 1 matrix, not a scalar.
%
%   Outputs
%     gTD      N x K double, N = numel(TD): gTD(:, k) = J' * G(:, k).
%     gRD      N x K double: the derivative with respect to RD, by the
%              mirror of J's own formula. For sample i, slot pair (s, m)
%              (TD slot s = 0..3 major, RD slot m = 0..3 minor, as J stores
%              them) in J's row tdNode(s) + tdCount*rdNode(m), the value is
%                (invNhRD * rdSlope(m)) * tdWeight(s),
%                invNhRD = 1 / (N * rdStep),  rdStep = (rdHi - rdLo) / rdCount,
%              with the spline's slope on the RD axis and weight on the TD
%              axis (the roles J gives them, swapped), and gRD(i, k) is +0.0
%              plus value * G(row, k) over the 16 pairs in that order.
%
%   The bits
%     gTD equals Octave's own J' * G bit for bit (checked with Octave 7.3:
%     for each sample and column, +0.0 plus value * G(row) over the 16 stored
%     entries in stored order; a multi-column product is the single-column one
%     column by column; (G' * J)' gives the same bits, transpose(J) * G does
%     not), except for a NaN, which compares by position only: gTD has its
%     NaNs where J' * G has them, but a NaN's sign and payload may differ
%     from the host's own product's, which depend on how its compiled code
%     orders each multiplication's operands.
%     Slots outside the grid are entries of J too: an explicit 0 (or -0) in
%     the row of node 0 of the axis they fall off. So a NaN or an infinity of
%     G in a cell on TD node 0 or RD node 0 reaches the gradient of every
%     sample with such a slot there (0 * Inf is NaN), exactly as in J' * G;
%     samples outside the grid, NaN or Inf are such samples. With tdHi ==
%     tdLo (or a NaN TD bound) every value of J is NaN, and so is gTD; with
%     rdHi == rdLo the same holds for gRD.
%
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
%   Errors (Octave shows them as "plumeGridGrad: <message>")
%     identifier                   message
%     plumeGrid:nargin             Need 9 input arguments.  (with a hint to
%                                  g{:} when a cell comes where a grid
%                                  argument belongs)
%     plumeGrid:nargout            plumeGridGrad returns at most 2 outputs.
%     plumeGrid:productArgument    G must be a real, full (non-sparse),
%                                  two-dimensional double matrix.
%     plumeGrid:productRows        G must have tdCount * rdCount = <cells>
%                                  rows, not <rows of G>.
%     plumeGrid:outputTooLarge     numel(TD) * columns(G) = <N> * <K> must
%                                  be at most ...; columns(G) = <K> must be
%                                  at most 2^31 - 1 (the host's largest
%                                  dimension), on a 32-bit index only.
%     and every error of plumeGrid's eight arguments, with its identifier
%     and message (see help plumeGrid), checked first. No output is created
%     when a call fails.
%
%   Example
%     TD = [1.2; 2.5; 2.6]; RD = [0.35; 0.4; 0.45];
%     target = plumeGrid([1.5; 2.2; 2.9], RD, 0, 4, 8, 0, 1, 5);
%     d = plumeGrid(TD, RD, 0, 4, 8, 0, 1, 5);
%     % loss = 0.5 * sum((d - target).^2): dLoss/dd = d - target
%     [gTD, gRD] = plumeGridGrad(TD, RD, 0, 4, 8, 0, 1, 5, d - target);
%     TD = TD - 5 * gTD;               % one step of gradient descent
%
%   See also plumeGrid, plumeGridDensity, plumeGridJacobianMultiply.
%
%   plumeGridGrad 1.3.0

%!test
%! TD = [1.2; 2.5; 2.6; -3; NaN]; RD = [0.35; 0.4; 0.45; 0.5; 0.2];
%! G = reshape(sin(1:40), 40, 1);
%! [~, J] = plumeGrid(TD, RD, 0, 4, 8, 0, 1, 5);
%! assert(isequal(typecast(plumeGridGrad(TD, RD, 0, 4, 8, 0, 1, 5, G), 'uint64'), ...
%!                typecast(J' * G, 'uint64')));
%!test
%! % gRD against a central difference of sum(G .* density)
%! TD = [1.2; 2.5]; RD = [0.35; 0.55]; G = cos(1:40)';
%! [~, gRD] = plumeGridGrad(TD, RD, 0, 4, 8, 0, 1, 5, G);
%! h = 1e-6;
%! L = @(rd) G' * plumeGrid(TD, rd, 0, 4, 8, 0, 1, 5);
%! fd = [L(RD + [h; 0]) - L(RD - [h; 0]); L(RD + [0; h]) - L(RD - [0; h])] / (2 * h);
%! assert(gRD, fd, 1e-6 * max(abs(fd)));
%!test
%! % Weighted: gTD and gRD are the derivatives of sum(G .* weighted density).
%! TD = [1.2; 2.5]; RD = [0.35; 0.55]; W = [0.3; -2]; G = cos(1:40)'; h = 1e-6;
%! [gTD, gRD] = plumeGridGrad(TD, RD, 0, 4, 8, 0, 1, 5, G, 'Weights', W);
%! L = @(td, rd) G' * plumeGridDensity(td, rd, 0, 4, 8, 0, 1, 5, 'Weights', W);
%! e = [h; 0];
%! assert(gTD(1), (L(TD + e, RD) - L(TD - e, RD)) / (2 * h), 1e-6 * max(abs(gTD)));
%! assert(gRD(1), (L(TD, RD + e) - L(TD, RD - e)) / (2 * h), 1e-6 * max(abs(gRD)));
%!error <Weights must have numel\(TD\) = 1 elements, not 2> plumeGridGrad(1, 1, 0, 1, 4, 0, 1, 4, ones(16, 1), 'Weights', [1 1])
%!error <Need 9 input arguments> plumeGridGrad(1, 1, 0, 1, 4, 0, 1, 4)
%!error <G must have tdCount \* rdCount = 16 rows, not 15> plumeGridGrad(1, 1, 0, 1, 4, 0, 1, 4, ones(15, 1))

%!demo
%! % Move three samples so that their density matches a target's.
%! RD = [0.35; 0.4; 0.45]; gridArgs = {0, 4, 8, 0, 1, 5};
%! target = plumeGrid([1.5; 2.2; 2.9], RD, gridArgs{:});
%! TD = [1.3; 2.4; 2.7];
%! for step = 1:300      % gradient descent on 0.5 * sum((d - target).^2)
%!   d = plumeGrid(TD, RD, gridArgs{:});
%!   TD = TD - 5 * plumeGridGrad(TD, RD, gridArgs{:}, d - target);
%! end
%! disp(TD')             % 1.5, 2.2, 2.9
