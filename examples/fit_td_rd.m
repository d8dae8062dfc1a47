% Gauss-Newton on TD and RD parameters together: the variables [TD; RD] of
% plumeGridJacobianMultiply (..., 'Variables', 'both').
%
% The model: TD = a + b * z + c * y and RD = e + f * y, z and y standard
% normal, so TD = dTDdp * [a; b; c] and RD = dRDdp * [e; f] for constant
% N x 3 and N x 2 matrices. By the chain rule the parameter Jacobian of the
% density is [J_TD * dTDdp, J_RD * dRDdp] = [J_TD, J_RD] * blkdiag (dTDdp,
% dRDdp): one product with the 2N x 5 block matrix,
%   Jp = plumeGridJacobianMultiply (TD, RD, grid{:}, D, 1, 'Variables', 'both')
% (cells x 5), neither Jacobian formed. Each step solves the 5 x 5 normal
% equations. The target's moments at the node positions (cubic B-splines
% add step^2/3 to a sample's variance on each axis) come close for this
% model; the fit starts from a guess a few grid steps off instead, and must
% come back.
%
% Run with the modules on the path (addpath build/octave, or pkg load
% plumegrid); set N before running for another sample count.
if (! exist ('N', 'var'))
  N = 1e6;
end

% a, b, c, e, f from the target's means, variances and covariance.
function p = moment_start (target, grid)
  [td, rd] = plumeGridNodes (grid{:});
  D = reshape (target, numel (td), numel (rd));
  D = D / sum (D(:));
  meanTD = td' * sum (D, 2);
  meanRD = sum (D, 1) * rd;
  varTD = (td' - meanTD).^2 * sum (D, 2) - (td(2) - td(1))^2 / 3;
  varRD = sum (D, 1) * (rd - meanRD).^2 - (rd(2) - rd(1))^2 / 3;
  covar = (td - meanTD)' * D * (rd - meanRD);
  f = sqrt (varRD);
  c = covar / f;
  p = [meanTD; sqrt(varTD - c^2); c; meanRD; f];
end

old = randn ('state');
randn ('state', 23);       % the same samples in every run
z = randn (N, 1); y = randn (N, 1);
randn ('state', old);
grid = {0, 4, 256, 0, 3, 256};
dTDdp = [ones(N, 1), z, y];
dRDdp = [ones(N, 1), y];
D = [dTDdp, zeros(N, 2); zeros(N, 3), dRDdp];    % blkdiag, 2N x 5
pTrue = [2.0; 0.4; 0.25; 1.5; 0.35];
target = plumeGrid (dTDdp * pTrue(1:3), dRDdp * pTrue(4:5), grid{:});

tic;
printf ('moments: p = [%.6f %.6f %.6f %.6f %.6f]\n', moment_start (target, grid));
p = [2.06; 0.45; 0.2; 1.44; 0.4];
for steps = 1:20
  TD = dTDdp * p(1:3); RD = dRDdp * p(4:5);
  r = plumeGrid (TD, RD, grid{:}) - target;
  Jp = plumeGridJacobianMultiply (TD, RD, grid{:}, D, 1, 'Variables', 'both');
  s = -((Jp' * Jp) \ (Jp' * r));
  p += s;
  if (norm (s) <= 1e-10 * norm (p))
    break;
  end
end
seconds = toc;
printf ('Gauss-Newton on TD and RD: p = [%.6f %.6f %.6f %.6f %.6f] (true [%g %g %g %g %g]), %d steps, %.2f s\n', ...
        p, pTrue, steps, seconds);
relErr = max (abs (p - pTrue) ./ abs (pTrue));
if (relErr > 1e-3)
  error ('fit_td_rd: relative error %g: the known parameters were not reached', relErr);
end
