%PLUMEGRID  Cubic B-spline density of sample pairs on a regular 2-D grid.
%
%   density = plumeGrid(TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount)
%   [density, J] = plumeGrid(TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount)
%
%   Each sample pair (TD(k), RD(k)) spreads a mass of 1/N, N = numel(TD), over
%   the 4 x 4 grid nodes around it with uniform cubic B-spline weights. J, only
%   computed when asked for, is the derivative of the density with respect to
%   every TD sample. It runs on one core: plumeGridDensity(...) without
%   'Weights' gives its outputs bit for bit on every core (its 'Threads'
%   option). The module keeps no state between calls. This file holds
%   the help only; calls go to the compiled module beside it (plumeGrid.oct
%   in Octave, plumeGrid.mex* in MATLAB).
%
%   Inputs
%     TD, RD       the two coordinates of each sample: TD(k) along the grid's
%                  first axis (the TD axis), RD(k) along its second (the RD
%                  axis), in whatever units the grid bounds are given in.
%                  Real, full (non-sparse) double arrays with the same number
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
%     nodes. plumeGridNodes(tdLo, tdHi, tdCount, rdLo, rdHi, rdCount)
%     returns both axes' node positions.
%     A sample keeps all its mass on an axis when its 4 nodes are inside:
%     lo + step/2 <= x < hi - 2.5*step (for lo < hi).
%
%   What the checks let through (checked with Octave 7.3)
%     The bounds may be any doubles; these give defined but rarely useful
%     results rather than errors:
%     - hi < lo mirrors the axis: plumeGrid(TD, RD, lo, hi, ...) with
%       hi < lo gives the density of plumeGrid(lo + hi - TD, RD, hi, lo, ...)
%       (bounds swapped), up to rounding in lo + hi - TD, and J negated.
%     - hi == lo (or a NaN bound) leaves no node a sample can reach: the
%       density is all zeros, and J is all NaN when this happens on the TD
%       axis.
%     - An infinite hi, or finite bounds whose difference overflows (such as
%       -1e308 and 1e308), with a finite lo: the step is infinite, so every
%       finite sample lands on the same three nodes 0, 1, 2 of that axis
%       (weights 23/48, 23/48, 1/48; node -1's 1/48 is lost), whatever its
%       coordinate. On the TD axis J is then all zeros (1/(N*step) is 0).
%     - An infinite lo: every sample is masked on that axis; the density is
%       all zeros (and J holds only explicit zeros).
%     - Complex grid arguments: the real part is used, the imaginary part is
%       ignored (see Errors below for how a grid argument is read).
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
%              The density is mass per node, not per unit area: divide by
%              tdStep * rdStep for a density per unit of TD times RD.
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
%     Rows are out of ascending order in every column, even when every
%     sample is inside the grid (e.g. rows 57, 47, 37, 27, 56, ... 0-based).
%
%   WARNING: this fixed layout is NOT a valid sparse matrix for the host.
%     Octave's own sparse routines assume ascending rows without repeats in
%     every column. Handed J as it is, they can CRASH Octave and CORRUPT ITS
%     MEMORY, losing the whole session. Checked with Octave 7.3:
%       - crash, heap corruption or hang: sort(J), sort(J, 2),
%         sort(J, "descend"), cumsum(J), !J, or(J, !J), J \ b;
%       - save/load: save(..., "J") succeeds, but load fails ("ridx elements
%         must appear in ascending order for each column") for -text,
%         -binary, -float-binary, -zip and -hdf5, and -v7 and -v6 load
%         WITHOUT AN ERROR an invalid matrix (the same out-of-order storage);
%         only -v4 loads correct values;
%       - wrong results: full(J), J(r, c), J.', J .* Jc, isequal, max, min,
%         abs, nnz, nonzeros, norm(J, 1), flipud, unique, J - Jc, and more
%         (60 of 423 operation/matrix pairs tried);
%       - right: J' * g, g' * J, J * v, J' * J and sum(J) (g, v full vectors
%         or matrices), and find(J), which returns all 16*N stored entries in
%         stored order, repeats and explicit zeros included.
%     The way out, for anything but those products:
%       - the canonical copy, one line, in which repeats are added and rows
%         sorted (a valid sparse matrix for every host operation):
%           [i, j, v] = find(J); Jc = sparse(i, j, v, rows(J), columns(J));
%       - plumeGridJacobian (same arguments): J in canonical storage directly,
%         bit for bit that copy, without the cost of making it;
%       - plumeGridGrad (J' * G) and plumeGridJacobianMultiply (J * Y, J' * Y,
%         J' * (J * Y)): the products without forming the matrix at all.
%
%   Memory
%     The density takes 8 bytes per cell, J 264 bytes per sample (16 values
%     and 16 row numbers of 8 bytes, one 8-byte column start: Octave's 64-bit
%     index); in Octave the module returns them as they are, without a copy
%     (its MEX form is copied on return, which doubles the peak). On grids
%     whose rows are a multiple of 32 nodes the call may also take working
%     memory, freed before it returns: a copy of the grid with longer rows
%     (grids of at most 2^17 cells); for samples sorted along TD on larger
%     grids, a band of 520 x rdCount doubles, a copy of the grid with longer
%     rows (at most 32 bytes per sample), or 30 bytes per sample. Out of
%     memory is plumeGrid:outOfMemory, "plumeGrid: Out of memory: N bytes
%     asked for.", when the system refuses the request (about when one
%     output exceeds memory plus swap), raised before a range given as TD or
%     RD is built; a smaller request is granted, and writing it
%     may get Octave ended by the operating system instead (see the README
%     for figures).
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
%                                value.  (tdLo ... rdCount; a cell adds
%                                ", not a cell (pass a grid held in a cell g
%                                as g{:})")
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
%     plumeGrid:outOfMemory      Out of memory: N bytes asked for.  (an
%                                output the system will not grant)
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
%     sum(d)                           % 1: all 4 nodes of every sample inside
%     g = randn(size(d));
%     gradTD = J' * g;                 % d(g' * d)/dTD; products work on J as is
%     % Keep J' * g in a named function: in @(g) J' * g Octave forms J' first,
%     % about 20 times slower, with other bits.
%     [i, j, v] = find(J);
%     Jc = sparse(i, j, v, rows(J), columns(J));   % for everything else
%
%   test plumeGrid and demo plumeGrid run the checks and examples below.
%
%   plumeGrid 1.3.0

