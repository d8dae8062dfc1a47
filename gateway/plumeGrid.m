%PLUMEGRID  Cubic B-spline density of sample pairs on a regular 2-D grid.
%
%   density = plumeGrid(TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount)
%   [density, J] = plumeGrid(TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount)
%
%   Each sample pair (TD(k), RD(k)) spreads a mass of 1/N, N = numel(TD), over
%   the 4 x 4 grid nodes around it with uniform cubic B-spline weights. J, only
%   computed when asked for, is the derivative of the density with respect to
%   every TD sample. The module keeps no state between calls. This file holds
%   the help only; calls go to the compiled module plumeGrid.mex beside it.
%
%   Inputs
%     TD, RD       real, full (non-sparse) double arrays with the same number
%                  of elements N, read in column-major order; their shapes may
%                  differ (a 2x3 TD with a 1x6 RD is accepted).
%     tdLo, tdHi   bounds of the TD axis.
%     tdCount      number of TD nodes, truncated toward zero (10.7 gives 10).
%     rdLo, rdHi, rdCount   the same for the RD axis.
%     Each grid argument is a non-empty numeric or logical array of which only
%     the first element is read.
%
%   Grid
%     step = (hi - lo) / count on each axis. Node j (0-based, 0 <= j < count)
%     sits at lo + (j - 1/2) * step: node 0 is half a step below lo and the
%     last node is at hi - 1.5 * step, so [lo, hi] is not centred on the
%     nodes. In Octave, with tdStep = (tdHi - tdLo) / tdCount:
%       tdNodes = tdLo + ((0:tdCount-1) - 0.5) * tdStep;
%     hi < lo mirrors the axis. hi == lo (or a NaN bound) leaves no node a
%     sample can reach: the density is all zeros, and J is all NaN when this
%     happens on the TD axis.
%
%   Outputs
%     density  (tdCount*rdCount) x 1 double column. Cell (a, b), for 0-based
%              TD node a and RD node b, is element a + b*tdCount (0-based),
%              density(a+1 + b*tdCount) in Octave: the TD node varies fastest,
%              so reshape(density, tdCount, rdCount) has TD down the rows.
%              Nothing is normalised: samples outside the grid, NaN or Inf
%              contribute nothing, and mass whose nodes fall outside the grid
%              is lost, not redistributed. sum(density) is 1 (up to rounding)
%              only when every sample has all 4 nodes inside on both axes; a
%              single sample at (tdLo, rdLo) keeps (47/48)^2 of its mass.
%     J        sparse (tdCount*rdCount) x N double matrix,
%              J(c, k) = d density(c) / d TD(k). There is no RD derivative.
%
%   Layout of J
%     Column k holds exactly 16 stored entries (nnz(J) = nzmax(J) = 16*N for
%     N > 0), one per pair of a TD slot s and an RD slot m (s, m = 0..3),
%     stored at position 4*s + m of the column (0-based). The slots of an
%     axis are the nodes p+2, p+1, p, p-1 in that order, with
%     p = floor((x - lo)/step + 1/2). Hence:
%       - entry (s, m) is in row tdNode(s) + tdCount*rdNode(m) + 1 (1-based),
%         so rows within a column are in slot order, not sorted;
%       - a slot outside the grid is still stored, as an explicit 0 at the row
%         of node 0 on that axis, so a row can repeat within a column.
%     What that means in Octave (checked with Octave 7.3):
%       - find(J) returns all 16*N entries in stored order, repeats and
%         explicit zeros included;
%       - operations that add up the stored entries are right: J' * g, J * v
%         (g, v full vectors or matrices), sum(J, 2); sum(J) and g' * J agree
%         with a canonical copy up to rounding in the order of summation;
%       - operations that assume canonical storage (sorted rows without
%         repeats) are NOT: where a row repeats, full(J) keeps only the last
%         stored entry instead of the sum (so a masked slot's explicit 0 can
%         hide the real value), and indexing such as J(r, k) or J(:, k) can
%         miss or duplicate entries; so can anything built on them.
%     To get a canonical matrix, in which repeats are added and rows sorted:
%       [i, j, v] = find(J); Jc = sparse(i, j, v, rows(J), columns(J));
%
%   Errors (Octave shows them as "plumeGrid: <message>")
%     identifier                 message
%     plumeGrid:nargin           Need 8 input arguments.
%     plumeGrid:nargout          plumeGrid returns at most 2 outputs.
%     plumeGrid:sampleCount      TD and RD must have same number of elements
%     plumeGrid:sampleType       TD must be a real, full (non-sparse) double
%                                array.  (likewise RD)
%     plumeGrid:tooManySamples   TD must have fewer than 2^31 elements.
%     plumeGrid:gridArgument     <name> must be a non-empty numeric or logical
%                                value.  (tdLo ... rdCount)
%     plumeGrid:badCount         <count> must be a finite, non-negative number.
%     plumeGrid:countTooLarge    <count> must be below 2^31 (node numbers are
%                                32-bit).
%     plumeGrid:emptyGrid        <count> must be at least 1 when there are
%                                samples.
%     plumeGrid:gridTooLarge     tdCount * rdCount must not exceed 2147483647
%                                grid cells (row numbers are 32-bit).
%     plumeGrid:jacobianTooLarge TD has too many samples for the Jacobian
%                                output (only where the host's sparse index
%                                is 32-bit: 16*N must stay below 2^31).
%     The input count is checked first, the output count second and the
%     element counts third, then the sample arrays, the grid arguments, the
%     counts and the sizes. No output is created when a call fails. A grid
%     argument is read as its element (1, 1) by class, also when it is sparse
%     (sparse([0 6]) is 0) or has several elements; of a complex one the real
%     part is used.
%
%   Example
%     TD = [1.2; 2.5; 2.6]; RD = [0.35; 0.4; 0.45];
%     [d, J] = plumeGrid(TD, RD, 0, 4, 8, 0, 1, 5);
%     P = reshape(d, 8, 5);            % P(a+1, b+1): TD node a, RD node b
%     sum(d)                           % 1: every sample is well inside
%     g = randn(size(d));
%     gradTD = J' * g;                 % d(g' * d)/dTD; sums work on J as is
%     [i, j, v] = find(J);
%     Jc = sparse(i, j, v, rows(J), columns(J));   % safe for full / indexing
%
%   plumeGrid 1.1.0
