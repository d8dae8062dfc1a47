% plumeGridInterp against Octave's own S' * F of the spreading matrix S, which
% the test-only module spreadingMatrixProbe materialises (fixed layout, masked
% slots as explicit zeros on node 0), bit for bit with NaNs by position; and
% against the density it interpolates for: the derivative of sum(G .* density)
% with respect to one sample's mass.

1;

function ok = same_values(a, b)
  ok = strcmp(class(a), class(b)) && ! issparse(a) && ! issparse(b) ...
       && isequal(size(a), size(b)) && isequal(isnan(a), isnan(b)) ...
       && isequal(typecast(a(! isnan(a)), 'uint64'), typecast(b(! isnan(b)), 'uint64'));
end

% S' inside the product, with a zero column appended and dropped: a 1 x 1
% operand would make it a scalar product, and S' as a value of its own is a
% sorted copy, which sums in another order.
function V = host_product(S, F)
  V = S' * [F, zeros(rows(F), 1)];
  V = V(:, 1:end-1);
end

% Many magnitudes and both signs, a signed zero, and NaN and infinities on
% TD node 0 and RD node 0, where slots outside the grid point.
function F = field(r, k, tdCount, seed)
  rand('seed', seed); randn('seed', seed);
  F = randn(r, k) .* 2 .^ round(24 * rand(r, k) - 12);
  if (r > 2 && k > 0) F(floor(r / 2), 1) = -0; end
  if (k > 1 && r > tdCount) F(tdCount + 1, 2) = Inf; F(1, 2) = NaN; end
  if (k > 2 && r > 3) F(3, 3) = -Inf; end
end

rand('seed', 3);
grids = {
  'plain',          {0, 5, 10, 0, 8, 8}
  'mirrored',       {3, -1, 9, 2, 0.25, 5}
  'one TD node',    {0, 1, 1, 0, 8, 8}
  'tdHi == tdLo',   {2, 2, 7, 0, 8, 8}
  'rdHi == rdLo',   {0, 5, 10, 4, 4, 6}
  'prefetched',     {-1.5, 2.5, 363, 0.5, 1, 362}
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
    S = spreadingMatrixProbe(TD, RD, g{:});
    assert(issparse(S) && isequal(size(S), [cells, n]) && nzmax(S) == max(16 * n, 1));
    for K = [0, 1, 3]
      label = sprintf('%s, N = %d, K = %d', grids{gi, 1}, n, K);
      F = field(cells, K, g{3}, 10 * n + K);
      assert(same_values(plumeGridInterp(TD, RD, g{:}, F), host_product(S, F)), ...
             'plumeGridInterp is not S'' * F: %s', label);
    end
  end
end

% Sample i's column of S is the density of sample i alone with mass 1 where
% its 16 cells are distinct (inside the grid), and a density of masses w is
% S * w: the derivative of sum(G .* (S * w)) with respect to w is S' * G.
TD = [1.2; 2.5; 2.6; 0.1]; RD = [0.35; 0.4; 0.45; 0.9]; g = {0, 4, 8, 0, 1, 5};
S = spreadingMatrixProbe(TD, RD, g{:});
for i = 1:3
  assert(isequal(full(S(:, i)), plumeGrid(TD(i), RD(i), g{:})), 'column %d of S', i);
end
G = cos(1:40)'; w = [0.2; 0.5; 0.1; 0.2]; h = 1e-4;
V = plumeGridInterp(TD, RD, g{:}, G);
for i = 1:4
  e = zeros(4, 1); e(i) = h;
  fd = (G' * (S * (w + e)) - G' * (S * (w - e))) / (2 * h);
  assert(abs(V(i) - fd) <= 1e-12, 'd/dw(%d)', i);
end
