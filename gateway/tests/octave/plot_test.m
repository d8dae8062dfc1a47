% plumeGridPlot headless, as its help shows it: an invisible figure saved
% with the cairo terminal (no Ghostscript). The PNG has the figure's size, and
% the density's peak lands where the sample is: TD across and RD up by
% default, TD up and RD across with 'TDAxis', 'y'.
warning('off', 'Octave:gnuplot-graphics');
warning('off', 'print:nogs');
graphics_toolkit('gnuplot');

% One sample near the high TD end and the low RD end of the grid.
gridArgs = {0, 4, 40, 0, 3, 30};
d = plumeGrid(3.4, 0.6, gridArgs{:});
[tdNodes, rdNodes] = plumeGridNodes(gridArgs{:});
sizes = [640, 480; 333, 517];
axesKinds = {'x', 'y'};
for k = 1:2
  w = sizes(k, 1);
  h = sizes(k, 2);
  fig = figure('visible', 'off', 'position', [0, 0, w, h]);
  img = plumeGridPlot(d, gridArgs{:}, 'TDAxis', axesKinds{k}, 'Title', 'one sample');
  if (k == 1)
    assert(isequal(get(img, 'XData'), [tdNodes(1), tdNodes(end)]));
    assert(isequal(get(img, 'YData'), [rdNodes(1), rdNodes(end)]));
  else
    assert(isequal(get(img, 'XData'), [rdNodes(1), rdNodes(end)]));
    assert(isequal(get(img, 'YData'), [tdNodes(1), tdNodes(end)]));
  end
  file = [tempname() '.png'];
  print(fig, file, '-dpngcairo');
  close(fig);
  assert(exist(file, 'file') == 2, 'print wrote no %s', file);
  pngInfo = imfinfo(file);
  assert([pngInfo.Width, pngInfo.Height], [w, h]);
  pixels = double(imread(file));
  delete(file);
  assert(size(pixels), [h, w, 3]);
  % The peak's colour (the top of the colour map, yellow in viridis: much
  % more red than blue) appears only around the sample; where is it?
  [rows, cols] = find(pixels(:, :, 1) - pixels(:, :, 3) > 150);
  assert(numel(rows) > 20, 'no peak colour in the image');
  % The colour bar also shows the peak's colour; leave out the right fifth.
  inside = cols < 0.8 * w;
  rows = rows(inside);
  cols = cols(inside);
  assert(numel(rows) > 10, 'no peak colour inside the axes');
  if (k == 1)   % TD = 3.4 of [0, 4] across, RD = 0.6 of [0, 3] up
    assert(mean(cols) > 0.5 * w && mean(rows) > 0.5 * h, 'peak at (%g, %g) of %d x %d', ...
           mean(cols), mean(rows), w, h);
  else          % RD across, TD up: left and high
    assert(mean(cols) < 0.4 * w && mean(rows) < 0.4 * h, 'peak at (%g, %g) of %d x %d', ...
           mean(cols), mean(rows), w, h);
  end
end
