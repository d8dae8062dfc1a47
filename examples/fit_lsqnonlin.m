% Fit of three TD parameters by nonlinear least squares with optim's
% lsqnonlin (Debian: octave-optim) and the parameter Jacobian.
%
% The model (plume_model.m): TD = dTDdp * p, p = [shift; width; drift], RD
% known. The residual is d(p) - target; its Jacobian with respect to p is
% J * dTDdp (cells x 3), which plumeGridJacobianMultiply gives in one call
% with flag 1, without forming J. optimset ('Jacobian', 'on') tells the
% solver that the residual function returns it as its second output.
%
% Run with the modules on the path (addpath build/octave, or pkg load
% plumegrid); set N before running for another sample count.
if (! exist ('N', 'var'))
  N = 1e6;
end
warning ('off', 'Octave:shadowed-function');   % optim loads statistics, which shadows mean, std, ...
pkg load optim

function [r, Jp] = residual (p, m)
  TD = m.dTDdp * p;
  r = plumeGrid (TD, m.RD, m.grid{:}) - m.target;
  if (nargout > 1)
    Jp = plumeGridJacobianMultiply (TD, m.RD, m.grid{:}, m.dTDdp, 1);
  end
end

m = plume_model (N);
options = optimset ('Jacobian', 'on');
tic;
[p, resnorm, r, info, out] = lsqnonlin (@(p) residual (p, m), m.p0, [], [], options);
seconds = toc;
printf ('lsqnonlin: p = [%.6f %.6f %.6f] (true [%g %g %g]), %d iterations, %.2f s\n', ...
        p, m.pTrue, out.niter, seconds);
relErr = max (abs (p - m.pTrue) ./ abs (m.pTrue));
if (info <= 0 || relErr > 1e-3)
  error ('fit_lsqnonlin: info %d, relative error %g: the known parameters were not reached', info, relErr);
end
