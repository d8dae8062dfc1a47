% Fit of three TD parameters with Octave's fminunc and the exact gradient.
%
% The model (plume_model.m): TD = dTDdp * p, p = [shift; width; drift], RD
% known. The misfit of the density d(p) to the target is
%   f(p) = 0.5 * scale * sum((d(p) - target).^2)
% and by the chain rule its gradient is
%   scale * dTDdp' * (J' * (d(p) - target)),
% where J' * r is plumeGridGrad(TD, RD, grid{:}, r): J is never formed.
%
% Why scale: the density is mass per node (it sums to 1 over 65 536 nodes),
% so sum(target.^2) is only 7e-5 and the unscaled misfit starts near 1e-5;
% fminunc's default tolerances are then met before p is: unscaled, it stops
% with the drift at 0.2987 for 0.3. Dividing by target' * target makes f a
% relative misfit that starts near 1 and leaves the defaults meaningful
% (tightening TolFun to 1e-14 instead works too).
%
% Run with the modules on the path (addpath build/octave, or pkg load
% plumegrid); set N before running for another sample count.
if (! exist ('N', 'var'))
  N = 1e6;
end

function [f, g] = misfit (p, m, scale)
  TD = m.dTDdp * p;
  r = plumeGrid (TD, m.RD, m.grid{:}) - m.target;
  f = 0.5 * scale * (r' * r);
  if (nargout > 1)
    g = scale * (m.dTDdp' * plumeGridGrad (TD, m.RD, m.grid{:}, r));
  end
end

m = plume_model (N);
scale = 1 / (m.target' * m.target);
options = optimset ('GradObj', 'on');
tic;
[p, f, info, out] = fminunc (@(p) misfit (p, m, scale), m.p0, options);
seconds = toc;
printf ('fminunc: p = [%.6f %.6f %.6f] (true [%g %g %g]), %d iterations, %d evaluations, %.2f s\n', ...
        p, m.pTrue, out.iterations, out.funcCount, seconds);
relErr = max (abs (p - m.pTrue) ./ abs (m.pTrue));
if (info <= 0 || relErr > 1e-3)
  error ('fit_fminunc: info %d, relative error %g: the known parameters were not reached', info, relErr);
end
