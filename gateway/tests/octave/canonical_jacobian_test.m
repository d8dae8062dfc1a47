% plumeGridJacobian in Octave: its J is, bit for bit, the canonical copy of
% plumeGrid's J (Jc = the find/sparse copy): values with their NaN bits, row
% numbers, column starts; its density is plumeGrid's. The host's operations
% that need canonical storage work on it and agree with the copy, and with
% the full matrix built independently from plumeGrid's stored entries.

tiny = 2^-1074;
grid = {-1, 20, 21, 0, 15, 15};   % TD step 1 from -1, RD step 1 from 0
cases = {
  'interior',             0.3 + 18 * mod((1:40)' * 0.618, 1), 0.4 + 12 * mod((1:40)' * 0.755, 1), grid
  'every border',         [-1; 20; -1.2; 20.3; -3; 22; -1; 20; 5; 5; 5; 5; -1; 20; -1; 20; -0.9; 19.9], ...
                          [7; 7; 7; 7; 7; 7; 0; 0; 0; 15; -0.5; 15.4; 0; 15; 15; 0; 0.2; 14.8], grid
  'masked',               [NaN; 5; 5; Inf; -Inf; 5; 1e300], [5; NaN; 40; 5; 5; -Inf; 5], grid
  'rdHi == rdLo',         [2; 5; -1; 20], [3; 3; 3; 4], {-1, 20, 21, 3, 3, 15}
  'tdHi == tdLo',         [2; 5; -1; 3], [3; 7; 0; 15], {3, 3, 21, 0, 15, 15}
  'tdLo NaN',             [2; 5], [3; 7], {NaN, 3, 21, 0, 15, 15}
  'tiny step, t = 1/2',   tiny * [0; 1; 3; 7; 19; 20; 39; 40], [0; 3; 7.5; 15; 1; 2; 3; 14.9], {0, 20 * tiny, 20, 0, 15, 15}
  'tiny step, t = 0',     tiny * [1; 3; 5; 37; 39; 41; 2], [0.5; 3; 7.5; 13.5; 14.5; 1; 2], {0, 40 * tiny, 20, 0, 15, 15}
  'negative tiny step',   -tiny * [1; 3; 5; 37; 39; 41; 2], [0.5; 3; 7.5; 13.5; 14.5; 1; 2], {0, -40 * tiny, 20, 0, 15, 15}
  't = 0 on both axes',   [0.5; 1.5; 2.5; 5.5; 17.5; 18.5; 19.5], [0.5; 1.5; 2.5; 6.5; 12.5; 13.5; 14.5], {0, 20, 20, 0, 15, 15}
  'one node per axis',    [0.2; 0.5; 1], [0.3; 0.5; 0], {0, 1, 1, 0, 1, 1}
  'no samples',           zeros(0, 1), zeros(0, 1), grid
};
bits = @(v) typecast(double(v(:)), 'uint64');
for c = 1:rows(cases)
  [name, TD, RD, g] = cases{c, :};
  [d0, J0] = plumeGrid(TD, RD, g{:});
  [i0, j0, v0] = find(J0);
  Jc = sparse(i0, j0, v0, rows(J0), columns(J0));
  [J, d] = plumeGridJacobian(TD, RD, g{:});
  assert(issparse(J) && isreal(J) && strcmp(class(J), 'double'), '%s: J is not real sparse double', name);
  assert(isequal(size(J), size(Jc)), '%s: size differs', name);
  [i, j, v] = find(J);
  [ic, jc, vc] = find(Jc);
  assert(isequal(i, ic) && isequal(j, jc), '%s: row numbers differ', name);
  assert(isequal(bits(v), bits(vc)), '%s: values differ', name);
  starts = @(j) [0; cumsum(sum(j(:) == (1:columns(J)), 1))'];
  assert(isequal(starts(j), starts(jc)), '%s: column starts differ', name);
  % The room of 16 per sample stays while less than a fifth of it is unused
  % (the arrays the kernel wrote into, returned as they are), as Octave keeps
  % the room of its own arrays; beyond, the stored count (at least 1).
  room = 16 * numel(TD);
  if (nnz(J) >= room - fix(room / 5) && room > 0)
    kept = room;
  else
    kept = max(nnz(J), 1);
  end
  assert(nnz(J) == numel(v) && nzmax(J) == kept, '%s: nnz %d / nzmax %d', name, nnz(J), nzmax(J));
  assert(same_bits(d, d0), '%s: density differs from plumeGrid''s', name);
  assert(same_bits(plumeGridJacobian(TD, RD, g{:}), J), '%s: J differs with one output', name);
end

% The host operations, on a case with repeated rows in plumeGrid's layout
% (samples on every border) and full column rank (no sample outside).
TD = [0.3 + 18 * mod((1:30)' * 0.618, 1); -1; 20; -0.7; 19.6; 4.2; 11.1];
RD = [0.4 + 12 * mod((1:30)' * 0.755, 1); 7; 3; 0; 15; -0.4; 15.3];
[d0, J0] = plumeGrid(TD, RD, grid{:});
[i0, j0, v0] = find(J0);
Jc = sparse(i0, j0, v0, rows(J0), columns(J0));
J = plumeGridJacobian(TD, RD, grid{:});
[i, j, v] = find(J);
assert(rows(unique([i0, j0], 'rows')) < numel(i0), 'the case has no repeated rows');
% Independent full matrix: each (row, column) of plumeGrid's stored entries
% holds one value whose slots are both inside, plus masked zeros.
F = accumarray([i0, j0], v0, size(J0));
entries = @(A) [find(A)(:); bits(nonzeros(A))];
same = @(a, b) isequal(size(a), size(b)) && issparse(a) == issparse(b) && ...
               isequal(full(a != 0), full(b != 0)) && isequal(bits(full(a)), bits(full(b)));

assert(isequal(bits(full(J)), bits(F)), 'full(J) differs from the stored entries'' sum');
assert(same(full(J), full(Jc)), 'full');
for op = {@(A) sort(A), @(A) sort(A, 2), @(A) sort(A, 'descend'), @(A) cumsum(A), ...
          @(A) cumsum(A, 2), @(A) !A, @(A) or(A, !A), @(A) A.', @(A) A .* Jc, @(A) abs(A), ...
          @(A) max(A), @(A) min(A), @(A) max(A, [], 2), @(A) flipud(A), @(A) A(:, 4), ...
          @(A) A(100:180, [2, 31:end]), @(A) A([5 200 7], :), @(A) A - Jc, @(A) A + Jc, ...
          @(A) A * 2}
  f = op{1};
  assert(same(f(J), f(Jc)), '%s differs from the canonical copy', func2str(f));
end
assert(same(sort(J), sparse(sort(F))) && same(cumsum(J), sparse(cumsum(F))), ...
       'sort / cumsum differ from the full matrix');
assert(same(!J, sparse(!F)) && same(J(100:180, 31:end), sparse(F(100:180, 31:end))), ...
       '! / indexing differ from the full matrix');
assert(nnz(J - Jc) == 0 && nnz(J) == nnz(F) && isequal(nonzeros(J), nonzeros(Jc)), 'J - Jc, nnz');
assert(isequal(J, Jc) && norm(J, 1) == norm(F, 1) && isequal(unique(J), unique(Jc)), ...
       'isequal / norm / unique');
assert(all(full(J(sub2ind(size(J), i, j))) == v), 'element indexing');
b = sin((1:rows(J))');
x = J \ b;
assert(isequal(bits(x), bits(Jc \ b)), 'J \\ b differs from the canonical copy''s');
assert(norm(x - F \ b, Inf) <= 1e-10 * norm(F \ b, Inf), 'J \\ b differs from the full solve');
% This J keeps room above its entries (its border samples drop a few): the
% operations that read nzmax see what they see of a matrix from spalloc.
assert(nnz(J) < nzmax(J) && nzmax(J) == 16 * numel(TD), 'the case keeps no room');
assert(same(sparse(J), Jc) && nnz(sparse(J)) == nnz(Jc), 'sparse(J)');
grown = J;
grown(1, 1) = 5;                     % no entry there: new entries go into the room
grown(rows(J), columns(J)) = -2;
grown(2:4, 3) = [1; 2; 3];
expected = Jc;
expected(1, 1) = 5;
expected(rows(J), columns(J)) = -2;
expected(2:4, 3) = [1; 2; 3];
assert(same(grown, expected) && nnz(grown) == nnz(expected), 'assigning new entries');
for k = [1, 17, columns(J)]
  cut = J;
  cut(:, k) = [];
  ref = Jc;
  ref(:, k) = [];
  assert(same(cut, ref), 'J(:, %d) = []', k);
end
cut = J;
cut(7, :) = [];
ref = Jc;
ref(7, :) = [];
assert(same(cut, ref), 'J(7, :) = []');
assert(same([J, J], [Jc, Jc]) && same([J; J], [Jc; Jc]) && same([J, Jc; Jc, J], [Jc, Jc; Jc, Jc]), ...
       'concatenation');
assert(same(cat(2, J, sparse(rows(J), 2)), [Jc, sparse(rows(J), 2)]), 'cat with an empty block');
assert(same(J * speye(columns(J)), Jc) && same(J', Jc'), 'J * I, J''');
formats = {'-binary', '-text', '-v6', '-v7', '-float-binary'};
if (any(strcmp(__octave_config_info__('build_features').HDF5, {true, 1})))
  formats{end + 1} = '-hdf5';
end
file = [tempname(), '.mat'];
unwind_protect
  for format = formats
    save(format{1}, file, 'J');
    loaded = load(file);
    % In single precision, the values are rounded (the copy's as well).
    if (! strcmp(format{1}, '-float-binary'))
      assert(same(loaded.J, J), 'save %s / load changes J', format{1});
    end
    % The file holds J's entries, not its room: the same as the copy's.
    save(format{1}, [file, '.c'], 'Jc');
    loadedCopy = load([file, '.c']);
    assert(isequal(loaded.J, loadedCopy.Jc), 'save %s: J and its copy load differently', format{1});
  end
unwind_protect_cleanup
  if (exist([file, '.c'], 'file'))
    delete([file, '.c']);
  end
  if (exist(file, 'file'))
    delete(file);
  end
end_unwind_protect