%!shared TD, RD, grid
%! TD = [1.2; 2.5; 2.6]; RD = [0.35; 0.4; 0.45]; grid = {0, 4, 8, 0, 1, 5};

%!test
%! ## t = 1/2 on TD (x = 1, step 1) and t = 0 on RD (y = 2.5, step 1): the
%! ## cubic B-spline's weights 1/48, 23/48, 23/48, 1/48 on nodes 3..0 and
%! ## 0, 1/6, 2/3, 1/6 on nodes 5..2, mass 1/N each.
%! d = plumeGrid ([1; 1], [2.5; 2.5], 0, 4, 4, 0, 6, 6);
%! expected = [1; 23; 23; 1] / 48 * [0, 0, 1, 4, 1, 0] / 6;
%! assert (size (d), [24, 1]);
%! assert (d, expected(:), 4 * eps);
%! assert (all (d(expected(:) == 0) == 0));

%!test
%! ## Mass per node, nothing renormalised: the example keeps all of it, a
%! ## sample at (tdLo, rdLo) keeps (47/48)^2; with TD step 1/2, TD in
%! ## [0.25, 2.75) has its 4 nodes inside, and outside that range the slot
%! ## off the grid loses its weight: (1 - t)^3/6 at t = 0.7 below, 1/48 at
%! ## t = 1/2 above.
%! assert (sum (plumeGrid (TD, RD, grid{:})), 1, 8 * eps);
%! assert (sum (plumeGrid (0, 0, grid{:})), (47/48)^2, 8 * eps);
%! assert (sum (plumeGrid ([0.25; 2.7499], [0.5; 0.5], grid{:})), 1, 8 * eps);
%! assert (sum (plumeGrid (0.1, 0.5, grid{:})), 1 - 0.3^3 / 6, 8 * eps);
%! assert (sum (plumeGrid (3, 0.5, grid{:})), 47/48, 8 * eps);

