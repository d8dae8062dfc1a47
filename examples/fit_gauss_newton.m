% Gauss-Newton on three TD parameters, each step solved with pcg on the
% normal equations, the Jacobian of the density never formed.
%
% The model (plume_model.m): TD = dTDdp * p, p = [shift; width; drift], RD
% known. With r = d(p) - target, each step solves (Jp' * Jp) s = -Jp' * r for
% the parameter Jacobian Jp = J * dTDdp (cells x 3), which one product gives:
%   Jp = plumeGridJacobianMultiply (TD, RD, grid{:}, dTDdp, 1)
% J itself (tdCount*rdCount x N, 264 bytes per sample) is never formed, and
% pcg works on the 3 x 3 system, not on one unknown per sample. (With many
% parameters, apply Jp' * (Jp * v) without Jp instead:
%   dTDdp' * plumeGridJacobianMultiply (TD, RD, grid{:}, dTDdp * v, 0).)
%
% Gauss-Newton is fast only near the answer: from plume_model's p0, 13 grid
% steps off, its steps are about a grid step long. So it starts from the
% target's moments, taken at the node positions plumeGridNodes returns
% (cubic B-splines keep a sample's mean and add step^2/3 to its variance).
%
% For comparison the same iterations run again through the materialised J
% ([d, J] = plumeGrid (...)), with the products in named functions: written
% in an anonymous function, J' * g is many times slower and gives other
% bits, since Octave then forms J' before the product.
%
% Run with the modules on the path (addpath build/octave, or pkg load
% plumegrid); set N before running for another sample count, and repeats
% for the median time of that many interleaved runs of each route.
if (! exist ('N', 'var'))
  N = 1e6;
end
if (! exist ('repeats', 'var'))
  repeats = 1;
end

function Jp = parameter_jacobian_materialised (J, dTDdp)
  Jp = J * dTDdp;
end

function w = normal_product (Jp, v)
  w = Jp' * (Jp * v);
end

% shift, width and drift from the target's mean and covariance.
function p = moment_start (m)
  [td, rd] = plumeGridNodes (m.grid{:});
  D = reshape (m.target, numel (td), numel (rd));
  D = D / sum (D(:));
  meanTD = td' * sum (D, 2);
  meanRD = sum (D, 1) * rd;
  varTD = (td' - meanTD).^2 * sum (D, 2) - (td(2) - td(1))^2 / 3;
  varRD = sum (D, 1) * (rd - meanRD).^2 - (rd(2) - rd(1))^2 / 3;
  covar = (td - meanTD)' * D * (rd - meanRD);
  drift = covar / varRD;
  p = [meanTD - drift * (meanRD - 1.5); sqrt(varTD - drift^2 * varRD); drift];
end

function [p, steps, cgIterations] = gauss_newton (m, materialised)
  p = moment_start (m);
  cgIterations = 0;
  for steps = 1:20
    TD = m.dTDdp * p;
    if (materialised)
      [d, J] = plumeGrid (TD, m.RD, m.grid{:});
      Jp = parameter_jacobian_materialised (J, m.dTDdp);
    else
      d = plumeGrid (TD, m.RD, m.grid{:});
      Jp = plumeGridJacobianMultiply (TD, m.RD, m.grid{:}, m.dTDdp, 1);
    end
    b = -(Jp' * (d - m.target));
    A = @(v) normal_product (Jp, v);
    [s, flag, relres, iterations] = pcg (A, b, 1e-12, 10);
    if (flag != 0)
      error ('fit_gauss_newton: pcg flag %d (relres %g) in step %d', flag, relres, steps);
    end
    cgIterations += iterations;
    p += s;
    if (norm (s) <= 1e-10 * norm (p))
      return;
    end
  end
  error ('fit_gauss_newton: no convergence in %d steps', steps);
end

m = plume_model (N);
printf ('moments: p = [%.6f %.6f %.6f]\n', moment_start (m));
% Both routes, interleaved; the median of the times.
seconds = zeros (repeats, 2);
for k = 1:repeats
  tic;
  [p, steps, cg] = gauss_newton (m, false);
  seconds(k, 1) = toc;
  tic;
  [pJ, stepsJ, cgJ] = gauss_newton (m, true);
  seconds(k, 2) = toc;
end
seconds = median (seconds, 1);
printf ('Gauss-Newton, products: p = [%.6f %.6f %.6f] (true [%g %g %g]), %d steps, %d pcg iterations, %.2f s\n', ...
        p, m.pTrue, steps, cg, seconds(1));
printf ('Gauss-Newton, materialised J: %d steps, %d pcg iterations, %.2f s: the products take %.2f of its time\n', ...
        stepsJ, cgJ, seconds(2), seconds(1) / seconds(2));
for q = [p, pJ]
  relErr = max (abs (q - m.pTrue) ./ abs (m.pTrue));
  if (relErr > 1e-3)
    error ('fit_gauss_newton: relative error %g: the known parameters were not reached', relErr);
  end
end
