% Products with J_RD and [J_TD, J_RD] (plumeGridJacobianMultiply's
% 'Variables') and every weighted module against Octave's own top-level
% products of the fixed-layout matrices the test-only fixedLayoutProbe
% returns, bit for bit (NaNs by position); the public modules' weighted
% Jacobians against the same matrices; the weighted gradients against
% central differences of sum(G .* density).

1;

% Equal shape, NaN at the same places, every other element bit for bit.
function ok = same_values(a, b)
  ok = strcmp(class(a), class(b)) && ! issparse(a) && ! issparse(b) ...
       && isequal(size(a), size(b)) && isequal(isnan(a), isnan(b)) ...
       && isequal(typecast(a(! isnan(a)), 'uint64'), typecast(b(! isnan(b)), 'uint64'));
end

% Operands with many magnitudes and both signs, a signed zero, and NaN and
% infinities on TD node 0 and RD node 0 cells (where masked slots point).
function Y = operand(r, k, tdCount, seed)
  rand('seed', seed); randn('seed', seed);
  Y = randn(r, k) .* 2 .^ round(24 * rand(r, k) - 12);
  if (r > 2 && k > 0) Y(floor(r / 2), 1) = -0; end
  if (k > 1 && r > tdCount) Y(tdCount + 1, 2) = Inf; end
  if (k > 2 && r > 3) Y(3, 3) = NaN; Y(1, 3) = -Inf; end
end

rand('seed', 3);
grids = {
  'plain',          {0, 5, 10, 0, 8, 8}
  'mirrored',       {3, -1, 9, 2, 0.25, 5}
  'one TD node',    {0, 1, 1, 0, 8, 8}
  'tdHi == tdLo',   {2, 2, 7, 0, 8, 8}
  'rdHi == rdLo',   {0, 5, 10, 4, 4, 6}
};
names = {'TD', 'RD', 'both'};
for gi = 1:rows(grids)
  g = grids{gi, 2};
  cells = g{3} * g{6};
  for n = [0, 1, 5, 203]
    TD = g{1} + (g{2} - g{1}) * (1.6 * rand(n, 1) - 0.3);
    RD = g{4} + (g{5} - g{4}) * (1.6 * rand(n, 1) - 0.3);
    if (n > 100)
      TD(7:9) = [NaN; Inf; -Inf]; RD(17:19) = [NaN; -Inf; 1e300];
    end
    W = (3 * rand(n, 1) - 1) .* 2 .^ round(8 * rand(n, 1) - 4);
    W(1:7:end) = 0;
    for weighted = [false, true]
      opts = {};
      if (weighted) opts = {'Weights', W}; end
      [JT, JR] = fixedLayoutProbe(TD, RD, g{:}, opts{:});
      As = {JT, JR, [JT, JR]};
      for K = [0, 1, 3]
        G = operand(cells, K, g{3}, 10 * n + K);
        for v = 1:3
          A = As{v};
          label = sprintf('%s, N = %d, K = %d, %s%s', grids{gi, 1}, n, K, names{v}, ...
                          repmat(', weighted', 1, weighted));
          Y = operand(columns(A), K, g{3}, 10 * n + K + 5);
          % A 1 x 1 operand would make a scalar product: a zero column is
          % appended, then dropped. A' stays inside each product.
          Yz = [Y, zeros(rows(Y), 1)]; Gz = [G, zeros(rows(G), 1)];
          AY = full(A * Yz); AY = AY(:, 1:end-1);
          AtG = A' * Gz; AtG = AtG(:, 1:end-1);
          AtAY = A' * [AY, zeros(rows(AY), 1)]; AtAY = AtAY(:, 1:end-1);
          call = @(X, flag) plumeGridJacobianMultiply(TD, RD, g{:}, X, flag, ...
                                                      'Variables', names{v}, opts{:});
          assert(same_values(call(Y, 1), AY), 'A * Y: %s', label);
          assert(same_values(call(G, -1), AtG), 'A'' * G: %s', label);
          assert(same_values(call(Y, 0), AtAY), 'A'' * (A * Y): %s', label);
        end
        if (weighted)
          [gTD, gRD] = plumeGridGrad(TD, RD, g{:}, G, opts{:});
          AtG = JT' * Gz; assert(same_values(gTD, AtG(:, 1:end-1)), 'weighted gTD: %s', label);
          AtG = JR' * Gz; assert(same_values(gRD, AtG(:, 1:end-1)), 'weighted gRD: %s', label);
        end
      end
      % The public weighted Jacobians are the probe's J_TD: the fixed layout
      % itself, and its canonical copy.
      [d, J] = plumeGridDensity(TD, RD, g{:}, opts{:});
      assert(same_bits(J, JT), 'plumeGridDensity J: %s, N = %d', grids{gi, 1}, n);
      % (The host's copy keeps room for the repeated entries it summed: its
      % stored entries are compared, not its room.)
      [i, j, x] = find(JT);
      [i, j, x] = find(sparse(i, j, x, rows(JT), columns(JT)));
      [ic, jc, xc] = find(plumeGridJacobian(TD, RD, g{:}, opts{:}));
      assert(isequal([i, j], [ic, jc]) && same_bits(x, xc), ...
             'plumeGridJacobian: %s, N = %d', grids{gi, 1}, n);
    end
    % W = 1/N: plumeGrid's density bit for bit.
    if (n > 0)
      assert(same_bits(plumeGridDensity(TD, RD, g{:}, 'Weights', ones(n, 1) / n), ...
                       plumeGrid(TD, RD, g{:})), 'W = 1/N: %s, N = %d', grids{gi, 1}, n);
    end
  end
end

% The weighted derivatives: central differences of sum(G .* density).
TD = [1.2; 2.5; 3.1]; RD = [2.35; 4.55; 6.1]; W = [0.7; -1.9; 3]; g = {0, 5, 10, 0, 8, 8};
G = cos(1:80)'; h = 1e-6;
L = @(td, rd) G' * plumeGridDensity(td, rd, g{:}, 'Weights', W);
both = plumeGridJacobianMultiply(TD, RD, g{:}, G, -1, 'Variables', 'both', 'Weights', W);
for i = 1:3
  e = zeros(3, 1); e(i) = h;
  fd = [(L(TD + e, RD) - L(TD - e, RD)); (L(TD, RD + e) - L(TD, RD - e))] / (2 * h);
  assert(abs(both([i, i + 3]) - fd) < 1e-6 * abs(W(i)) * 10, 'central difference, sample %d', i);
end
