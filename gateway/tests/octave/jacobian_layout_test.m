% Jacobian output in Octave: the host's view of its storage (size, nzmax, 16
% entries per column in slot order, masked slots kept as zeros) and its
% values against central finite differences of the density.

tdAxis = {-1, 3, 9};  % step 4/9
rdAxis = {0, 2, 7};   % step 2/7
tdCount = tdAxis{3}; rdCount = rdAxis{3}; cells = tdCount * rdCount;
gridArgs = [tdAxis, rdAxis];
M = 10;
TD = [-0.6 + 3.2 * mod((1:M)' * 0.6180339887498949, 1);  % interior
      -1; 3; -0.9; NaN; 1.1; 2.2];                         % at lo, at hi, near lo, NaN, ...
RD = [0.3 + 1.4 * mod((1:M)' * 0.7548776662466927, 1);
      0.9; 1.3; 0; 0.8; 5; -Inf];                          % ..., RD beyond hi, RD -Inf
N = numel(TD);

[d, J] = plumeGrid(TD, RD, gridArgs{:});
assert(issparse(J) && isreal(J) && strcmp(class(J), 'double'), 'J is not a real sparse double');
assert(isequal(size(J), [cells, N]), 'J has the wrong size');
assert(nzmax(J) == 16 * N && nnz(J) == 16 * N, 'J does not hold 16 entries per sample');
assert(same_bits(d, plumeGrid(TD, RD, gridArgs{:})), 'density differs with the Jacobian');

% find reports every stored entry in stored order: 16 per column, and within a
% column TD slot major, RD slot minor, rows at node(TD) + tdCount*node(RD),
% masked slots on node 0 with an explicit 0.
[i, j, v] = find(J);
assert(numel(i) == 16 * N, 'find does not report all stored entries');
assert(isequal(j, kron((1:N)', ones(16, 1))), 'columns do not hold 16 entries each');
i = reshape(i, 16, N); v = reshape(v, 16, N);
for k = 1:N
  [tn, tIn] = axis_slots(TD(k), tdAxis{:});
  [rn, rIn] = axis_slots(RD(k), rdAxis{:});
  rowsExpected = rn(:) * tdCount + tn + 1;   % (RD slot, TD slot), RD slot fastest
  inside = rIn(:) & tIn;
  assert(isequal(i(:, k), rowsExpected(:)), 'rows of column %d are not in slot order', k);
  assert(all(v(!inside(:), k) == 0), 'a masked slot of column %d is not 0', k);
  assert(all(v(inside(:), k) != 0), 'an inside slot of column %d is 0', k);
end
% The sample at TD = lo has its last TD slot outside: it repeats the rows of
% the slot before it, with value 0.
atLo = M + 1;
assert(isequal(i(13:16, atLo), i(9:12, atLo)) && all(v(13:16, atLo) == 0), ...
       'masked slot at lo is not a zero repeat of node 0');

% With 10 TD nodes, p = 5 on TD and p = 3 on RD, all inside: these rows in
% this order (0-based 57, 47, 37, 27, 56, ...).
[~, J10] = plumeGrid(5.0, 3.2, 0, 10, 10, 0, 10, 10);
[i10, ~] = find(J10);
assert(isequal(i10', [57 47 37 27 56 46 36 26 55 45 35 25 54 44 34 24] + 1), ...
       'rows of the 10-node example are off');

% Values at t = 1/2 on TD and t = 0 on RD: slopes 1/8, 5/8, -5/8, -1/8 times
% the RD weights 0, 1/6, 2/3, 1/6, over N*step, and the column sums to 0.
[~, Jh] = plumeGrid([2.0; 2.0], [3.5; 3.5], 0, 5, 10, 0, 10, 10);  % step 1/2, N = 2
[~, ~, vh] = find(Jh);
vh = vh(1:16);
expected = [0; 1; 4; 1] / 6 * [1, 5, -5, -1] / 8 / (2 * 0.5);
assert(abs(vh - expected(:)) <= 4 * eps, 'values at t = 1/2 are off');
assert(abs(sum(vh)) <= 4 * eps, 'column at t = 1/2 does not sum to 0');

% A mirrored TD axis negates the derivative and keeps the layout.
[dm, Jm] = plumeGrid(-TD, RD, 1, -3, 9, rdAxis{:});
[im, jm, vm] = find(Jm);
assert(same_bits(dm, d) && isequal(im, i(:)) && isequal(jm, j) && isequal(vm, -v(:)), ...
       'mirrored TD axis does not negate the Jacobian');

% Central finite differences of the density. The density is a C2 spline in
% each TD, so the step-size error is O(h^2) and the tolerance is loose enough
% for rounding only.
density = @(x) plumeGrid(x, RD, gridArgs{:});
h = 1e-6;
relErr = @(got, want) norm(got(:) - want(:), Inf) / norm(want(:), Inf);

direction = cos((1:N)' * 1.3);  % J * v: derivative along a direction
fdDir = (density(TD + h * direction) - density(TD - h * direction)) / (2 * h);
assert(relErr(J * direction, fdDir) < 1e-6, 'J * v is off: %g', relErr(J * direction, fdDir));

g = sin((1:cells)' * 0.7);      % J' * g: gradient of g' * density
fdGrad = zeros(N, 1);
fdJ = zeros(cells, N);
for k = 1:N
  e = zeros(N, 1); e(k) = h;
  fdJ(:, k) = (density(TD + e) - density(TD - e)) / (2 * h);
  fdGrad(k) = g' * fdJ(:, k);
end
assert(relErr(J' * g, fdGrad) < 1e-6, 'J'' * g is off: %g', relErr(J' * g, fdGrad));

% The rebuild recipe of the help text gives a canonical matrix that full and
% indexing handle: it matches the finite differences entry for entry.
[ii, jj, vv] = find(J);
Jc = sparse(ii, jj, vv, rows(J), columns(J));
assert(relErr(full(Jc), fdJ) < 1e-6, 'canonical rebuild is off: %g', relErr(full(Jc), fdJ));
assert(relErr(full(Jc(:, atLo)), fdJ(:, atLo)) < 1e-6, 'indexed column of the rebuild is off');
