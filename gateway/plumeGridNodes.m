function varargout = plumeGridNodes (varargin)
%PLUMEGRIDNODES  Coordinates of the grid nodes plumeGrid spreads samples onto.
%
%   [tdNodes, rdNodes] = plumeGridNodes(tdLo, tdHi, tdCount, rdLo, rdHi, rdCount)
%
%   The six grid arguments of plumeGrid, read by the same rules. On each axis,
%   with step = (hi - lo) / count, node j (0-based, 0 <= j < count) sits at
%     lo + (j - 1/2) * step
%   so node 0 lies half a step below lo and the last node at hi - 1.5 * step:
%   not at the bin centres lo + (j + 1/2) * step, which are one step higher.
%   Centroids, moments and plots of a density must use these positions, or
%   they come out a step off.
%
%   Outputs
%     tdNodes  tdCount x 1 double column, the TD coordinate of TD node j in
%              tdNodes(j + 1).
%     rdNodes  rdCount x 1 double column, the same for the RD axis.
%   Density cell (a, b) of plumeGrid, density(a+1 + b*tdCount), sits at
%   (tdNodes(a+1), rdNodes(b+1)), so with D = reshape(density, tdCount, rdCount)
%     imagesc(tdNodes, rdNodes, D')               % TD across, RD up
%     tdCentroid = tdNodes' * sum(D, 2) / sum(D(:))
%
%   Errors (identifiers as for plumeGrid; Octave shows them as
%   "plumeGridNodes: <message>")
%     plumeGrid:nargin         Need 6 input arguments.  (with a hint to g{:}
%                              when a cell comes where a grid argument
%                              belongs)
%     plumeGrid:nargout        plumeGridNodes returns at most 2 outputs.
%     plumeGrid:gridArgument   <name> must be a non-empty numeric or logical
%                              value.  (a cell: ", not a cell (pass a grid
%                              held in a cell g as g{:})")
%     plumeGrid:badCount       <count> must be a finite, non-negative number.
%     plumeGrid:countTooLarge  <count> must be below 2^31 (node numbers are
%                              32-bit).
%   A grid argument is read as its element (1, 1) (the real part of a complex
%   one); counts truncate toward zero (10.7 gives 10). This is an Octave
%   function file, not a compiled module; a call needs little more memory
%   than its outputs.
%
%   See also plumeGrid.

  cellHint = 'pass a grid held in a cell g as g{:}';
  if (nargin ~= 6)
    k = find (cellfun (@iscell, varargin), 1);
    if (isempty (k))
      error ('plumeGrid:nargin', 'plumeGridNodes: Need 6 input arguments.');
    end
    error ('plumeGrid:nargin', 'plumeGridNodes: Need 6 input arguments (argument %d is a cell: %s).', k, cellHint);
  end
  if (nargout > 2)
    error ('plumeGrid:nargout', 'plumeGridNodes: plumeGridNodes returns at most 2 outputs.');
  end
  names = {'tdLo', 'tdHi', 'tdCount', 'rdLo', 'rdHi', 'rdCount'};
  values = zeros (1, 6);
  for k = 1:6
    a = varargin{k};
    if (iscell (a))
      error ('plumeGrid:gridArgument', 'plumeGridNodes: %s must be a non-empty numeric or logical value, not a cell (%s).', names{k}, cellHint);
    end
    if (isempty (a) || ~ (isnumeric (a) || islogical (a)))
      error ('plumeGrid:gridArgument', 'plumeGridNodes: %s must be a non-empty numeric or logical value.', names{k});
    end
    values(k) = real (double (full (a(1))));
  end
  for k = [3, 6]
    if (~ (values(k) >= 0) || values(k) == Inf)
      error ('plumeGrid:badCount', 'plumeGridNodes: %s must be a finite, non-negative number.', names{k});
    elseif (values(k) >= 2^31)
      error ('plumeGrid:countTooLarge', 'plumeGridNodes: %s must be below 2^31 (node numbers are 32-bit).', names{k});
    end
  end
  varargout = {axisNodes(values(1), values(2), fix (values(3))), ...
               axisNodes(values(4), values(5), fix (values(6)))};
end

function nodes = axisNodes (lo, hi, count)
  % lo + (j - 1/2) * step for j = 0 .. count-1, each operation rounded as
  % written; in place, so that the call needs little more than its output.
  step = (hi - lo) / count;
  nodes = (0:count-1)';
  nodes -= 0.5;
  nodes *= step;
  nodes += lo;
end

%!test
%! ## A sample exactly on node j puts its largest weight, 2/3 per axis, there.
%! [td, rd] = plumeGridNodes (0, 4, 8, -1, 2, 6);
%! assert (td, ((0:7)' - 0.5) * 0.5);
%! assert (rd, -1 + ((0:5)' - 0.5) * 0.5);
%! for ab = [2, 3, 5; 3, 2, 4]
%!   a = ab(1); b = ab(2);
%!   D = reshape (plumeGrid (td(a+1), rd(b+1), 0, 4, 8, -1, 2, 6), 8, 6);
%!   [~, peak] = max (D(:));
%!   assert (peak, a + 1 + b * 8);
%!   assert (D(a+1, b+1), 4/9, 1e-15);
%! end

%!test
%! ## Cubic B-splines reproduce linear functions: with every sample's 4 nodes
%! ## inside, the density's centroid on these nodes is the samples' mean.
%! TD = [1.2; 2.5; 2.6; 1.9]; RD = [0.35; 0.4; 0.45; 0.3];
%! [td, rd] = plumeGridNodes (0, 4, 8, 0, 1, 5);
%! D = reshape (plumeGrid (TD, RD, 0, 4, 8, 0, 1, 5), 8, 5);
%! assert (td' * sum (D, 2), mean (TD), 1e-14);
%! assert (sum (D, 1) * rd, mean (RD), 1e-14);

%!test
%! ## Grid arguments as plumeGrid reads them: element (1, 1), real part, any
%! ## numeric class, counts truncated; a count of 0 gives no nodes.
%! [td, rd] = plumeGridNodes ([0 9], int8 (4), 4.9, complex (1, 3), sparse (2), true);
%! assert (td, ((0:3)' - 0.5));
%! assert (rd, 0.5);
%! [td, rd] = plumeGridNodes (0, 1, 0, 0, 1, 3);
%! assert (size (td), [0, 1]);
%! assert (numel (rd), 3);

%!error <Need 6 input arguments> plumeGridNodes (0, 1, 4, 0, 1)
%!error <Need 6 input arguments \(argument 1 is a cell: pass a grid held in a cell g as g\{:\}\)> plumeGridNodes ({0, 1, 4, 0, 1, 4})
%!error <returns at most 2 outputs> [a, b, c] = plumeGridNodes (0, 4, 8, 0, 3, 6)
%!test
%! ## The family's identifiers for the counts, as the README's table has them.
%! for call = {@() plumeGridNodes(0, 1, 4, 0, 1, 4, 5), @() plumeGridNodes()}
%!   try
%!     call{1}();
%!     error ('no error');
%!   catch err
%!     assert (err.identifier, 'plumeGrid:nargin');
%!   end
%! end
%! try
%!   [a, b, c] = plumeGridNodes (0, 4, 8, 0, 3, 6);
%!   error ('no error');
%! catch err
%!   assert (err.identifier, 'plumeGrid:nargout');
%!   assert (err.message, 'plumeGridNodes: plumeGridNodes returns at most 2 outputs.');
%! end
%!test
%! ## Computed in place with the bits of lo + ((0:count-1)' - 0.5) * step.
%! for g = {[0, 1, 7], [-3.7, 11.3, 1001], [1e-3, pi, 64], [5, -2, 9], [0.1, 0.3, 3]}
%!   [lo, hi, count] = num2cell (g{1}){:};
%!   expected = lo + ((0:count-1)' - 0.5) * ((hi - lo) / count);
%!   [td, rd] = plumeGridNodes (lo, hi, count, hi, lo, count);
%!   assert (typecast (td, 'uint64'), typecast (expected, 'uint64'));
%!   assert (typecast (rd, 'uint64'), typecast (hi + ((0:count-1)' - 0.5) * ((lo - hi) / count), 'uint64'));
%! end
%!error <rdHi must be a non-empty numeric or logical value> plumeGridNodes (0, 1, 4, 0, 'a', 4)
%!error <tdCount must be a finite, non-negative number> plumeGridNodes (0, 1, -1, 0, 1, 4)
%!error <rdCount must be below 2\^31> plumeGridNodes (0, 1, 4, 0, 1, 2^31)
%!test
%! try
%!   plumeGridNodes (0, 1, NaN, 0, 1, 4);
%!   error ('no error');
%! catch err
%!   assert (err.identifier, 'plumeGrid:badCount');
%! end

%!demo
%! ## The density of a ring of samples on a coarse grid, drawn at the node
%! ## positions (plumeGridPlot), each node marked; its centroid is the
%! ## samples' mean (2, 1.5), taken at these positions.
%! t = linspace (0, 2*pi, 500)';
%! TD = 2 + cos (t); RD = 1.5 + 0.8 * sin (t);
%! [td, rd] = plumeGridNodes (0, 4, 16, 0, 3, 12);
%! d = plumeGrid (TD, RD, 0, 4, 16, 0, 3, 12);
%! plumeGridPlot (d, 0, 4, 16, 0, 3, 12, 'Title', 'density at the node positions');
%! [t, r] = ndgrid (td, rd);
%! hold on; plot (t(:), r(:), 'k.'); hold off;
%! D = reshape (d, 16, 12);
%! printf ('centroid (%.4f, %.4f)\n', td' * sum (D, 2) / sum (D(:)), sum (D, 1) * rd / sum (D(:)));
