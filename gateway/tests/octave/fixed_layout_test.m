% The operations the help text calls safe on the fixed-layout J (J' * g,
% g' * J, J * v, J' * J, sum(J)) and the one-line canonical copy, against a
% dense Jacobian built here from the cubic B-spline's closed-form weights and
% slopes, with no use of the module's layout. Samples include border ones
% (masked slots: repeated rows with explicit zeros) and a NaN. The operations
% the help text warns about are never run on J itself.

tdAxis = {-1, 3, 9};  % step 4/9
rdAxis = {0, 2, 7};   % step 2/7
tdCount = tdAxis{3}; rdCount = rdAxis{3}; cells = tdCount * rdCount;
TD = [-0.6 + 3.2 * mod((1:40)' * 0.6180339887498949, 1); -1; 3; -0.95; 2.9; NaN; 1.1];
RD = [0.3 + 1.4 * mod((1:40)' * 0.7548776662466927, 1); 0.9; 1.3; 0.01; 1.95; 0.8; 5];
N = numel(TD);
[d, J] = plumeGrid(TD, RD, tdAxis{:}, rdAxis{:});

% Reference: weights of nodes p-1, p, p+1, p+2 at t = u - p, and their
% derivatives in t; the TD derivative is (1/N) * (1/tdStep) * slope * weight.
weights = @(t) [(1 - t)^3, 3*t^3 - 6*t^2 + 4, -3*t^3 + 3*t^2 + 3*t + 1, t^3] / 6;
slopes = @(t) [-3*(1 - t)^2, 9*t^2 - 12*t, -9*t^2 + 6*t + 3, 3*t^2] / 6;
tdStep = (tdAxis{2} - tdAxis{1}) / tdCount;
rdStep = (rdAxis{2} - rdAxis{1}) / rdCount;
Jref = zeros(cells, N);
dref = zeros(cells, 1);
for k = 1:N
  u = (TD(k) - tdAxis{1}) / tdStep + 0.5;  p = floor(u);  t = u - p;
  v = (RD(k) - rdAxis{1}) / rdStep + 0.5;  q = floor(v);  s = v - q;
  if (!isfinite(u) || !isfinite(v))
    continue;
  end
  tw = weights(t); ts = slopes(t); rw = weights(s);
  for a = 1:4
    for b = 1:4
      tn = p - 2 + a; rn = q - 2 + b;
      if (tn >= 0 && tn < tdCount && rn >= 0 && rn < rdCount)
        c = tn + tdCount * rn + 1;
        Jref(c, k) += ts(a) * rw(b) / (N * tdStep);
        dref(c) += tw(a) * rw(b) / N;
      end
    end
  end
end
% Sums in another order than the reference's: equal up to rounding.
close = @(got, want, what) assert(max(abs(got(:) - want(:))) <= 1e-12 * max(abs(want(:))), ...
                                  '%s is off by %g', what, max(abs(got(:) - want(:))));
assert(max(abs(d - dref)) <= 1e-15, 'density is off the closed-form weights');
assert(nnz(Jref) < 16 * N, 'the cases have no masked slots');

g = sin((1:cells)' * 0.7);
G = [g, cos((1:cells)' * 1.9)];
v = cos((1:N)' * 1.3);
V = [v, sin((1:N)' * 0.4)];
close(J' * g, Jref' * g, 'J'' * g');
close(J' * G, Jref' * G, 'J'' * G');
close(g' * J, g' * Jref, 'g'' * J');
close(J * v, Jref * v, 'J * v');
close(J * V, Jref * V, 'J * V');
close(full(J' * J), Jref' * Jref, 'J'' * J');
close(full(sum(J)), sum(Jref), 'sum(J)');

% The canonical copy is a valid sparse matrix: entry for entry the
% reference, and the operations that break on J work on it, save/load too.
[i, j, vals] = find(J);
Jc = sparse(i, j, vals, rows(J), columns(J));
close(full(Jc), Jref, 'canonical copy');
close(full(Jc(:, N - 5)), Jref(:, N - 5), 'column of the canonical copy');
close(full(Jc.'), Jref.', 'transpose of the canonical copy');
close(full(sort(Jc)), sort(Jref), 'sort of the canonical copy');
close(full(cumsum(Jc)), cumsum(Jref), 'cumsum of the canonical copy');
assert(isequal(full(!Jc), Jref == 0), '!Jc is off');
assert(nnz(Jc) == nnz(full(Jc)), 'nnz of the canonical copy counts stored zeros');
file = [tempname() '.mat'];
save('-binary', file, 'Jc');
loaded = load(file);
delete(file);
assert(isequal(loaded.Jc, Jc), 'save/load of the canonical copy changes it');
