% plumeGrid demo: density and Jacobian of a synthetic plume, a labelled
% figure of the density, and a finite-difference check of one Jacobian column.
% `make demo` builds the module into build-demo and runs this script there;
% by hand: PLUMEGRID_BUILD=<build tree> octave-cli demo/demo.m (default: the
% checkout's build-demo, else build).

root = fileparts(fileparts(mfilename('fullpath')));   % the checkout, above demo/
buildDir = getenv('PLUMEGRID_BUILD');
if (isempty(buildDir))
  buildDir = fullfile(root, 'build-demo');
  if (!isfile(fullfile(buildDir, 'octave', 'plumeGrid.oct')))
    buildDir = fullfile(root, 'build');
  end
end
moduleDir = fullfile(buildDir, 'octave');
outDir = fullfile(buildDir, 'demo');
if (!isfile(fullfile(moduleDir, 'plumeGrid.oct')))
  fprintf(stderr, 'demo: %s not found; run `make demo` or `make build` first\n', ...
          fullfile(moduleDir, 'plumeGrid.oct'));
  exit(1);
end
addpath(moduleDir);

% Samples from a 32-bit linear congruential generator, in exact double
% arithmetic, so the data are the same on every machine and Octave version.
N = 50000;
draws = zeros(6, N);
state = 20261222;
for k = 1:numel(draws)
  state = mod(1664525 * state + 1013904223, 4294967296);
  draws(k) = (state + 0.5) / 4294967296;
end
% A plume from a source near TD = 0.5: samples thin out downstream, the
% centre line bends, and the cross-wind spread grows with distance.
along = 0.5 + 9 * draws(1, :) .* (0.3 + 0.7 * draws(2, :));
centre = 0.04 * along .* (along - 4);
across = (sum(draws(3:6, :)) - 2) * sqrt(3);   % approximately standard normal
TD = along';
RD = (centre + (0.1 + 0.12 * along) .* across)';

tdAxis = {0, 10, 160};
rdAxis = {-2, 3, 80};
tdCount = tdAxis{3}; rdCount = rdAxis{3};

tic; density = plumeGrid(TD, RD, tdAxis{:}, rdAxis{:}); tDensity = toc;
tic; [density2, J] = plumeGrid(TD, RD, tdAxis{:}, rdAxis{:}); tJacobian = toc;
assert(isequal(density, density2), 'density differs when the Jacobian is asked for');

% The figure: the density over the nodes' positions in TD and RD units
% (plumeGridPlot takes them from plumeGridNodes: node j at lo + (j - 1/2) *
% step), drawn by Octave's gnuplot toolkit into a PNG file (gnuplot's own
% cairo terminal), so no display is needed.
if (!exist(outDir, 'dir'))
  mkdir(outDir);
end
png = fullfile(outDir, 'plume_density.png');
try
  if (!any(strcmp(available_graphics_toolkits(), 'gnuplot'))
      || isempty(file_in_path(getenv('PATH'), 'gnuplot')))
    error('gnuplot not found');
  end
  warning('off', 'Octave:gnuplot-graphics');
  warning('off', 'print:nogs');   % the cairo terminal needs no Ghostscript
  graphics_toolkit('gnuplot');
  figureHandle = figure('visible', 'off', 'position', [0, 0, 900, 560], ...
                        'colormap', viridis(256));
  plumeGridPlot(density, tdAxis{:}, rdAxis{:}, 'ColorbarLabel', 'mass per node', 'Title', ...
                sprintf('plumeGrid density: N = %d samples of mass 1/N, mass kept %.4f', N, ...
                        sum(density)));
  print(figureHandle, png, '-dpngcairo');
  close(figureHandle);
catch err
  png = sprintf('skipped (%s; Debian: gnuplot-nox fonts-freefont-otf)', err.message);
end

% One Jacobian column against a central finite difference. J is read through
% find and rebuilt, since full and indexing assume sorted rows without repeats.
k = 1 + mod(7919, N);
h = 1e-6;
step = zeros(N, 1); step(k) = h;
fd = (plumeGrid(TD + step, RD, tdAxis{:}, rdAxis{:}) ...
      - plumeGrid(TD - step, RD, tdAxis{:}, rdAxis{:})) / (2 * h);
[i, j, v] = find(J);
column = full(sparse(i(j == k), 1, v(j == k), rows(J), 1));
relErr = max(abs(column - fd)) / max(abs(fd));

printf('plumeGrid demo\n');
printf('  grid        %d x %d nodes, TD [%g, %g], RD [%g, %g]\n', tdCount, rdCount, ...
       tdAxis{1}, tdAxis{2}, rdAxis{1}, rdAxis{2});
printf('  samples     %d (mass 1/N each)\n', N);
printf('  total mass  %.6f (mass that falls outside the grid is not redistributed)\n', ...
       sum(density));
printf('  Jacobian    %d x %d sparse, %d stored entries (16 per sample)\n', rows(J), ...
       columns(J), nnz(J));
printf('  time        %.1f ms density, %.1f ms density + Jacobian\n', 1e3 * tDensity, ...
       1e3 * tJacobian);
printf('  check       column %d vs central difference (h = %g): max relative error %.2e\n', ...
       k, h, relErr);
printf('  figure      %s\n', png);

if (!(relErr < 1e-6) || nnz(J) != 16 * N)
  fprintf(stderr, 'demo: Jacobian check FAILED\n');
  exit(1);
end

% The gradient without the matrix: plumeGridGrad gives J' * g, bit for bit,
% from the samples alone.
g = sin((1:rows(J))' / 50);
tic; gTD = plumeGridGrad(TD, RD, tdAxis{:}, rdAxis{:}, g); tGrad = toc;
sameGrad = isequal(typecast(gTD, 'uint64'), typecast(J' * g, 'uint64'));
printf('  gradient    plumeGridGrad %.1f ms, equal to J'' * g bit for bit: %s\n', 1e3 * tGrad, ...
       mat2str(sameGrad));
if (!sameGrad)
  fprintf(stderr, 'demo: gradient check FAILED\n');
  exit(1);
end
