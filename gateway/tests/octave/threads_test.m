% 'Threads', T changes no bit: every module that takes it, with T = 1, 2, 3
% and every core, gives the bits of its call without the option, on calls
% large enough to be shared (tiles, sample chunks), weighted and not, on grids
% whose rows alias and not, with NaN, infinite and far samples; and
% plumeGridDensity without 'Weights' gives plumeGrid's bits. Then the
% option's errors.

1;

function check(ok, what)
  if (! ok) error('threads_test: %s', what); end
end

rand('seed', 5); randn('seed', 5);
cores = nproc();
counts = unique([1, 2, 3, cores]);
% Grids beyond the caches (more than 2^17 cells), where the scatters go by
% tiles on several workers.
grids = {{0, 1, 512, 0, 1, 300}, {-2, 3, 641, 1, 2, 230}};
n = 70000;
for gi = 1:numel(grids)
  g = grids{gi};
  cells = g{3} * g{6};
  TD = g{1} + (g{2} - g{1}) * (1.2 * rand(n, 1) - 0.1);
  RD = g{4} + (g{5} - g{4}) * (1.2 * rand(n, 1) - 0.1);
  TD(11:13) = [NaN; Inf; -1e300]; RD(21:23) = [-Inf; NaN; 1e300];
  W = (3 * rand(n, 1) - 1) / n; W(1:9:end) = 0;
  G = randn(cells, 2); G(1, 2) = NaN;
  Y = randn(n, 2); Y2 = randn(2 * n, 2);
  d0 = plumeGrid(TD, RD, g{:});
  [d1, J1] = plumeGrid(TD, RD, g{:});
  check(same_bits(plumeGridDensity(TD, RD, g{:}), d0), 'plumeGridDensity is not plumeGrid');
  for weighted = [false, true]
    w = {};
    if (weighted) w = {'Weights', W}; end
    ref = struct();
    ref.d = plumeGridDensity(TD, RD, g{:}, w{:});
    [ref.dj, ref.J] = plumeGridDensity(TD, RD, g{:}, w{:});
    [ref.c, ref.cj] = plumeGridJacobian(TD, RD, g{:}, w{:});
    [ref.gt, ref.gr] = plumeGridGrad(TD, RD, g{:}, G, w{:});
    ref.jy = plumeGridJacobianMultiply(TD, RD, g{:}, Y, 1, w{:});
    ref.jb = plumeGridJacobianMultiply(TD, RD, g{:}, Y2, 1, w{:}, 'Variables', 'both');
    ref.jt = plumeGridJacobianMultiply(TD, RD, g{:}, G, -1, w{:}, 'Variables', 'rd');
    ref.jn = plumeGridJacobianMultiply(TD, RD, g{:}, Y2, 0, w{:}, 'Variables', 'both');
    ref.v = plumeGridInterp(TD, RD, g{:}, G);
    for T = counts
      label = sprintf('grid %d, %d threads%s', gi, T, repmat(', weighted', 1, weighted));
      % The option's name in any case, its value double or integer.
      t = {'Threads', T};
      if (T == 2) t = {'THREADS', int32(T)}; end
      if (T == 3) t = {'threads', uint8(T)}; end
      check(same_bits(plumeGridDensity(TD, RD, g{:}, w{:}, t{:}), ref.d), ['density, ' label]);
      [d, J] = plumeGridDensity(TD, RD, g{:}, t{:}, w{:});
      check(same_bits(d, ref.dj) && same_bits(J, ref.J), ['two-output density, ' label]);
      [d, J] = plumeGridJacobian(TD, RD, g{:}, w{:}, t{:});
      check(same_bits(d, ref.c) && same_bits(J, ref.cj), ['plumeGridJacobian, ' label]);
      [gt, gr] = plumeGridGrad(TD, RD, g{:}, G, w{:}, t{:});
      check(same_bits(gt, ref.gt) && same_bits(gr, ref.gr), ['plumeGridGrad, ' label]);
      check(same_bits(plumeGridJacobianMultiply(TD, RD, g{:}, Y, 1, w{:}, t{:}), ref.jy), ...
            ['J * Y, ' label]);
      check(same_bits(plumeGridJacobianMultiply(TD, RD, g{:}, Y2, 1, w{:}, 'Variables', ...
                                                'both', t{:}), ref.jb), ['[J_TD, J_RD] * Y, ' label]);
      check(same_bits(plumeGridJacobianMultiply(TD, RD, g{:}, G, -1, t{:}, w{:}, ...
                                                'Variables', 'rd'), ref.jt), ["J_RD' * G, " label]);
      check(same_bits(plumeGridJacobianMultiply(TD, RD, g{:}, Y2, 0, w{:}, t{:}, 'Variables', ...
                                                'both'), ref.jn), ["J' * (J * Y), " label]);
      check(same_bits(plumeGridInterp(TD, RD, g{:}, G, t{:}), ref.v), ['interp, ' label]);
    end
  end
  check(same_bits(d0, d1) && same_bits(plumeGridDensity(TD, RD, g{:}, 'Threads', cores), d0), ...
        'the default-thread density against plumeGrid');
end

% Anything but a positive integer value in a real double or integer scalar
% is refused, before anything is allocated.
g = {0, 1, 8, 0, 1, 8};
bad = {0, -1, 1.5, NaN, Inf, -Inf, [1, 2], [], complex(2, 0), complex(2, 1), single(2), true, ...
       'a', {2}, int8(-3), uint8(0), sparse(2)};
for k = 1:numel(bad)
  calls = {@() plumeGridDensity(0.5, 0.5, g{:}, 'Threads', bad{k}), ...
           @() plumeGridInterp(0.5, 0.5, g{:}, zeros(64, 1), 'Threads', bad{k}), ...
           @() plumeGridGrad(0.5, 0.5, g{:}, zeros(64, 1), 'Threads', bad{k}), ...
           @() plumeGridJacobian(0.5, 0.5, g{:}, 'Threads', bad{k}), ...
           @() plumeGridJacobianMultiply(0.5, 0.5, g{:}, 1, 1, 'Threads', bad{k})};
  for c = 1:numel(calls)
    try
      calls{c}();
      error('threads_test: value %d accepted by call %d', k, c);
    catch err
      check(strcmp(err.identifier, 'plumeGrid:threads'), ...
            sprintf('value %d, call %d: %s (%s)', k, c, err.message, err.identifier));
    end
  end
end
% plumeGrid keeps its eight arguments.
try
  plumeGrid(0.5, 0.5, g{:}, 'Threads', 2);
  error('threads_test: plumeGrid took an option');
catch err
  check(strcmp(err.identifier, 'plumeGrid:nargin'), err.identifier);
end
