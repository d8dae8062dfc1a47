% Density output in Octave: values the cubic B-spline gives, invariants, and
% the shapes and argument forms the module accepts.

assert(exist('plumeGrid') == 3, 'plumeGrid is not found as a loadable module');
helpText = evalc('help plumeGrid');
version = strtrim(fileread(fullfile(fileparts(mfilename('fullpath')), '..', '..', '..', 'VERSION')));
assert(!isempty(strfind(helpText, ['plumeGrid ' version])), 'help lacks the version line');
assert(!isempty(strfind(helpText, 'sparse(i, j, v, rows(J), columns(J))')), ...
       'help lacks the canonical rebuild recipe');

% One sample per axis case; weights over the axis nodes 0..count-1 follow
% from the B-spline alone: t = 1/2 gives 1/48, 23/48, 23/48, 1/48 and t = 0
% gives 0, 1/6, 2/3, 1/6 on nodes p+2 .. p-1, minus the nodes outside.
tGen = (2.3 / 1 + 0.5) - 2;  % position inside the cell, as the grid defines it
genW = [(1 - tGen)^3, 3*tGen^3 - 6*tGen^2 + 4, -3*tGen^3 + 3*tGen^2 + 3*tGen + 1, tGen^3] / 6;
% label, x, lo, hi, count, expected weight of each node
axisCases = {
  'x = lo',           0,   0, 4, 4, [23, 23, 1, 0] / 48
  't = 0 interior',   1.5, 0, 6, 6, [0, 1, 4, 1, 0, 0] / 6
  'x = hi',           4,   0, 4, 4, [0, 0, 0, 1] / 48
  'single node',      0.5, 0, 1, 1, 1 / 6
  'mirrored axis',    1.5, 6, 0, 6, [0, 0, 0, 0, 1, 4] / 6
  'generic interior', 2.3, 0, 8, 8, [0, genW, 0, 0, 0]
  'beyond hi',        10,  0, 4, 4, zeros(1, 4)
  'NaN',              NaN, 0, 4, 4, zeros(1, 4)
  '-Inf',             -Inf, 0, 4, 4, zeros(1, 4)
};
for a = 1:rows(axisCases)
  for b = 1:rows(axisCases)
    [tdLabel, x, tdLo, tdHi, tdCount, tdW] = axisCases{a, :};
    [rdLabel, y, rdLo, rdHi, rdCount, rdW] = axisCases{b, :};
    d = plumeGrid(x, y, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount);
    expected = tdW(:) * rdW(:).';  % TD node down the rows: cell a + b*tdCount
    where = sprintf('TD %s, RD %s', tdLabel, rdLabel);
    assert(size(d), [tdCount * rdCount, 1]);
    assert(all(d(expected == 0) == 0), 'nonzero mass off the stencil: %s', where);
    assert(abs(d - expected(:)) <= 4 * eps, 'weights off: %s', where);
    assert(abs(sum(d) - sum(tdW) * sum(rdW)) <= 8 * eps, 'total mass off: %s', where);
  end
end

