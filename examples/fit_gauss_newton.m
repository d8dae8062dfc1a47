% Gauss-Newton on three TD parameters, each step solved with pcg on the
% normal equations, the Jacobian only ever applied through products.
%
% The model (plume_model.m): TD = dTDdp * p, p = [shift; width; drift], RD
% known. With r = d(p) - target and the parameter Jacobian Jp = J * dTDdp,
% each step solves (Jp' * Jp) s = -Jp' * r:
%   Jp' * r          = dTDdp' * plumeGridGrad (TD, RD, grid{:}, r)
%   Jp' * (Jp * v)   = dTDdp' * plumeGridJacobianMultiply (TD, RD, grid{:}, dTDdp * v, 0)
% so J (tdCount*rdCount x N, 264 bytes per sample) is never formed. pcg
% works on the 3 x 3 system, not on one unknown per sample.
%
% For comparison the same iterations run again through the materialised J
% ([d, J] = plumeGrid (...)), with J' * (J * x) in a named function: written
% in an anonymous function, J' * g is many times slower and gives other
% bits, since Octave then forms J' before the product.
%
% Run with the modules on the path (addpath build/octave, or pkg load
% plumegrid); set N before running for another sample count.
if (! exist ('N', 'var'))
  N = 1e6;
end

function w = normal_product (TD, m, v)
  w = m.dTDdp' * plumeGridJacobianMultiply (TD, m.RD, m.grid{:}, m.dTDdp * v, 0);
end

function w = normal_product_materialised (J, dTDdp, v)
  w = dTDdp' * (J' * (J * (dTDdp * v)));
end

function w = gradient_materialised (J, dTDdp, r)
  w = dTDdp' * (J' * r);
end

% Gauss-Newton from p0 until the step is below 1e-10 relative; materialised
% picks the route. Returns the parameters, steps and pcg iterations.
function [p, steps, cgIterations] = gauss_newton (m, materialised)
  p = m.p0;
  cgIterations = 0;
  for steps = 1:20
    TD = m.dTDdp * p;
    if (materialised)
      [d, J] = plumeGrid (TD, m.RD, m.grid{:});
      r = d - m.target;
      b = -gradient_materialised (J, m.dTDdp, r);
      A = @(v) normal_product_materialised (J, m.dTDdp, v);
    else
      r = plumeGrid (TD, m.RD, m.grid{:}) - m.target;
      b = -(m.dTDdp' * plumeGridGrad (TD, m.RD, m.grid{:}, r));
      A = @(v) normal_product (TD, m, v);
    end
    [s, flag, relres, iterations] = pcg (A, b, 1e-12, 10);
    if (flag != 0)
      error ('fit_gauss_newton: pcg flag %d (relres %g) in step %d', flag, relres, steps);
    end
    cgIterations += iterations;
    p += s;
    printf("%d %.10f %.10f %.10f  |s| %g relres %g it %d\n", steps, p, norm(s), relres, iterations);
    if (norm (s) <= 1e-10 * norm (p))
      return;
    end
  end
  error ('fit_gauss_newton: no convergence in %d steps', steps);
end

m = plume_model (N);
tic;
[p, steps, cg] = gauss_newton (m, false);
seconds = toc;
printf ('Gauss-Newton, products: p = [%.6f %.6f %.6f] (true [%g %g %g]), %d steps, %d pcg iterations, %.2f s\n', ...
        p, m.pTrue, steps, cg, seconds);
relErr = max (abs (p - m.pTrue) ./ abs (m.pTrue));
if (relErr > 1e-3)
  error ('fit_gauss_newton: relative error %g: the known parameters were not reached', relErr);
end

tic;
[pJ, stepsJ, cgJ] = gauss_newton (m, true);
secondsJ = toc;
printf ('Gauss-Newton, materialised J: %d steps, %d pcg iterations, %.2f s: the products are %.1fx as fast\n', ...
        stepsJ, cgJ, secondsJ, secondsJ / seconds);
if (max (abs (pJ - m.pTrue) ./ abs (m.pTrue)) > 1e-3)
  error ('fit_gauss_newton: the materialised route did not reach the known parameters');
end
