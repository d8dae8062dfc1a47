%PLUMEGRIDDENSITY  plumeGrid with options: sample weights, threads.
%
%   density = plumeGridDensity(TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount)
%   [density, J] = plumeGridDensity(..., 'Weights', W, 'Threads', T)
%
%   Without 'Weights', plumeGrid's outputs bit for bit, on every core
%   ('Threads': plumeGrid itself runs on one). With 'Weights', sample i
%   carries the mass W(i) instead of 1/N: in the density each of its 16 cells
%   receives R.weight(m) * (W(i) * T.weight(j)) where plumeGrid has 1/N in
%   place of W(i), so W = ones(N, 1) / N gives plumeGrid's density bit for
%   bit. J, d density / d TD in plumeGrid's fixed layout (16 entries per
%   sample, masked slots as explicit zeros on node 0), then has the values
%     (slopeTD(i) * T.slope(j)) * R.weight(m),  slopeTD(i) = W(i) / tdStep
%   (one rounding; not 1/(N * tdStep)'s bits when W = 1/N). Spreading any
%   per-sample values onto the grid is this call with those values as W.
%   This file holds the help only; calls go to the compiled module beside it.
%
%   Inputs
%     TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount
%                  as for plumeGrid, with the same rules and errors.
%     'Weights', W name (any case) and a real, full double array with
%                  numel(TD) elements (any shape), every one finite.
%     'Threads', T name (any case) and a real double or integer scalar with a
%                  positive integer value: the threads the call may use.
%                  Default: the processors this process may run on (its
%                  affinity mask); a call with fewer than 32768 samples uses
%                  one. It changes the time only: the outputs
%                  are the same, bit for bit, for every T (docs/threads.md).
%
%   Errors (Octave shows them as "plumeGridDensity: <message>")
%     plumeGrid:nargin     Need 8 input arguments.  (with a hint to g{:} when
%                          a cell comes where a grid argument belongs)
%     plumeGrid:options    Options must come in name-value pairs.
%                          Option names must be 'Weights' or 'Threads' (each
%                          given once), not <the name given>.  (a NUL, shown as \0, or anything
%                          after the word makes it another name)
%     plumeGrid:weights    Weights must be a real, full (non-sparse) double array.
%                          Weights must have numel(TD) = <N> elements, not <n>.
%                          Weights must be finite (a NaN or infinite weight
%                          would reach node 0 through masked slots).
%     plumeGrid:threads    Threads must be a real double or integer scalar with
%                          a positive integer value (the number of threads to
%                          use), not <what was given>.
%     and every error of plumeGrid's eight arguments, checked first.
%
%   See also plumeGrid, plumeGridGrad, plumeGridJacobianMultiply.
%
%   plumeGridDensity 1.3.0

%!test
%! % W = 1/N is plumeGrid's density, bit for bit; no options is plumeGrid.
%! TD = [1.2; 2.5; 2.6; -3; NaN]; RD = [0.35; 0.4; 0.45; 0.5; 0.2];
%! d = plumeGrid(TD, RD, 0, 4, 8, 0, 1, 5);
%! w = plumeGridDensity(TD, RD, 0, 4, 8, 0, 1, 5, 'weights', ones(5, 1) / 5);
%! assert(isequal(typecast(w, 'uint64'), typecast(d, 'uint64')));
%! assert(isequal(plumeGridDensity(TD, RD, 0, 4, 8, 0, 1, 5), d));
%!test
%! % The weighted J against central differences of the weighted density.
%! TD = [1.2; 2.5]; RD = [0.35; 0.55]; W = [0.7; -1.9]; h = 1e-6;
%! [~, J] = plumeGridDensity(TD, RD, 0, 4, 8, 0, 1, 5, 'Weights', W);
%! d = @(td) plumeGridDensity(td, RD, 0, 4, 8, 0, 1, 5, 'Weights', W);
%! fd = [d(TD + [h; 0]) - d(TD - [h; 0]), d(TD + [0; h]) - d(TD - [0; h])] / (2 * h);
%! assert(full(J), fd, 1e-6 * max(abs(fd(:))));
%!error <Weights must have numel\(TD\) = 1 elements, not 2> plumeGridDensity(1, 1, 0, 1, 4, 0, 1, 4, 'Weights', [1 2])
%!error <not 'Weights\\0zz'> plumeGridDensity(1, 1, 0, 1, 4, 0, 1, 4, ['Weights' char(0) 'zz'], 1)
%!error <Weights must be finite> plumeGridDensity(1, 1, 0, 1, 4, 0, 1, 4, 'Weights', NaN)
%!error <Options must come in name-value pairs> plumeGridDensity(1, 1, 0, 1, 4, 0, 1, 4, 'Weights')
%!error <Need 8 input arguments> plumeGrid(1, 1, 0, 1, 4, 0, 1, 4, 'Weights', 1)
%!error <Threads must be a real double or integer scalar with a positive integer value \(the number of threads to use\), not 1.5> plumeGridDensity(1, 1, 0, 1, 4, 0, 1, 4, 'Threads', 1.5)

%!demo
%! % Particles of different masses: the heavy one dominates the density.
%! TD = [1.2; 2.5; 2.6]; RD = [0.35; 0.4; 0.45];
%! d = plumeGridDensity(TD, RD, 0, 4, 8, 0, 1, 5, 'Weights', [0.1; 0.1; 0.8]);
%! disp(reshape(d, 8, 5)')