% Each of N samples carries 1/N, and nothing is renormalised at the borders.
N = 7;
TD = 1 + 4 * mod((1:N)' * 0.6180339887498949, 1);   % all 4 nodes inside: [0.5, 5.5)
RD = 0.5 + 2 * mod((1:N)' * 0.7548776662466927, 1); % all 4 nodes inside: [0.25, 2.75)
gridArgs = {0, 8, 8, 0, 4, 8};
d = plumeGrid(TD, RD, gridArgs{:});
assert(abs(sum(d) - 1) <= 16 * eps, 'interior samples do not sum to 1');
dCorner = plumeGrid(0, 0, gridArgs{:});
assert(abs(sum(dCorner) - (47/48)^2) <= 8 * eps, 'corner sample is renormalised');

% Two identical samples with mass 1/2 each are one sample with mass 1.
for k = 1:N
  assert(same_bits(plumeGrid([TD(k); TD(k)], [RD(k); RD(k)], gridArgs{:}), ...
                   plumeGrid(TD(k), RD(k), gridArgs{:})), 'identical samples differ (%d)', k);
end

% A sample that reaches no node only halves the others' mass, exactly.
lost = {NaN, RD(1); TD(1), Inf; -Inf, RD(1); 1e300, RD(1); TD(1), -50};
single1 = plumeGrid(TD(1), RD(1), gridArgs{:});
for k = 1:rows(lost)
  assert(same_bits(plumeGrid([TD(1); lost{k, 1}], [RD(1); lost{k, 2}], gridArgs{:}), ...
                   0.5 * single1), 'unreachable sample changed the grid (%d)', k);
end

% A mirrored axis with mirrored samples is the same grid, bit for bit.
assert(same_bits(plumeGrid(-TD, RD, -0, -8, 8, 0, 4, 8), d), 'mirrored TD axis differs');

% Shapes: any shapes with equal element counts, read in column-major order;
% the density is always a column in cell order.
TD6 = TD(1:6); RD6 = RD(1:6);
ref6 = plumeGrid(TD6, RD6, gridArgs{:});
assert(same_bits(plumeGrid(reshape(TD6, 2, 3), RD6.', gridArgs{:}), ref6), 'TD 2x3, RD 1x6');
assert(same_bits(plumeGrid(TD6.', reshape(RD6, 3, 1, 2), gridArgs{:}), ref6), 'TD 1x6, RD 3x1x2');

% Counts truncate toward zero; grid arguments read only their first element,
% whatever numeric or logical class they have.
% label, grid arguments as given, the same grid in plain doubles
forms = {
  'tdCount 10.7',      {0, 8, 10.7, 0, 4, 8},             {0, 8, 10, 0, 4, 8}
  'rdCount 5.999',     {0, 8, 8, 0, 4, 5.999},            {0, 8, 8, 0, 4, 5}
  'integer classes',   {int8(0), int16(8), int32(8), uint8(0), int64(4), uint32(8)}, gridArgs
  'single',            {single(0), single(8), single(8), 0, single(4), 8}, gridArgs
  'logical',           {false, 8, 8, false, 4, 8},        gridArgs
  'logical hi',        {0, true, 8, 0, true, 8},          {0, 1, 8, 0, 1, 8}
  'longer arrays',     {[0, 99], [8; -1], [8, 2, 3], 0, 4, [8, 0]}, gridArgs
  'complex: real part', {0, 8 + 2i, 8, 0, 4, 8},          gridArgs
};
for k = 1:rows(forms)
  [label, given, plain] = forms{k, :};
  [dGiven, JGiven] = plumeGrid(TD, RD, given{:});
  [dPlain, JPlain] = plumeGrid(TD, RD, plain{:});
  assert(same_bits(dGiven, dPlain) && same_bits(JGiven, JPlain), 'grid form: %s', label);
end
assert(numel(plumeGrid(TD, RD, 0, 8, 10.7, 0, 4, 8)) == 80, 'tdCount 10.7 is not 10 nodes');

% Empty samples, of any shape: an all-zero grid and a Jacobian with no columns.
% label, TD, RD, grid arguments
empties = {
  'both []',         [],            [],           {0, 1, 3, 0, 1, 2}
  '0x3 and 1x0',     zeros(0, 3),   zeros(1, 0),  {0, 1, 3, 0, 1, 2}
  'no nodes',        [],            [],           {0, 1, 0, 0, 1, 2}
};
for k = 1:rows(empties)
  [label, x, y, g] = empties{k, :};
  cells = fix(g{3}) * fix(g{6});
  [d0, J0] = plumeGrid(x, y, g{:});
  assert(same_bits(d0, zeros(cells, 1)), 'empty samples, density: %s', label);
  assert(issparse(J0) && isequal(size(J0), [cells, 0]) && nnz(J0) == 0, ...
         'empty samples, Jacobian: %s', label);
end

% Output counts 0, 1 and 2 all give the same density.
plumeGrid(TD, RD, gridArgs{:});
assert(same_bits(ans, d), 'nargout 0 density differs');
[d2, J2] = plumeGrid(TD, RD, gridArgs{:});
assert(same_bits(d2, d), 'density with the Jacobian differs from density alone');
assert(issparse(J2) && isequal(size(J2), [64, N]), 'second output is not the Jacobian');