%!test
%! ## J: 16 stored entries per sample, the same density bit for bit, and the
%! ## products that are right on the fixed layout agree with a central
%! ## finite difference of the density.
%! [d, J] = plumeGrid (TD, RD, grid{:});
%! assert (isequal (d, plumeGrid (TD, RD, grid{:})));
%! assert (size (J), [40, 3]);
%! assert (nnz (J), 48);
%! g = cos ((1:40)' * 0.9);
%! h = 1e-6;
%! fd = zeros (3, 1);
%! for k = 1:3
%!   e = zeros (3, 1); e(k) = h;
%!   fd(k) = g' * (plumeGrid (TD + e, RD, grid{:}) - plumeGrid (TD - e, RD, grid{:})) / (2 * h);
%! endfor
%! assert (J' * g, fd, 1e-6 * norm (fd, Inf));
%! assert ((g' * J)', J' * g, 8 * eps * norm (fd, Inf));
%! [i, j, v] = find (J);
%! Jc = sparse (i, j, v, rows (J), columns (J));
%! assert (full (sum (J)), full (sum (Jc)), 8 * eps * norm (fd, Inf));

%!test
%! ## hi < lo mirrors the axis: the density of lo + hi - TD on the swapped
%! ## bounds (exact here, as 4 - TD is), and J negated.
%! [d1, J1] = plumeGrid (TD, RD, 4, 0, 8, 0, 1, 5);
%! [d2, J2] = plumeGrid (4 - TD, RD, 0, 4, 8, 0, 1, 5);
%! assert (isequal (d1, d2));
%! [~, ~, v1] = find (J1);
%! [~, ~, v2] = find (J2);
%! assert (isequal (v1, -v2));

%!test
%! ## An infinite upper bound, or bounds whose difference overflows: every
%! ## finite sample on TD nodes 0, 1, 2 with weights 23/48, 23/48, 1/48, J zero.
%! for bounds = {[0, Inf], [-1e308, 1e308]}
%!   [d, J] = plumeGrid ([-5; 0.3; 1e6], [0.4; 0.4; 0.4], bounds{1}(1), bounds{1}(2), 8, 0, 1, 5);
%!   P = reshape (d, 8, 5);
%!   assert (sum (P, 2)', [23, 23, 1, 0, 0, 0, 0, 0] / 48, 4 * eps);
%!   [~, ~, v] = find (J);
%!   assert (all (v == 0));
%! endfor
%! ## An infinite lower bound masks every sample.
%! [d, J] = plumeGrid (TD, RD, -Inf, 4, 8, 0, 1, 5);
%! assert (all (d == 0));
%! [~, ~, v] = find (J);
%! assert (all (v == 0));
%! ## Complex grid arguments: the real part is used.
%! assert (isequal (plumeGrid (TD, RD, 0 + 2i, 4, 8 - 1i, 0, 1 + 1i, 5),
%!                  plumeGrid (TD, RD, grid{:})));

%!error <Need 8 input arguments> plumeGrid (1, 2)
%!error id=plumeGrid:sampleCount plumeGrid ([1; 2], 1, 0, 4, 8, 0, 1, 5)
%!error id=plumeGrid:badCount plumeGrid (1, 1, 0, 4, -1, 0, 1, 5)
%!error id=plumeGrid:emptyGrid plumeGrid (1, 1, 0, 4, 0, 0, 1, 5)

%!demo
%! ## A ring of 2000 samples on a 40 x 30 grid, drawn over the nodes'
%! ## positions in TD and RD units; then the gradient of sum(density.^2)
%! ## with respect to every TD, straight from the fixed-layout J.
%! a = 2 * pi * (1:2000)' / 2000;
%! r = 1 + 0.1 * sin (7 * a);
%! TD = 2 + r .* cos (a);  RD = 1.5 + r .* sin (a);
%! [d, J] = plumeGrid (TD, RD, 0, 4, 40, 0, 3, 30);
%! plumeGridPlot (d, 0, 4, 40, 0, 3, 30, "Title",
%!                sprintf ("plumeGrid: N = %d, mass kept %.4f", numel (TD), sum (d)));
%! gradTD = J' * (2 * d);
%! printf ("d sum(density.^2) / d TD: largest %g at sample %d\n", max (abs (gradTD)),
%!         find (abs (gradTD) == max (abs (gradTD)), 1));
