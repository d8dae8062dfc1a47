% plumeGridGrad and plumeGridJacobianMultiply against Octave's own products
% of the Jacobian plumeGrid returns, bit for bit (NaNs by position), and the
% gradients against central differences of sum(G .* density).

1;

% Equal shape, NaN at the same places, every other element bit for bit.
function ok = same_values(a, b)
  ok = strcmp(class(a), class(b)) && ! issparse(a) && ! issparse(b) ...
       && isequal(size(a), size(b)) && isequal(isnan(a), isnan(b)) ...
       && isequal(typecast(a(! isnan(a)), 'uint64'), typecast(b(! isnan(b)), 'uint64'));
end

% Octave's product of a matrix with a 1 x 1 operand is a scalar product, so
% the reference product always has a zero column appended, then dropped. J'
% must stay inside the product: as a value of its own (an argument, say) it is
% a transposed copy, stored sorted and summed, which gives other bits.
function W = host_product(J, Y, transposed)
  if (transposed)
    W = J' * [Y, zeros(rows(Y), 1)];
  else
    W = full(J * [Y, zeros(rows(Y), 1)]);
  end
  W = W(:, 1:end-1);
end

% Operands with many magnitudes and both signs, a signed zero, and NaN and
% infinities in cells on TD node 0 and RD node 0 (where slots outside the
% grid point) when the grid has them.
function Y = operand(r, k, tdCount, seed)
  rand('seed', seed); randn('seed', seed);
  Y = randn(r, k) .* 2 .^ round(24 * rand(r, k) - 12);
  if (r > 2 && k > 0) Y(floor(r / 2), 1) = -0; end
  if (k > 1 && r > tdCount) Y(tdCount + 1, 2) = Inf; end   % TD node 0, RD node 1
  if (k > 2 && r > 3) Y(3, 3) = NaN; Y(1, 3) = -Inf; end    % RD node 0
end

rand('seed', 1);
grids = {
  'plain',          {0, 5, 10, 0, 8, 8}
  'reversed',       {3, -1, 9, 2, 0.25, 5}
  'one TD node',    {0, 1, 1, 0, 8, 8}
  'tdHi == tdLo',   {2, 2, 7, 0, 8, 8}
  'rdHi == rdLo',   {0, 5, 10, 4, 4, 6}
};
for gi = 1:rows(grids)
  g = grids{gi, 2};
  cells = g{3} * g{6};
  for n = [0, 1, 5, 203]
    TD = g{1} + (g{2} - g{1}) * (1.6 * rand(n, 1) - 0.3);
    RD = g{4} + (g{5} - g{4}) * (1.6 * rand(n, 1) - 0.3);
    if (n > 100)
      TD(7:9) = [NaN; Inf; -Inf]; RD(17:19) = [NaN; -Inf; 1e300];
      % Samples 21 to 100 interior on both axes (every slot inside the grid
      % where an axis has at least 5 nodes), so that groups of four reach
      % the vector paths' own sums, not only the masked ones edges take.
      TD(21:100) = g{1} + (g{2} - g{1}) * (0.2 + 0.25 * rand(80, 1));
      RD(21:100) = g{4} + (g{5} - g{4}) * (0.2 + 0.25 * rand(80, 1));
    end
    [~, J] = plumeGrid(TD, RD, g{:});
    for K = [0, 1, 3]
      label = sprintf('%s, N = %d, K = %d', grids{gi, 1}, n, K);
      G = operand(cells, K, g{3}, 10 * n + K);
      Y = operand(n, K, g{3}, 10 * n + K + 5);
      assert(same_values(plumeGridGrad(TD, RD, g{:}, G), host_product(J, G, true)), ...
             'gTD is not J'' * G: %s', label);
      [gTD, gRD] = plumeGridGrad(TD, RD, g{:}, G);
      assert(same_values(gTD, host_product(J, G, true)), 'gTD beside gRD: %s', label);
      assert(isequal(size(gRD), [n, K]), 'gRD size: %s', label);
      assert(same_values(plumeGridJacobianMultiply(TD, RD, g{:}, Y, 1), host_product(J, Y, false)), ...
             'J * Y: %s', label);
      assert(same_values(plumeGridJacobianMultiply(TD, RD, g{:}, G, -1), host_product(J, G, true)), ...
             'J'' * Y: %s', label);
      assert(same_values(plumeGridJacobianMultiply(TD, RD, g{:}, Y, 0), ...
                         host_product(J, host_product(J, Y, false), true)), 'J'' * (J * Y): %s', label);
    end
  end
end

% Only the sign of the flag matters, and any numeric class gives it.
TD = [1.2; 2.5; 2.6]; RD = [0.35; 0.4; 0.45]; g = {0, 4, 8, 0, 1, 5};
[~, J] = plumeGrid(TD, RD, g{:});
Y = [1; -2; 0.5];
for flag = {2, 1e-300, int8(3), single(0.5), true + 0}
  assert(same_values(plumeGridJacobianMultiply(TD, RD, g{:}, Y, flag{1}), full(J * Y)));
end
for flag = {-1e300, int32(-1)}
  assert(same_values(plumeGridJacobianMultiply(TD, RD, g{:}, (1:40)', flag{1}), J' * (1:40)'));
end
assert(same_values(plumeGridJacobianMultiply(TD, RD, g{:}, Y, -0), J' * (J * Y)));

% A NaN in G on TD node 0 reaches exactly the samples with a slot there: one
% outside the grid along TD (its slots all sit on node 0), not one inside.
TD = [-4; 2.5]; RD = [3.3; 3.3]; g = {0, 5, 10, 0, 8, 8};
G = ones(80, 1); G(1 + 10 * 3) = NaN;      % TD node 0, RD node 3 (slot 1 of RD 3.3)
[gTD, gRD] = plumeGridGrad(TD, RD, g{:}, G);
assert(isnan(gTD(1)) && ! isnan(gTD(2)) && isnan(gRD(1)) && ! isnan(gRD(2)));

% Central differences of L = sum(G .* density) with respect to each sample.
g = {-1, 4, 20, 0.5, 3.5, 12};         % steps 0.25 on both axes
n = 6; K = 2;
TD = -0.75 + 4.25 * rand(n, 1) * 0.9; RD = 0.75 + 2.25 * rand(n, 1) * 0.9;
G = randn(240, K);
[gTD, gRD] = plumeGridGrad(TD, RD, g{:}, G);
h = 1e-5 * 0.25;
for k = 1:K
  L = @(td, rd) G(:, k)' * plumeGrid(td, rd, g{:});
  for i = 1:n
    e = zeros(n, 1); e(i) = h;
    fdTD = (L(TD + e, RD) - L(TD - e, RD)) / (2 * h);
    fdRD = (L(TD, RD + e) - L(TD, RD - e)) / (2 * h);
    scale = max(abs(G(:, k))) / (n * 0.25);
    assert(abs(gTD(i, k) - fdTD) < 1e-6 * scale, 'gTD(%d, %d) = %g, difference %g', i, k, gTD(i, k), fdTD);
    assert(abs(gRD(i, k) - fdRD) < 1e-6 * scale, 'gRD(%d, %d) = %g, difference %g', i, k, gRD(i, k), fdRD);
  end
end

% The help text's own tests. (The README's fits are the scripts in
% examples/, run as ctests that check their known answers, and every octave
% block of the README and docs/ runs in octave_blocks_in_docs.)
for name = {'plumeGridGrad', 'plumeGridJacobianMultiply'}
  [passed, total] = test(name{1}, 'quiet');
  assert(total > 0 && passed == total, '%s: %d of %d help-text tests pass', name{1}, passed, total);
end
