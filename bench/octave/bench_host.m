% Host-level benchmark: plumeGrid (the native module) against the same density and Jacobian written
% in vectorised Octave, against a nearest-cell histogram (1/16th of the work),
% and against plumeGridNull, a module with the same signature that does no
% arithmetic (the floor for a call with these outputs). Medians of interleaved
% repetitions, printed as ratios.
%
% Run from the repository root:  octave-cli bench/octave/bench_host.m
1;

function [nodes, weights, slopes] = stencil_octave (x, lo, hi, count)
  % The axis stencil for a column of samples; columns are the slots k+2 .. k-1.
  c6 = 1 / 6;
  step = (hi - lo) / count;
  u = (x - lo) / step + 0.5;
  f = floor (u);
  t = u - f;
  w0 = ((t * c6) .* t) .* t;
  w3 = ((t - 1) .* (t * 0.5) + c6) - w0;
  w1 = (t - w0 * 2) + w3;
  w2 = ((1 - w0) - w1) - w3;
  weights = [w0, w1, w2, w3];
  nodes = f + [2, 1, 0, -1];
  outside = ! (nodes >= 0 & nodes < count);   % NaN nodes are outside too
  nodes(outside) = 0;
  weights(outside) = 0;
  if (nargout > 2)
    s0 = (t * 0.5) .* t;
    s3 = (t - 0.5) - s0;
    s1 = (1 - s0 * 2) + s3;
    s2 = ((-s0) - s1) - s3;
    slopes = [s0, s1, s2, s3];
    slopes(outside) = 0;
  endif
endfunction

