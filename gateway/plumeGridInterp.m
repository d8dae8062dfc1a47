%PLUMEGRIDINTERP  A grid field at every sample, with plumeGrid's cubic B-spline kernel.
%
%   V = plumeGridInterp(TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount, F)
%   V = plumeGridInterp(..., F, 'Threads', T)
%
%   For a field F on the grid of plumeGrid (tdCount*rdCount rows, cells in
%   plumeGrid's order, any number K of columns), V(i, k) is the B-spline
%   interpolation of F(:, k) at sample (TD(i), RD(i)): the sum over the
%   sample's 4 x 4 grid nodes of tdWeight * rdWeight * F(cell), the weights
%   each sample spreads over those nodes in plumeGrid (without the mass
%   1/N). It is S' * F for the spreading matrix S (tdCount*rdCount x N, one
%   column of 16 entries per sample) bit for bit, but S is never formed: the
%   call needs memory for its output only (N x K doubles). The module keeps
%   no state between calls. This file holds the help only; calls go to the
%   compiled module beside it (plumeGridInterp.oct in Octave,
%   plumeGridInterp.mex* in MATLAB).
%
%   The gradient with respect to the sample weights
%     A density in which sample i carries mass w(i) instead of 1/N is
%     S * w, so the derivative of sum(G .* density) with respect to w(i) is
%     (S' * G)(i): plumeGridInterp(TD, RD, tdLo, ..., rdCount, G). For a loss
%     L(density), G is dL/d density (for 0.5 * sum((density - target).^2),
%     G = density - target). With every mass 1/N, the plain plumeGrid
%     density, sum(G .* density) is mean(plumeGridInterp(..., G)) up to
%     rounding.
%
%   Inputs
%     TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount
%                  as for plumeGrid, with the same rules and errors.
%     F            real, full (non-sparse), two-dimensional double matrix with
%                  tdCount*rdCount rows and any number K >= 0 of columns.
%
%   Outputs
%     V        N x K double, N = numel(TD): V(:, k) = S' * F(:, k).
%
%   The bits
%     For sample i, slot pair (s, m) (TD slot s = 0..3 major, RD slot
%     m = 0..3 minor, in the order plumeGrid's Jacobian stores them) has the
%     row tdNode(s) + tdCount*rdNode(m) and the value rdWeight(m) *
%     tdWeight(s), and V(i, k) is +0.0 plus value * F(row, k) over the 16
%     pairs in that order: Octave's own S' * F for that S, bit for bit (a
%     NaN compares by position only; its sign and payload may differ).
%     Slots outside the grid are entries of S too: an explicit 0 in the row
%     of node 0 of the axis they fall off, so a NaN or an infinity of F in a
%     cell on TD node 0 or RD node 0 reaches every sample with such a slot
%     there (0 * Inf is NaN), exactly as in S' * F; samples outside the grid,
%     NaN or Inf are such samples. Elsewhere a sample outside the grid gets 0.
%
%   Threads (name-value option, any case): ..., 'Threads', T as for
%     plumeGridDensity (its help gives T's rules, the default and the
%     plumeGrid:threads error): the threads the call may use; every output
%     is the same, bit for bit, for every T.
%
%   Errors (Octave shows them as "plumeGridInterp: <message>")
%     identifier                   message
%     plumeGrid:nargin             Need 9 input arguments.  (with a hint to
%                                  g{:} when a cell comes where a grid
%                                  argument belongs)
%     plumeGrid:options            Options must come in name-value pairs.
%                                  The option name must be 'Threads' (given
%                                  once), not <the name given>.
%     plumeGrid:nargout            plumeGridInterp returns at most 1 output.
%     plumeGrid:productArgument    F must be a real, full (non-sparse),
%                                  two-dimensional double matrix.
%     plumeGrid:productRows        F must have tdCount * rdCount = <cells>
%                                  rows, not <rows of F>.
%     plumeGrid:outputTooLarge     numel(TD) * columns(F) = <N> * <K> must
%                                  be at most ... (the output would not fit
%                                  the host); columns(F) = <K> must be at
%                                  most 2^31 - 1 (the host's largest
%                                  dimension), on a 32-bit index only.
%     and every error of plumeGrid's eight arguments, with its identifier
%     and message (see help plumeGrid), checked first. No output is created
%     when a call fails.
%
%   Example
%     grid = {0, 4, 40, 0, 2, 20};                 % steps 0.1 on both axes
%     [tdNodes, rdNodes] = plumeGridNodes(grid{:});
%     [t, r] = ndgrid(tdNodes, rdNodes);           % every cell's coordinates
%     F = t(:) + 2 * r(:);                         % linear: reproduced inside
%     V = plumeGridInterp([1.23; 2.5], [0.71; 1.3], grid{:}, F);
%     % V is [1.23 + 2 * 0.71; 2.5 + 2 * 1.3] up to rounding
%
%   See also plumeGrid, plumeGridGrad, plumeGridJacobianMultiply, plumeGridNodes.
%
%   plumeGridInterp 1.3.0

%!test
%! % A single interior sample's density is its column of S, exactly.
%! F = [sin(1:40)', cos(1:40)'];
%! d = plumeGrid(2.3, 0.55, 0, 4, 8, 0, 1, 5);
%! assert(plumeGridInterp(2.3, 0.55, 0, 4, 8, 0, 1, 5, F), d' * F, 4 * eps);
%!test
%! % Linear fields are reproduced between the border nodes.
%! [tdNodes, rdNodes] = plumeGridNodes(0, 4, 40, 0, 2, 20);
%! [t, r] = ndgrid(tdNodes, rdNodes);
%! TD = [1.23; 2.5; 0.31]; RD = [0.71; 1.3; 1.62];
%! V = plumeGridInterp(TD, RD, 0, 4, 40, 0, 2, 20, t(:) - 3 * r(:));
%! assert(V, TD - 3 * RD, 1e-13);
%!test
%! % The gradient of sum(G .* density) with respect to the masses: with
%! % every mass 1/N the sum is the mean of the interpolated G.
%! TD = [1.2; 2.5; 2.6; -3; NaN]; RD = [0.35; 0.4; 0.45; 0.5; 0.2];
%! G = cos(1:40)';
%! assert(mean(plumeGridInterp(TD, RD, 0, 4, 8, 0, 1, 5, G)), ...
%!        G' * plumeGrid(TD, RD, 0, 4, 8, 0, 1, 5), 1e-15);
%!test
%! % Samples outside the grid read node 0 through their masked slots.
%! F = ones(40, 1); F(1) = NaN;
%! V = plumeGridInterp([-3; 2.3], [0.1; 0.55], 0, 4, 8, 0, 1, 5, F);
%! assert(isnan(V(1)) && V(2) == plumeGridInterp(2.3, 0.55, 0, 4, 8, 0, 1, 5, ones(40, 1)));
%!error <Need 9 input arguments> plumeGridInterp(1, 1, 0, 1, 4, 0, 1, 4)
%!error <F must have tdCount \* rdCount = 16 rows, not 15> plumeGridInterp(1, 1, 0, 1, 4, 0, 1, 4, ones(15, 1))
%!error <The option name must be 'Threads' \(given once\), not 'Weights'> plumeGridInterp(1, 1, 0, 1, 4, 0, 1, 4, ones(16, 1), 'Weights', 1)
%!error <Threads must be a real double or integer scalar with a positive integer value> plumeGridInterp(1, 1, 0, 1, 4, 0, 1, 4, ones(16, 1), 'Threads', 0)

%!demo
%! % Fit the masses of five samples so that their density matches a target,
%! % with fminunc and the exact gradient plumeGridInterp gives.
%! gridArgs = {0, 4, 16, 0, 2, 8};
%! TD = [0.9; 1.6; 2.2; 2.9; 3.1]; RD = [0.6; 1.1; 0.8; 1.3; 0.7];
%! S = zeros(16 * 8, numel(TD));   % columns of S: one sample with mass 1
%! for i = 1:numel(TD)
%!   S(:, i) = plumeGrid(TD(i), RD(i), gridArgs{:});
%! end
%! target = S * [0.1; 0.3; 0.2; 0.25; 0.15];
%! function [L, g] = loss(w, S, target, TD, RD, gridArgs)
%!   G = S * w - target;             % dL/d density
%!   L = 0.5 * sum(G .^ 2);
%!   g = plumeGridInterp(TD, RD, gridArgs{:}, G);   % dL/dw = S' * G
%! end
%! w = fminunc(@(w) loss(w, S, target, TD, RD, gridArgs), ones(5, 1) / 5, ...
%!             optimset('GradObj', 'on', 'TolFun', 1e-20, 'TolX', 1e-14));
%! disp(w')                          % 0.10 0.30 0.20 0.25 0.15
