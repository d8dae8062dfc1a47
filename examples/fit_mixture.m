% Fit of a mixture's component masses and a common TD shift with Octave's
% fminunc, through sample weights.
%
% Three clouds of samples (components k = 1..3, N_k samples each) carry the
% masses m_k, shared out over their samples: sample i of component k has the
% weight W(i) = m_k / N_k, that is W = C * m with the N x 3 matrix C of
% 1 / N_k entries. All of them move by a shift s along TD. The density is
%   d(m, s) = plumeGridDensity (TD0 + s, RD, grid{:}, 'Weights', C * m),
% linear in the weights, so with r = d - target the gradient of
%   f = 0.5 * scale * sum (r.^2)
% with respect to the weights is scale * plumeGridInterp (..., r): r at every
% sample, with the density's kernel (d = S * W, so df/dW = scale * S' * r).
% For the masses it is C' times that; for the shift, the sum over samples of
% the weighted gradient, scale * sum (plumeGridGrad (..., r, 'Weights', W)).
% (scale as in fit_fminunc: a relative misfit, for fminunc's tolerances.)
%
% Run with the modules on the path (addpath build/octave, or pkg load
% plumegrid); set N before running for another sample count.
if (! exist ('N', 'var'))
  N = 1e6;
end

function [f, g] = misfit (q, x, scale)
  m = q(1:3); TD = x.TD0 + q(4);
  W = x.C * m;
  r = plumeGridDensity (TD, x.RD, x.grid{:}, 'Weights', W) - x.target;
  f = 0.5 * scale * (r' * r);
  if (nargout > 1)
    dfdW = scale * plumeGridInterp (TD, x.RD, x.grid{:}, r);
    g = [x.C' * dfdW; scale * sum(plumeGridGrad (TD, x.RD, x.grid{:}, r, 'Weights', W))];
  end
end

old = randn ('state');
randn ('state', 29);       % the same samples in every run
counts = round (N * [0.5, 0.3, 0.2]);
counts(3) = N - counts(1) - counts(2);
centres = [1.2, 1.0; 2.4, 2.0; 3.0, 0.9];
x.TD0 = []; x.RD = []; x.C = sparse (N, 3);
first = 1;
for k = 1:3
  x.TD0 = [x.TD0; centres(k, 1) + 0.25 * randn(counts(k), 1)];
  x.RD = [x.RD; centres(k, 2) + 0.2 * randn(counts(k), 1)];
  x.C(first:first + counts(k) - 1, k) = 1 / counts(k);
  first += counts(k);
end
randn ('state', old);
x.C = full (x.C);
x.grid = {0, 4, 256, 0, 3, 256};
qTrue = [0.2; 0.5; 0.3; 0.1];          % masses m_1..m_3, shift s
x.target = plumeGridDensity (x.TD0 + qTrue(4), x.RD, x.grid{:}, 'Weights', x.C * qTrue(1:3));
scale = 1 / (x.target' * x.target);

q0 = [1/3; 1/3; 1/3; 0];
tic;
[q, f, info, out] = fminunc (@(q) misfit (q, x, scale), q0, optimset ('GradObj', 'on'));
seconds = toc;
printf ('fminunc: masses [%.6f %.6f %.6f], shift %.6f (true [%g %g %g], %g), %d iterations, %.2f s\n', ...
        q, qTrue, out.iterations, seconds);
relErr = max (abs (q - qTrue) ./ abs (qTrue));
if (relErr > 1e-3)
  error ('fit_mixture: relative error %g: the known parameters were not reached', relErr);
end
