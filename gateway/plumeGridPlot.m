function h = plumeGridPlot (varargin)
%PLUMEGRIDPLOT  Draw a density, or any per-node field, on its grid.
%
%   plumeGridPlot(values, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount)
%   plumeGridPlot(..., 'Title', text, 'ColorbarLabel', text, 'TDAxis', 'y',
%                 'Parent', ax)
%   h = plumeGridPlot(...)
%
%   Draws values as an image over the nodes' true positions (those of
%   plumeGridNodes: node j at lo + (j - 1/2) * step, not at the bin centres),
%   TD along x and RD along y, with labelled axes and a colour bar; returns
%   the image's handle, whose XData and YData are the first and last node
%   positions of the axes they run along. Reversed bounds (hi < lo) draw
%   the nodes where they are, so the picture shows the mirrored axis.
%
%   Inputs
%     values   tdCount * rdCount real numbers in plumeGrid's cell order (a
%              density as plumeGrid returns it, a gradient, a residual, ...),
%              as a vector or a tdCount x rdCount matrix (TD node down the
%              rows).
%     tdLo, tdHi, tdCount, rdLo, rdHi, rdCount
%              the grid, read as plumeGrid reads it (element (1, 1), counts
%              truncated); each count at least 1, each axis's bounds finite
%              and different.
%   Options (name-value pairs after the seven, names in any case, each once)
%     'Title'          text above the axes (default: none).
%     'ColorbarLabel'  the colour bar's quantity (default 'mass per node',
%                      the density's unit: give your field's own).
%     'TDAxis'         'x' (default) or 'y': the axis TD runs along.
%     'Parent'         the axes to draw into (default: the current axes,
%                      gca, which makes a figure when there is none).
%
%   Without a display (octave-cli, a server, a test), draw into a figure
%   that is not shown and save it with the cairo terminal, which needs no
%   Ghostscript (-dpng does, and fails without it). In Octave:
%     graphics_toolkit('gnuplot');   % the toolkit octave-cli has
%     fig = figure('visible', 'off', 'position', [0, 0, 640, 480]);
%     d = plumeGrid(TD, RD, 0, 4, 40, 0, 3, 30);
%     plumeGridPlot(d, 0, 4, 40, 0, 3, 30, 'Title', 'my samples');
%     print(fig, 'density.png', '-dpngcairo');   % 640 x 480 pixels
%     close(fig);
%   Give the figure its size ('position'): one made without prints at the
%   paper size's 418 x 314 pixels, where gnuplot cuts off the labels.
%   In MATLAB: fig = figure('Visible', 'off'); ...; print(fig, 'density.png',
%   '-dpng') (or exportgraphics). Give another colour map to the figure
%   before drawing, figure('colormap', gray(256)): in Octave 7, colormap()
%   with another number of colours once the colour bar is drawn prints an
%   error from the colour bar's listener.
%
%   Errors (each before anything is drawn)
%     plumeGrid:nargin       Need at least 7 input arguments (a grid kept in
%                            a cell g goes in as g{:}).
%     plumeGrid:plotValues   values must be real numbers, as many as the
%                            grid has cells, as a vector or tdCount x rdCount.
%     plumeGrid:options      names and values of the options, each name once.
%     plumeGrid:emptyGrid    a count below 1: there is no node to draw.
%     plumeGrid:gridArgument bounds that are not finite or equal (no step).
%     and those of plumeGridNodes for the six grid arguments.
%   This is an Octave and MATLAB function file, not a compiled module.
%
%   See also plumeGridNodes, plumeGrid, plumeGridDensity.

  if (nargin < 7)
    hint = '';
    if (any (cellfun (@iscell, varargin(2:end))))
      hint = ' (a grid kept in a cell g goes in as g{:})';
    end
    error ('plumeGrid:nargin', 'plumeGridPlot: Need at least 7 input arguments%s.', hint);
  end
  values = varargin{1};
  grd = varargin(2:7);
  opts = parseOptions (varargin(8:end));
  if (any (cellfun (@iscell, grd)))
    error ('plumeGrid:gridArgument', ...
           'plumeGridPlot: a grid argument is a cell; a grid kept in a cell g goes in as g{:}.');
  end
  % Values that cannot fit the grid are refused before any node is made (a
  % count of 2^30 would make 8 GB of them).
  counts = [readCount(grd{3}), readCount(grd{6})];
  if (all (counts >= 1 & counts < 2^31) && numel (values) ~= prod (counts))
    gridValues (values, counts(1), counts(2));
  end
  try
    [tdNodes, rdNodes] = plumeGridNodes (grd{:});
  catch err
    error (err.identifier, '%s', strrep (err.message, 'plumeGridNodes: ', 'plumeGridPlot: '));
  end
  checkAxis ('TD', 'tdLo', 'tdHi', 'tdCount', grd{1}, grd{2}, numel (tdNodes));
  checkAxis ('RD', 'rdLo', 'rdHi', 'rdCount', grd{4}, grd{5}, numel (rdNodes));
  V = gridValues (values, numel (tdNodes), numel (rdNodes));

  ax = opts.parent;
  if (isempty (ax))
    ax = gca ();
  end
  tdRange = [tdNodes(1), tdNodes(end)];
  rdRange = [rdNodes(1), rdNodes(end)];
  if (opts.tdAlongX)
    img = imagesc (ax, tdRange, rdRange, V.');
    xlabel (ax, 'TD');
    ylabel (ax, 'RD');
  else
    img = imagesc (ax, rdRange, tdRange, V);
    xlabel (ax, 'RD');
    ylabel (ax, 'TD');
  end
  set (ax, 'YDir', 'normal');
  cbar = colorbar (ax);
  if (exist ('OCTAVE_VERSION', 'builtin'))
    ylabel (cbar, opts.colorbarLabel);
  else
    set (get (cbar, 'Label'), 'String', opts.colorbarLabel);
  end
  if (~isempty (opts.title))
    title (ax, opts.title);
  end
  if (nargout > 0)
    h = img;
  end
end

% A count of at least 1 and finite, different bounds, read as plumeGrid reads
% them; otherwise the image would have no extent (or a NaN one).
function checkAxis (axisName, loName, hiName, countName, lo, hi, count)
  if (count < 1)
    error ('plumeGrid:emptyGrid', 'plumeGridPlot: %s must be at least 1: there is no node to draw.', ...
           countName);
  end
  lo = real (double (full (lo(1))));
  hi = real (double (full (hi(1))));
  if (~isfinite (lo) || ~isfinite (hi) || lo == hi)
    error ('plumeGrid:gridArgument', ...
           'plumeGridPlot: %s and %s must be finite and differ to draw the %s axis (given %g and %g).', ...
           loName, hiName, axisName, lo, hi);
  end
end

% A count as plumeGridNodes reads it, NaN where it would refuse the argument.
function c = readCount (a)
  c = NaN;
  if (~isempty (a) && (isnumeric (a) || islogical (a)))
    c = fix (real (double (full (a(1)))));
  end
end

% The values as a tdCount x rdCount double matrix, TD node down the rows.
function V = gridValues (values, tdCount, rdCount)
  if (~(isnumeric (values) || islogical (values)) || ~isreal (values))
    error ('plumeGrid:plotValues', 'plumeGridPlot: values must be real numbers (given %s).', ...
           describe (values));
  end
  cells = tdCount * rdCount;
  shape = size (values);
  isVector = numel (shape) == 2 && min (shape) == 1;
  if (numel (values) ~= cells || ~(isVector || isequal (shape, [tdCount, rdCount])))
    error ('plumeGrid:plotValues', ...
           ['plumeGridPlot: values must be %d values (tdCount * rdCount = %d * %d) as a vector ' ...
            'or a %d x %d matrix; given %s.'], cells, tdCount, rdCount, tdCount, rdCount, ...
           describe (values));
  end
  V = reshape (double (full (values)), tdCount, rdCount);
end

function opts = parseOptions (args)
  opts = struct ('title', '', 'colorbarLabel', 'mass per node', 'tdAlongX', true, 'parent', []);
  names = {'Title', 'ColorbarLabel', 'TDAxis', 'Parent'};
  if (mod (numel (args), 2) ~= 0)
    error ('plumeGrid:options', ...
           'plumeGridPlot: options must come in name-value pairs (%d arguments after the seven).', ...
           numel (args));
  end
  seen = false (size (names));
  for k = 1:2:numel (args)
    name = args{k};
    value = args{k + 1};
    if (~isText (name))
      error ('plumeGrid:options', 'plumeGridPlot: argument %d must be an option name (given %s).', ...
             k + 7, describe (name));
    end
    pick = find (strcmpi (char (name), names));
    if (isempty (pick))
      error ('plumeGrid:options', ...
             'plumeGridPlot: unknown option ''%s''; the options are ''Title'', ''ColorbarLabel'', ''TDAxis'' and ''Parent''.', ...
             printable (char (name)));
    elseif (seen(pick))
      error ('plumeGrid:options', 'plumeGridPlot: option ''%s'' given twice.', names{pick});
    end
    seen(pick) = true;
    switch (pick)
      case {1, 2}
        if (~isText (value))
          error ('plumeGrid:options', 'plumeGridPlot: the value of ''%s'' must be text (given %s).', ...
                 names{pick}, describe (value));
        end
        if (pick == 1)
          opts.title = char (value);
        else
          opts.colorbarLabel = char (value);
        end
      case 3
        if (isText (value) && any (strcmpi (char (value), {'x', 'y'})))
          opts.tdAlongX = strcmpi (char (value), 'x');
        else
          error ('plumeGrid:options', 'plumeGridPlot: the value of ''TDAxis'' must be ''x'' or ''y'' (given %s).', ...
                 describeChoice (value));
        end
      case 4
        if (~(isscalar (value) && isnumeric (value) || isobject (value) && isscalar (value)) ...
            || ~ishghandle (value) || ~strcmp (get (value, 'type'), 'axes'))
          error ('plumeGrid:options', 'plumeGridPlot: the value of ''Parent'' must be an axes handle.');
        end
        opts.parent = value;
    end
  end
end

% A character row (or '') or, in MATLAB, a string scalar.
function yes = isText (x)
  yes = (ischar (x) && (isempty (x) || isrow (x))) || (isa (x, 'string') && isscalar (x));
end

function s = describeChoice (x)
  if (isText (x))
    s = ['''' printable(char (x)) ''''];
  else
    s = describe (x);
  end
end

% Class and size, as a message shows what was given.
function s = describe (x)
  dims = sprintf ('%dx', size (x));
  s = sprintf ('a %s %s', dims(1:end-1), class (x));
  if (isnumeric (x) && ~isreal (x))
    s = [s ' (complex)'];
  end
end

% Text a user typed, fit to show in a message: printable ASCII, at most 40
% characters.
function s = printable (s)
  s(s < 32 | s > 126) = '?';
  if (numel (s) > 40)
    s = [s(1:37) '...'];
  end
end

%!shared fig
%! fig = figure ('visible', 'off');

%!test
%! ## XData and YData are the first and last node positions; a vector and the
%! ## tdCount x rdCount matrix draw the same picture, TD across, RD up.
%! clf (fig); ax = axes ('parent', fig);
%! [td, rd] = plumeGridNodes (0, 4, 8, -1, 2, 6);
%! d = plumeGrid ([1.2; 2.9], [0.1; 1.3], 0, 4, 8, -1, 2, 6);
%! h = plumeGridPlot (d, 0, 4, 8, -1, 2, 6, 'Parent', ax);
%! assert (get (h, 'XData'), [td(1), td(end)]);
%! assert (get (h, 'YData'), [rd(1), rd(end)]);
%! assert (get (h, 'CData'), reshape (d, 8, 6)');
%! assert (get (h, 'parent'), ax);
%! assert (get (ax, 'YDir'), 'normal');
%! assert (get (get (ax, 'xlabel'), 'string'), 'TD');
%! assert (get (get (ax, 'ylabel'), 'string'), 'RD');
%! assert (isempty (get (get (ax, 'title'), 'string')));
%! C = get (h, 'CData');
%! h = plumeGridPlot (reshape (d, 8, 6), 0, 4, 8, -1, 2, 6, 'parent', ax);
%! assert (get (h, 'CData'), C);
%! assert (numel (findobj (ax, 'type', 'image')), 1);   % drawn over, not added

%!test
%! ## TD along y, a title and the colour bar's label; reversed TD bounds keep
%! ## the nodes' true, descending positions.
%! clf (fig); ax = axes ('parent', fig);
%! [td, rd] = plumeGridNodes (4, 0, 8, 0, 3, 5);
%! v = (1:40)';
%! h = plumeGridPlot (v, 4, 0, 8, 0, 3, 5, 'TDAxis', 'Y', 'Title', 'residual', ...
%!                    'ColorbarLabel', 'counts', 'Parent', ax);
%! assert (get (h, 'XData'), [rd(1), rd(end)]);
%! assert (get (h, 'YData'), [td(1), td(end)]);
%! assert (td(1) > td(end));
%! assert (get (h, 'CData'), reshape (v, 8, 5));
%! assert (get (get (ax, 'xlabel'), 'string'), 'RD');
%! assert (get (get (ax, 'title'), 'string'), 'residual');
%! cbar = findobj (fig, 'tag', 'colorbar');
%! assert (get (get (cbar, 'ylabel'), 'string'), 'counts');

%!test
%! ## One node on an axis; the current axes when no parent is given;
%! ## grid arguments read as plumeGrid reads them; no output, no handle.
%! clf (fig); set (0, 'currentfigure', fig);
%! h = plumeGridPlot (int8 ([1 2 3]), [0 9], 1, 1, 0, 3, 3.7);
%! assert (get (h, 'XData'), [-0.5, -0.5]);
%! assert (get (h, 'YData'), [-0.5, 1.5]);
%! assert (get (h, 'parent'), gca ());
%! clear ans;
%! plumeGridPlot (zeros (3, 1), 0, 1, 1, 0, 3, 3);
%! assert (! exist ('ans', 'var'));
%! assert (numel (findobj (gca (), 'type', 'image')), 1);

%!error <Need at least 7 input arguments \(a grid kept in a cell g goes in as g\{:\}\)> plumeGridPlot (ones (4, 1), {0, 1, 2, 0, 1, 2})
%!error <Need at least 7 input arguments\.> plumeGridPlot (ones (4, 1), 0, 1, 2, 0, 1)
%!error <values must be 4 values \(tdCount \* rdCount = 2 \* 2\) as a vector or a 2 x 2 matrix; given a 1x5 double> plumeGridPlot (1:5, 0, 1, 2, 0, 1, 2)
%!error <given a 3x2 double> plumeGridPlot (ones (3, 2), 0, 1, 2, 0, 1, 3)
%!error <values must be real numbers \(given a 2x2 double \(complex\)\)> plumeGridPlot (complex (ones (2)), 0, 1, 2, 0, 1, 2)
%!error <values must be real numbers \(given a 1x4 char\)> plumeGridPlot ('abcd', 0, 1, 2, 0, 1, 2)
%!error <unknown option 'Weight'; the options are 'Title', 'ColorbarLabel', 'TDAxis' and 'Parent'> plumeGridPlot (ones (4, 1), 0, 1, 2, 0, 1, 2, 'Weight', 1)
%!error <option 'Title' given twice> plumeGridPlot (ones (4, 1), 0, 1, 2, 0, 1, 2, 'title', 'a', 'TITLE', 'b')
%!error <options must come in name-value pairs \(1 arguments after the seven\)> plumeGridPlot (ones (4, 1), 0, 1, 2, 0, 1, 2, 'Title')
%!error <argument 8 must be an option name \(given a 1x1 double\)> plumeGridPlot (ones (4, 1), 0, 1, 2, 0, 1, 2, 3, 4)
%!error <the value of 'TDAxis' must be 'x' or 'y' \(given 'z'\)> plumeGridPlot (ones (4, 1), 0, 1, 2, 0, 1, 2, 'TDAxis', 'z')
%!error <the value of 'Title' must be text \(given a 1x1 double\)> plumeGridPlot (ones (4, 1), 0, 1, 2, 0, 1, 2, 'Title', 7)
%!error <the value of 'Parent' must be an axes handle> plumeGridPlot (ones (4, 1), 0, 1, 2, 0, 1, 2, 'Parent', 0)
%!error <tdCount must be at least 1: there is no node to draw> plumeGridPlot ([], 0, 1, 0, 0, 1, 2)
%!error <rdLo and rdHi must be finite and differ to draw the RD axis \(given 1 and 1\)> plumeGridPlot (ones (4, 1), 0, 1, 2, 1, 1, 2)
%!error <tdLo and tdHi must be finite and differ to draw the TD axis \(given 0 and Inf\)> plumeGridPlot (ones (4, 1), 0, Inf, 2, 0, 1, 2)
%!error <plumeGridPlot: rdCount must be a finite, non-negative number> plumeGridPlot (ones (4, 1), 0, 1, 2, 0, 1, -2)
%!error <values must be 4 values \(tdCount \* rdCount = 2 \* 2\)> plumeGridPlot (1:3, 0, 1, 2.9, 0, 1, 2)
%!test
%! ## A count far beyond the values is refused before its nodes are made.
%! try
%!   plumeGridPlot (1:3, 0, 1, 2^30, 0, 1, 2^30);
%!   error ('no error');
%! catch err
%!   assert (err.identifier, 'plumeGrid:plotValues');
%!   assert (err.message, ['plumeGridPlot: values must be 1152921504606846976 values (tdCount * rdCount = 1073741824 * 1073741824) as a vector or a 1073741824 x 1073741824 matrix; given a 1x3 double.']);
%! end
%!error <a grid argument is a cell> plumeGridPlot (ones (4, 1), {0}, 1, 2, 0, 1, 2)

%!test
%! ## Every refused call leaves the axes untouched: the checks come first.
%! clf (fig); ax = axes ('parent', fig);
%! bad = {{(1:5)', 0, 1, 2, 0, 1, 2, 'Parent', ax}, ...
%!        {ones(4, 1), 0, 1, 2, 0, 1, 2, 'Parent', ax, 'Colour', 1}, ...
%!        {ones(4, 1), 0, 1, 2, 0, 0, 2, 'Parent', ax}};
%! for k = 1:numel (bad)
%!   try
%!     plumeGridPlot (bad{k}{:});
%!     error ('no error');
%!   catch err
%!     assert (strncmp (err.identifier, 'plumeGrid:', 10), err.message);
%!   end
%!   assert (isempty (get (ax, 'children')));
%! end

%!test
%! close (fig);

%!demo
%! ## A ring of samples on a coarse grid: the density drawn over the nodes'
%! ## true positions (marked), half a step below the bin centres.
%! a = 2 * pi * (1:2000)' / 2000;
%! TD = 2 + cos (a);  RD = 1.5 + 0.8 * sin (a);
%! gridArgs = {0, 4, 16, 0, 3, 12};
%! d = plumeGrid (TD, RD, gridArgs{:});
%! plumeGridPlot (d, gridArgs{:}, 'Title', sprintf ('N = %d, mass kept %.4f', numel (TD), sum (d)));
%! [tdNodes, rdNodes] = plumeGridNodes (gridArgs{:});
%! [t, r] = ndgrid (tdNodes, rdNodes);
%! hold on;  plot (t(:), r(:), 'k.');  hold off;