function [d, J] = density_octave (TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount)
  n = numel (TD);
  j = kron (1:4, ones (1, 4));    % TD slot of entry 4 (j-1) + m
  m = repmat (1:4, 1, 4);         % RD slot
  if (nargout > 1)
    [tn, tw, ts] = stencil_octave (TD(:), tdLo, tdHi, tdCount);
  else
    [tn, tw] = stencil_octave (TD(:), tdLo, tdHi, tdCount);
  endif
  [rn, rw] = stencil_octave (RD(:), rdLo, rdHi, rdCount);
  cells = tn(:, j) + tdCount * rn(:, m);           % n x 16, 0-based
  products = rw(:, m) .* ((1 / n) * tw(:, j));
  d = accumarray (cells(:) + 1, products(:), [tdCount * rdCount, 1]);
  if (nargout > 1)
    invNh = 1 / (n * ((tdHi - tdLo) / tdCount));
    values = (invNh * ts(:, j)) .* rw(:, m);
    columns = repmat ((1:n)', 1, 16);
    J = sparse (cells(:) + 1, columns(:), values(:), tdCount * rdCount, n);
  endif
endfunction

function h = histogram_octave (TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount)
  a = floor ((TD(:) - tdLo) / ((tdHi - tdLo) / tdCount));
  b = floor ((RD(:) - rdLo) / ((rdHi - rdLo) / rdCount));
  keep = a >= 0 & a < tdCount & b >= 0 & b < rdCount;
  h = accumarray (a(keep) + tdCount * b(keep) + 1, 1, [tdCount * rdCount, 1]) / numel (TD);
endfunction

% The materialised routes, with J' kept inside the product (as a value of its
% own, J' would be a sorted copy first).
function out = grad_materialised (args, G)
  [~, J] = plumeGrid (args{:});
  out = J' * G;
endfunction

function out = multiply_materialised (args, Y)
  [~, J] = plumeGrid (args{:});
  out = J * Y;
endfunction

function [TD, RD] = mixture_samples (n)
  % Fixed-seed mixture of Gaussians over the unit square, a little outside.
  randn ("state", 20261222);
  rand ("state", 20261222);
  centre = [0.30 0.40; 0.65 0.70; 0.50 0.20; 0.80 0.35; 0.20 0.80];
  sigma = [0.08 0.05; 0.05 0.10; 0.15 0.04; 0.03 0.03; 0.12 0.12];
  share = cumsum ([0.30 0.25 0.20 0.15 0.10]);
  k = arrayfun (@(r) find (r <= share, 1), rand (n, 1));
  TD = centre(k, 1) + sigma(k, 1) .* randn (n, 1);
  RD = centre(k, 2) + sigma(k, 2) .* randn (n, 1);
endfunction

here = fileparts (mfilename ("fullpath"));
root = fileparts (fileparts (here));
build = getenv ("BUILD");
if (isempty (build))
  build = fullfile (root, "build");
endif
addpath (fullfile (build, "octave"));
addpath (fullfile (build, "octave-bench"));

% BENCH_BASELINE=<another build folder>: its plumeGrid runs beside this one
% (as plumeGridBaseline), for before/after figures from one run.
baseline = getenv ("BENCH_BASELINE");
if (! isempty (baseline))
  % Builds from 1.2.0 on keep their MEX modules in octave-mex.
  baselineMex = fullfile (baseline, "octave-mex");
  if (! isfolder (baselineMex))
    baselineMex = fullfile (baseline, "octave");
  endif
  baselineDir = tempname ();
  mkdir (baselineDir);
  copyfile (fullfile (baselineMex, "plumeGrid.mex"),
            fullfile (baselineDir, "plumeGridBaseline.mex"));
  copyfile (fullfile (baselineMex, "plumeGridGrad.mex"),
            fullfile (baselineDir, "plumeGridGradBaseline.mex"));
  copyfile (fullfile (baselineMex, "plumeGridJacobianMultiply.mex"),
            fullfile (baselineDir, "plumeGridJacobianMultiplyBaseline.mex"));
  addpath (baselineDir);
endif

% plumeGrid's two-output call followed by the find/sparse canonical copy.
function [J, d] = canonical_copy (varargin)
  [d, J0] = plumeGrid (varargin{:});
  [i, j, v] = find (J0);
  clear J0;
  J = sparse (i, j, v, numel (d), numel (varargin{1}));
endfunction

% Each call once per repetition, in a fresh order each time when shuffled.
function times = interleaved (calls, reps, shuffle)
  times = zeros (reps, numel (calls));
  for r = 1:reps
    order = 1:numel (calls);
    if (shuffle)
      order = randperm (numel (calls));
    endif
    for c = order
      t0 = tic ();
      out = calls{c}();
      times(r, c) = toc (t0);
      clear out;
    endfor
  endfor
endfunction

function out = call_repeatedly (f, count)
  for k = 1:count
    out = f ();
  endfor
endfunction

function s = ifelse_order (sorted)
  if (sorted) s = "sorted along TD"; else s = "arrival order"; end
endfunction

function kb = resident_kb ()
  status = fileread ("/proc/self/status");
  kb = str2double (regexp (status, 'VmRSS:\s*(\d+)', "tokens", "once"){1});
endfunction

reps = 5;
if (! isempty (getenv ("BENCH_REPS")))
  reps = str2double (getenv ("BENCH_REPS"));
endif
n = 1e6;
if (! isempty (getenv ("BENCH_SAMPLES")))   % a smaller run to try the script out
  n = str2double (getenv ("BENCH_SAMPLES"));
endif
[TD, RD] = mixture_samples (n);
printf ("Host-level benchmark: N = %d, medians of %d interleaved repetitions\n", n, reps);
for g = [256, 2048]
  args = {TD, RD, 0, 1, g, 0, 1, g};
  % Agreement first: accumarray sums in its own order, so the density agrees
  % to rounding only; each Jacobian value is one product, the same as the module's.
  [dm, Jm] = plumeGrid (args{:});
  [dOct, Jo] = density_octave (args{:});
  relDensity = max (abs (dm - dOct)) / max (abs (dm));
  % The module stores each column's rows in slot order, not ascending, so it
  % is compared through its triplets, which sparse() puts in canonical form.
  [i, j, v] = find (Jm);
  jacobianDiff = full (max (max (abs (sparse (i, j, v, rows (Jm), columns (Jm)) - Jo))));
  printf ("\ngrid %d x %d: density max rel. difference %.2e, Jacobian max abs. difference %g\n",
          g, g, relDensity, jacobianDiff);
  if (! (relDensity <= 1e-12) || jacobianDiff != 0)
    error ("bench_host: the Octave implementation and the module disagree");
  endif
  clear dm Jm dOct Jo i j v;

  names = {"module", "module2", "null", "null2", "octave", "octave2", "histogram"};
  calls = {@() plumeGrid(args{:}), @() nthargout(1:2, @plumeGrid, args{:}), ...
           @() plumeGridNull(args{:}), @() nthargout(1:2, @plumeGridNull, args{:}), ...
           @() density_octave(args{:}), @() nthargout(1:2, @density_octave, args{:}), ...
           @() histogram_octave(args{:})};
  if (! isempty (baseline))
    names = [names, {"base", "base2"}];
    calls = [calls, {@() plumeGridBaseline(args{:}), ...
                     @() nthargout(1:2, @plumeGridBaseline, args{:})}];
  endif
  med = median (interleaved (calls, reps, false), 1);
  T = cell2struct (num2cell (med), names, 2);
  printf ("  median seconds: module %.4f, module+J %.4f, null %.4f, null+J %.4f,\n",
          T.module, T.module2, T.null, T.null2);
  printf ("                  octave %.4f, octave+J %.4f, histogram %.4f\n",
          T.octave, T.octave2, T.histogram);
  printf ("  octave density / module density         %8.1f x\n", T.octave / T.module);
  printf ("  histogram / module density              %8.2f x\n", T.histogram / T.module);
  printf ("  octave density+J / module density+J     %8.1f x\n", T.octave2 / T.module2);
  printf ("  module density / null one-output call   %8.2f x\n", T.module / T.null);
  printf ("  module density+J / null two-output call %8.2f x\n", T.module2 / T.null2);
  if (! isempty (baseline))
    printf ("  baseline: density %.4f, density+J %.4f; / null: %.2f x, %.2f x\n",
            T.base, T.base2, T.base / T.null, T.base2 / T.null2);
  endif
endfor

% The same samples sorted along TD against arrival order, on grids whose rows
% alias (a multiple of 32 nodes). (The do-nothing module is no measure of the
% kernel's share here: it creates its outputs the usual way, zeroing them,
% which on 4096 x 4096 takes longer than the whole call.)
[~, order] = sort (TD);
for g = [256, 4096]
  args = {TD, RD, 0, 1, g, 0, 1, g};
  sortedArgs = {TD(order), RD(order), 0, 1, g, 0, 1, g};
  names = {"arrival", "sorted"};
  calls = {@() plumeGrid(args{:}), @() plumeGrid(sortedArgs{:})};
  if (! isempty (baseline))
    names = [names, {"base", "baseSorted"}];
    calls = [calls, {@() plumeGridBaseline(args{:}), @() plumeGridBaseline(sortedArgs{:})}];
  endif
  T = cell2struct (num2cell (median (interleaved (calls, reps, false), 1)), names, 2);
  printf ("\ndensity on %d x %d: median seconds arrival %.4f, sorted along TD %.4f:\n", g, g,
          T.arrival, T.sorted);
  printf ("  sorted / arrival %.2f x\n", T.sorted / T.arrival);
  if (! isempty (baseline))
    printf ("  baseline: arrival %.4f, sorted %.4f: sorted / arrival %.2f x\n", T.base,
            T.baseSorted, T.baseSorted / T.base);
  endif
endfor

% Weights and the products' variables beside the calls without them: the
% weighted density against plumeGrid's density-only call (both sample
% orders), the weighted gradient and products, and J_RD and [J_TD, J_RD]
% products against the J_TD ones.
W = (1 + 0.5 * sin (1:n)') / n;
for g = [256, 2048]
  for sorted = [false, true]
    if (sorted) s = order; else s = 1:n; end
    args = {TD(s), RD(s), 0, 1, g, 0, 1, g};
    Ws = W(s); % outside the timed calls: the reordering is not the module's time
    G = ones (g * g, 1); Y = cos (1:n)'; Y2 = [Y; Y];
    names = {"density", "weighted", "grad", "gradW", "timesTD", "timesRD", "timesBoth", ...
             "normalTD", "normalRD", "timesW", "normalW"};
    calls = {@() plumeGrid(args{:}), @() plumeGridDensity(args{:}, "Weights", Ws), ...
             @() plumeGridGrad(args{:}, G), @() plumeGridGrad(args{:}, G, "Weights", Ws), ...
             @() plumeGridJacobianMultiply(args{:}, Y, 1), ...
             @() plumeGridJacobianMultiply(args{:}, Y, 1, "Variables", "RD"), ...
             @() plumeGridJacobianMultiply(args{:}, Y2, 1, "Variables", "both"), ...
             @() plumeGridJacobianMultiply(args{:}, Y, 0), ...
             @() plumeGridJacobianMultiply(args{:}, Y, 0, "Variables", "RD"), ...
             @() plumeGridJacobianMultiply(args{:}, Y, 1, "Weights", Ws), ...
             @() plumeGridJacobianMultiply(args{:}, Y, 0, "Weights", Ws)};
    % Shuffled, so that no call always follows the one that shares its inputs;
    % three times the repetitions, since the ratios sought are within 10%.
    T = cell2struct (num2cell (median (interleaved (calls, 3 * reps, true), 1)), names, 2);
    printf ("\n%d x %d, %s: weighted density / density %.2f x, weighted / plain gradient %.2f x\n",
            g, g, ifelse_order (sorted), T.weighted / T.density, T.gradW / T.grad);
    printf ("  J_RD * Y / J_TD * Y %.2f x, [J_TD, J_RD] * Y / J_TD * Y %.2f x, ",
            T.timesRD / T.timesTD, T.timesBoth / T.timesTD);
    printf ("J_RD' * (J_RD * Y) / J_TD' * (J_TD * Y) %.2f x\n", T.normalRD / T.normalTD);
    printf ("  weighted / plain: J * Y %.2f x, J' * (J * Y) %.2f x\n", T.timesW / T.timesTD,
            T.normalW / T.normalTD);
  endfor
endfor

% Small outputs, where a call's fixed costs show: many calls per timing.
small = 1000;
calls = 200;
args = {TD(1:small), RD(1:small), 0, 1, 300, 0, 1, 200};
names = {"module", "module2", "null", "null2"};
fns = {@() plumeGrid(args{:}), @() nthargout(1:2, @plumeGrid, args{:}), ...
       @() plumeGridNull(args{:}), @() nthargout(1:2, @plumeGridNull, args{:})};
if (! isempty (baseline))
  names = [names, {"base", "base2"}];
  fns = [fns, {@() plumeGridBaseline(args{:}), @() nthargout(1:2, @plumeGridBaseline, args{:})}];
endif
fns = cellfun (@(f) @() call_repeatedly (f, calls), fns, "UniformOutput", false);
T = cell2struct (num2cell (median (interleaved (fns, reps, false), 1) / calls), names, 2);
printf ("\ngrid 300 x 200, %d samples: median microseconds per call: module %.1f, module+J %.1f,\n",
        small, 1e6 * T.module, 1e6 * T.module2);
printf ("  null %.1f, null+J %.1f; module / null %.2f x, module+J / null+J %.2f x\n",
        1e6 * T.null, 1e6 * T.null2, T.module / T.null, T.module2 / T.null2);
if (! isempty (baseline))
  printf ("  baseline %.1f, baseline+J %.1f; / null %.2f x, %.2f x\n", 1e6 * T.base,
          1e6 * T.base2, T.base / T.null, T.base2 / T.null2);
endif

% Memory the host keeps after large calls whose outputs are gone.
args = {TD, RD, 0, 1, 2048, 0, 1, 2048};
before = resident_kb ();
for k = 1:24
  [d, J] = plumeGrid (args{:});
  clear d J;
endfor
printf ("\nresident memory after 24 calls with both outputs on 2048 x 2048: %+.1f MiB\n",
        (resident_kb () - before) / 1024);

% The product modules against the materialised Jacobian and a host product,
% and against the density-only call, N samples on 256 x 256, K = 1.
args = {TD, RD, 0, 1, 256, 0, 1, 256};
G = sin ((1:256^2)' * 1e-3);
Y = cos ((1:n)' * 1e-2);
names = {"grad", "gradJ", "multiply", "multiplyJ", "density"};
calls = {@() plumeGridGrad(args{:}, G), ...
         @() grad_materialised(args, G), ...
         @() plumeGridJacobianMultiply(args{:}, Y, 1), ...
         @() multiply_materialised(args, Y), ...
         @() plumeGrid(args{:})};
if (! isempty (baseline))
  names = [names, {"gradBase", "multiplyBase"}];
  calls = [calls, {@() plumeGridGradBaseline(args{:}, G), ...
                   @() plumeGridJacobianMultiplyBaseline(args{:}, Y, 1)}];
endif
T = cell2struct (num2cell (median (interleaved (calls, reps, false), 1)), names, 2);
printf ("\nproducts, grid 256 x 256, K = 1: median seconds: plumeGridGrad %.4f, [~, J] = plumeGrid; J' * G %.4f,\n",
        T.grad, T.gradJ);
printf ("  plumeGridJacobianMultiply(..., 1) %.4f, [~, J] = plumeGrid; J * Y %.4f, plumeGrid density %.4f\n",
        T.multiply, T.multiplyJ, T.density);
printf ("  J' * G materialised / plumeGridGrad                 %6.1f x (at least 15)\n", T.gradJ / T.grad);
printf ("  J * Y materialised / plumeGridJacobianMultiply      %6.1f x (at least 20)\n", T.multiplyJ / T.multiply);
printf ("  plumeGridGrad / plumeGrid density                   %6.2f x (at most 2.5)\n", T.grad / T.density);
if (! isempty (baseline))
  printf ("  baseline: plumeGridGrad %.4f, plumeGridJacobianMultiply %.4f\n",
          T.gradBase, T.multiplyBase);
  printf ("  J' * G materialised / baseline plumeGridGrad        %6.1f x\n", T.gradJ / T.gradBase);
  printf ("  J * Y materialised / baseline multiply              %6.1f x\n",
          T.multiplyJ / T.multiplyBase);
  printf ("  baseline plumeGridGrad / plumeGrid density          %6.2f x\n", T.gradBase / T.density);
endif

% plumeGridInterp against plumeGridGrad (the same gather of 16 cells per
% sample, K = 1), and against S' * F through the spreading matrix S built in
% Octave from the same stencils (values rdWeight .* tdWeight, sparse()).
function S = spreading_octave (TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount)
  j = kron (1:4, ones (1, 4));
  m = repmat (1:4, 1, 4);
  [tn, tw] = stencil_octave (TD(:), tdLo, tdHi, tdCount);
  [rn, rw] = stencil_octave (RD(:), rdLo, rdHi, rdCount);
  cells = tn(:, j) + tdCount * rn(:, m);
  columns = repmat ((1:numel (TD))', 1, 16);
  S = sparse (cells(:) + 1, columns(:), rw(:, m) .* tw(:, j), tdCount * rdCount, numel (TD));
endfunction

function out = interp_materialised (args, F)
  S = spreading_octave (args{:});
  out = S' * F;
endfunction

printf ("\nplumeGridInterp, K = 1: N = %d, medians of %d interleaved repetitions\n", n, reps);
for g = [256, 2048, 4096]
  args = {TD, RD, 0, 1, g, 0, 1, g};
  F = sin ((1:g^2)' * 1e-3);
  names = {"interp", "grad"};
  calls = {@() plumeGridInterp(args{:}, F), @() plumeGridGrad(args{:}, F)};
  if (g <= 2048)
    % The materialised S sums duplicate entries and sorts its rows: equal to rounding.
    V = plumeGridInterp (args{:}, F);
    if (! (max (abs (V - interp_materialised (args, F))) <= 1e-12 * max (abs (V))))
      error ("bench_host: plumeGridInterp and S' * F of the Octave-built S disagree");
    endif
    clear V;
    names = [names, {"materialised"}];
    calls = [calls, {@() interp_materialised(args, F)}];
  endif
  % In a shuffled order: in a fixed one the interpolation always followed the
  % materialised route, which leaves its inputs out of the caches, and the
  % gradient always followed the interpolation (1.08x at 2048^2 for 1.00x).
  T = cell2struct (num2cell (median (interleaved (calls, reps, true), 1)), names, 2);
  printf ("  grid %4d: plumeGridInterp %.4f s, plumeGridGrad %.4f s: interp / grad %5.2f x (at most 1.1)\n",
          g, T.interp, T.grad, T.interp / T.grad);
  if (g <= 2048)
    printf ("             S built in Octave, S' * F %.4f s: / plumeGridInterp %6.1f x (at least 20)\n",
            T.materialised, T.materialised / T.interp);
  endif
endfor

% plumeGridJacobian against plumeGrid's two-output call, and against that call
% followed by the find/sparse canonical copy, which gives the same matrix.
% Every call gets its output memory the same way.
creps = 9;
printf ("\nplumeGridJacobian: N = %d, medians of %d interleaved repetitions\n", n, creps);
for g = [256, 2048]
  args = {TD, RD, 0, 1, g, 0, 1, g};
  [J, d] = plumeGridJacobian (args{:});
  [Jc, dc] = canonical_copy (args{:});
  [ij, jj, vj] = find (J);
  [ic, jc, vc] = find (Jc);
  if (! (isequal (ij, ic) && isequal (jj, jc)
         && isequal (typecast (vj, "uint64"), typecast (vc, "uint64"))
         && isequal (typecast (d, "uint64"), typecast (dc, "uint64"))))
    error ("bench_host: plumeGridJacobian is not the canonical copy of plumeGrid's J");
  endif
  clear J d Jc dc ij jj vj ic jc vc;
  % Two interleavings: the copy's large frees leave the heap cold for the
  % call after it, so the copy is timed only against plumeGridJacobian,
  % which always comes right after it there (which can only favour the copy).
  % Within each, a fresh order in every repetition.
  modules = {@() nthargout(1:2, @plumeGrid, args{:}), ...
             @() nthargout(1:2, @plumeGridJacobian, args{:}), ...
             @() plumeGridJacobian(args{:})};
  copies = {@() nthargout(1:2, @canonical_copy, args{:}), ...
            @() nthargout(1:2, @plumeGridJacobian, args{:})};
  rand ("state", g);
  med = median (interleaved (modules, creps, true), 1);
  medCopy = median (interleaved (copies, creps, false), 1);
  printf ("\ngrid %d x %d: median seconds: plumeGrid [d, J] %.4f, plumeGridJacobian [J, d] %.4f,\n",
          g, g, med(1), med(2));
  printf ("                  J alone %.4f; plumeGrid [d, J] + find/sparse copy %.4f against %.4f\n",
          med(3), medCopy(1), medCopy(2));
  printf ("  plumeGridJacobian [J, d] / plumeGrid [d, J]          %6.2f x  (goal <= 1.1)\n",
          med(2) / med(1));
  printf ("  plumeGrid [d, J] + copy / plumeGridJacobian [J, d]   %6.2f x  (goal >= 3)\n",
          medCopy(1) / medCopy(2));
  printf ("  plumeGridJacobian J alone / plumeGrid [d, J]         %6.2f x\n", med(3) / med(1));
endfor

% Threads: each module with its default thread count against 'Threads', 1
% (and plumeGridDensity against plumeGrid, which runs on one core), 10 N
% samples on 4096 x 4096; then a small call, where the default must not cost.
cores = nproc ();
tn = 10 * n;
[tTD, tRD] = mixture_samples (tn);
targs = {tTD, tRD, 0, 1, 4096, 0, 1, 4096};
G = ones (4096 * 4096, 1);
calls = {@() plumeGrid (targs{:}), ...
         @() plumeGridDensity (targs{:}), ...
         @() plumeGridDensity (targs{:}, "Threads", 1), ...
         @() plumeGridGrad (targs{:}, G), ...
         @() plumeGridGrad (targs{:}, G, "Threads", 1), ...
         @() plumeGridInterp (targs{:}, G), ...
         @() plumeGridInterp (targs{:}, G, "Threads", 1)};
T = median (interleaved (calls, reps, true), 1);
printf ("\nthreads, %d processors here, N = %d on 4096 x 4096: median seconds\n", cores, tn);
printf ("  plumeGrid %.4f, plumeGridDensity %.4f (Threads 1: %.4f): plumeGrid / default %.2f x\n",
        T(1), T(2), T(3), T(1) / T(2));
printf ("  plumeGridGrad %.4f (Threads 1: %.4f): %.2f x; plumeGridInterp %.4f (Threads 1: %.4f): %.2f x\n",
        T(4), T(5), T(5) / T(4), T(6), T(7), T(7) / T(6));
clear tTD tRD targs G;
[sTD, sRD] = mixture_samples (1000);
sargs = {sTD, sRD, 0, 1, 64, 0, 1, 64};
calls = {@() call_repeatedly (@() plumeGridDensity (sargs{:}), 200), ...
         @() call_repeatedly (@() plumeGridDensity (sargs{:}, "Threads", 1), 200)};
T = median (interleaved (calls, reps, true), 1) / 200;
printf ("  N = 1000 on 64 x 64: plumeGridDensity %.1f us, Threads 1 %.1f us: default / Threads 1 %.2f x\n",
        1e6 * T(1), 1e6 * T(2), T(1) / T(2));
% Every module of the registry (plumegrid_modules from the build,
% registry_forms from the tests) in its call with the most outputs and its
% operand, K = 2, N samples on 256 x 256, against plumeGrid's density-only
% call: a line per module, made from its registry row.
addpath (fullfile (build, "registry"));
addpath (fullfile (root, "gateway", "tests", "octave"));
args = {TD, RD, 0, 1, 256, 0, 1, 256};
G = sin ((1:256^2)' * 1e-3);
Y = cos ((1:n)' * 1e-2);
registry = plumegrid_modules ();
forms = registry_forms (registry, [G, -G], [Y, -Y], ones (n, 1) / n);
calls = {@() plumeGrid(args{:})};
labels = {};
for m = registry
  rowsOf = find (strcmp (forms(:, 1), m.name));
  [name, extra, nout] = forms{rowsOf(m.maxOutputs + 1), :};
  calls{end+1} = @() nthargout (1:nout, str2func (name), args{:}, extra{:});
  labels{end+1} = sprintf ("%s, %d output(s)", name, nout);
endfor
med = median (interleaved (calls, reps, true), 1);
printf ("\nevery module, grid 256 x 256, K = 2: median seconds, and / plumeGrid density (%.4f s)\n",
        med(1));
for k = 1:numel (labels)
  printf ("  %-44s %.4f s  %6.2f x\n", labels{k}, med(k + 1), med(k + 1) / med(1));
endfor
clear G Y forms calls;

% Peak memory in a process of its own, so that nothing above counts; then the
% native modules against their MEX forms (and BENCH_BASELINE's), back to back
% and after an idle pause, with their peak memory, in another.
% Last, the same with plumeGridBuild's modules (the package's flags) as the
% native ones: their "native / MEX" lines against the CMake build's show
% whether the two builds run alike.
inhost = fullfile (build, "octave-inhost");
addpath (root);
plumeGridBuild (inhost);
runs = {"bench_memory.m", "";  "bench_forms.m", "";  "bench_forms.m", inhost};
for r = 1:rows (runs)
  status = system (sprintf ("BUILD='%s' BENCH_NATIVE='%s' octave-cli --no-gui --no-window-system --no-history --quiet %s",
                            build, runs{r, 2}, fullfile (here, runs{r, 1})));
  if (status != 0)
    error ("bench_host: %s failed", runs{r, 1});
  endif
endfor
