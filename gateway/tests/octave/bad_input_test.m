% Bad calls in Octave: each raises its error through Octave (which prefixes
% "plumeGrid: " to the module's message), Octave keeps running, and the next
% valid call gives the same bits as before.

% A multi-element grid argument must not go through the host's scalar
% conversion, which this turns into an error.
warning('error', 'Octave:array-to-scalar');

TD = [0.7; 1.9; 2.4; 3.1]; RD = [0.2; 0.9; 1.4; 0.6];
ok = {TD, RD, 0, 4, 8, 0, 2, 6};
[dRef, JRef] = plumeGrid(ok{:});
with = @(k, value) [ok(1:k-1), {value}, ok(k+1:end)];  % ok with argument k replaced

% The rule of each identifier, after the argument's name.
rule.sampleType = 'must be a real, full (non-sparse) double array.';
rule.gridArgument = 'must be a non-empty numeric or logical value.';
rule.badCount = 'must be a finite, non-negative number.';
rule.countTooLarge = 'must be below 2^31 (node numbers are 32-bit).';
rule.emptyGrid = 'must be at least 1 when there are samples.';
rule.gridTooLarge = 'must not exceed 2147483647 grid cells (row numbers are 32-bit).';
text = @(name, id) [name ' ' rule.(id(numel('plumeGrid:')+1:end))];

% label, arguments, identifier, message after the prefix
cases = {
  'no inputs',            {},                             'plumeGrid:nargin', 'Need 8 input arguments.'
  'seven inputs',         ok(1:7),                        'plumeGrid:nargin', 'Need 8 input arguments.'
  'nine inputs',          [ok, {1}],                      'plumeGrid:nargin', 'Need 8 input arguments.'
  'count before class',   {int32(TD), 'x', 'y', 1, 2, 3, 4}, 'plumeGrid:nargin', 'Need 8 input arguments.'
  '5 vs 6 samples',       [{1:5, 1:6}, ok(3:8)],          'plumeGrid:sampleCount', 'TD and RD must have same number of elements'
  'lengths before class', [{int32(1:5), 'abcdef'}, ok(3:8)], 'plumeGrid:sampleCount', 'TD and RD must have same number of elements'
  % Element (1, 1) of a sparse count, not its first stored value.
  'sparse([0 6]) tdCount', with(5, sparse([0 6])),        'plumeGrid:emptyGrid', 'tdCount must be at least 1 when there are samples.'
  'sparse([0; 6]) rdCount', with(8, sparse([0; 6])),      'plumeGrid:emptyGrid', 'rdCount must be at least 1 when there are samples.'
  'sparse NaN count',     with(5, sparse([NaN 6])),       'plumeGrid:badCount', 'tdCount must be a finite, non-negative number.'
  'sparse 2^31 count',    with(8, sparse([2^31 0])),      'plumeGrid:countTooLarge', 'rdCount must be below 2^31 (node numbers are 32-bit).'
  'empty sparse bound',   with(3, sparse(1, 0)),          'plumeGrid:gridArgument', 'tdLo must be a non-empty numeric or logical value.'
};
% Sample arrays that are not real, full doubles, in either position.
badSamples = {int32(TD), single(TD), TD > 1, char(65 + TD), TD + 1i, sparse(TD), ...
              num2cell(TD), struct('x', num2cell(TD))};
names = {'TD', 'RD'};
for p = 1:2
  for b = 1:numel(badSamples)
    cases(end+1, :) = {sprintf('%s of class %s (%d)', names{p}, class(badSamples{b}), b), ...
                       with(p, badSamples{b}), 'plumeGrid:sampleType', ...
                       text(names{p}, 'plumeGrid:sampleType')};
  end
end
% Grid arguments that are empty, or neither numeric nor logical.
argNames = {'TD', 'RD', 'tdLo', 'tdHi', 'tdCount', 'rdLo', 'rdHi', 'rdCount'};
badGrid = {[], zeros(1, 0), false(0), '4', {4}, struct('n', 4)};
for p = 3:8
  for b = 1:numel(badGrid)
    cases(end+1, :) = {sprintf('%s as %s (%d)', argNames{p}, class(badGrid{b}), b), ...
                       with(p, badGrid{b}), 'plumeGrid:gridArgument', ...
                       text(argNames{p}, 'plumeGrid:gridArgument')};
  end
end
% Node counts.
countRules = {
  NaN,           'plumeGrid:badCount'
  Inf,           'plumeGrid:badCount'
  -Inf,          'plumeGrid:badCount'
  -1,            'plumeGrid:badCount'
  -0.5,          'plumeGrid:badCount'
  0,             'plumeGrid:emptyGrid'
  0.9,           'plumeGrid:emptyGrid'
  2^31,          'plumeGrid:countTooLarge'
  1e300,         'plumeGrid:countTooLarge'
};
for p = [5, 8]
  for b = 1:rows(countRules)
    cases(end+1, :) = {sprintf('%s = %g', argNames{p}, countRules{b, 1}), ...
                       with(p, countRules{b, 1}), countRules{b, 2}, ...
                       text(argNames{p}, countRules{b, 2})};
  end
end
% More grid cells than 32-bit row numbers can address (2^31 and above); the
% check comes before any allocation, with or without samples.
cases(end+1, :) = {'2^16 x 2^15 cells', [ok(1:4), {2^16}, ok(6:7), {2^15}], ...
                   'plumeGrid:gridTooLarge', text('tdCount * rdCount', 'plumeGrid:gridTooLarge')};
cases(end+1, :) = {'(2^31-1) x 2 cells', [ok(1:4), {2^31 - 1}, ok(6:7), {2}], ...
                   'plumeGrid:gridTooLarge', text('tdCount * rdCount', 'plumeGrid:gridTooLarge')};
cases(end+1, :) = {'2^16 x 2^15 cells, no samples', [{[], []}, ok(3:4), {2^16}, ok(6:7), {2^15}], ...
                   'plumeGrid:gridTooLarge', text('tdCount * rdCount', 'plumeGrid:gridTooLarge')};

prefix = 'plumeGrid: ';
for k = 1:rows(cases)
  [label, args, id, expected] = cases{k, :};
  for nout = 1:2
    raised = false;
    try
      if (nout == 1)
        d = plumeGrid(args{:});
      else
        [d, J] = plumeGrid(args{:});
      end
    catch err
      raised = true;
    end
    where = sprintf('%s, %d output(s)', label, nout);
    assert(raised, 'no error for %s', where);
    assert(strcmp(err.identifier, id), 'identifier "%s" for %s', err.identifier, where);
    message = err.message;
    if (strncmp(message, prefix, numel(prefix)))
      message = message(numel(prefix)+1:end);
    end
    assert(strcmp(message, expected), 'message "%s" for %s', err.message, where);
    assert(strcmp(lasterr(), err.message), 'lasterr differs for %s', where);
    [dAfter, JAfter] = plumeGrid(ok{:});
    assert(same_bits(dAfter, dRef) && same_bits(JAfter, JRef), 'next call differs after %s', where);
  end
end

% More than two outputs are turned away before anything is computed, even
% before unequal sample counts; only the input count comes first.
for args = {ok, [{1:5, 1:6}, ok(3:8)]}
  try
    [d, J, extra] = plumeGrid(args{1}{:});
    error('a third output was accepted');
  catch err
    assert(strcmp(err.identifier, 'plumeGrid:nargout'), 'identifier "%s"', err.identifier);
    assert(strcmp(err.message, 'plumeGrid: plumeGrid returns at most 2 outputs.'), ...
           'message "%s"', err.message);
  end
end
try
  [d, J, extra, more] = plumeGrid(ok{1:7});
  error('seven inputs were accepted');
catch err
  assert(strcmp(err.identifier, 'plumeGrid:nargin'), 'identifier "%s"', err.identifier);
end
assert(same_bits(plumeGrid(ok{:}), dRef), 'next call differs after a third output');

% Grid arguments of every accepted form read their element (1, 1): sparse
% (where the host's own scalar conversion would take the first stored value),
% complex (the real part), integer, logical and multi-element, all with the
% host's array-to-scalar warning an error.
forms = {
  'sparse, (1,1) stored',    @(v) sparse([v 7; 9 0])
  'sparse logical',          @(v) sparse(logical([v 1]))
  'complex',                 @(v) complex(v, 3)
  'complex single row',      @(v) single([complex(v, -2), 5])
  'row vector',              @(v) [v, 100, -1]
  'matrix',                  @(v) [v, 1; 2, 3]
};
for p = 3:8
  v = ok{p};
  for f = 1:rows(forms)
    if (strcmp(forms{f, 1}, 'sparse logical') && v ~= 0 && v ~= 1)
      continue;
    end
    [d, J] = plumeGrid(with(p, forms{f, 2}(v)){:});
    assert(same_bits(d, dRef) && same_bits(J, JRef), '%s as argument %d differs', forms{f, 1}, p);
  end
end
% tdLo = sparse([0 1]) is 0 (element (1, 1)), not 1; sparse([0 1 2]) as a count
% of 0 is an empty grid, not 1 node.
[d, J] = plumeGrid(with(3, sparse([0 1])){:});
assert(same_bits(d, dRef) && same_bits(J, JRef), 'sparse([0 1]) as tdLo is not 0');
[d, J] = plumeGrid(with(3, 1){:});
assert(!same_bits(d, dRef), 'a moved grid gives the same density');

% plumeGridGrad and plumeGridJacobianMultiply: their own arguments, their
% counts, and the shared arguments checked first with plumeGrid's errors.
G = ones(48, 2); Y = ones(4, 1);
gradRef = plumeGridGrad(ok{:}, G);
multiplyRef = plumeGridJacobianMultiply(ok{:}, Y, 1);
gRule = ' must be a real, full (non-sparse), two-dimensional double matrix.';
flagRule = 'flag must be a real, finite numeric scalar.';
sizeRule = ' must be at most 2^60 - 1 (8 bytes each in at most 2^63 - 1 bytes, the largest memory block).';
productCases = {
  'grad, 8 inputs',      @plumeGridGrad, ok, 1, 'plumeGrid:nargin', 'Need 9 input arguments.'
  'grad, 10 inputs',     @plumeGridGrad, [ok, {G, 1}], 1, 'plumeGrid:nargin', 'Need 9 input arguments.'
  'grad, 3 outputs',     @plumeGridGrad, [ok, {G}], 3, 'plumeGrid:nargout', 'plumeGridGrad returns at most 2 outputs.'
  'grad, bad TD first',  @plumeGridGrad, [with(1, int8(TD)), {'x'}], 1, 'plumeGrid:sampleType', 'TD must be a real, full (non-sparse) double array.'
  'grad, G single',      @plumeGridGrad, [ok, {single(G)}], 2, 'plumeGrid:productArgument', ['G' gRule]
  'grad, G sparse',      @plumeGridGrad, [ok, {sparse(G)}], 1, 'plumeGrid:productArgument', ['G' gRule]
  'grad, G complex',     @plumeGridGrad, [ok, {G + 1i}], 1, 'plumeGrid:productArgument', ['G' gRule]
  'grad, G 3-D',         @plumeGridGrad, [ok, {ones(48, 1, 2)}], 1, 'plumeGrid:productArgument', ['G' gRule]
  'grad, G cell',        @plumeGridGrad, [ok, {{G}}], 1, 'plumeGrid:productArgument', ['G' gRule]
  'grad, G 47 rows',     @plumeGridGrad, [ok, {ones(47, 1)}], 1, 'plumeGrid:productRows', 'G must have tdCount * rdCount rows.'
  'multiply, 9 inputs',  @plumeGridJacobianMultiply, [ok, {Y}], 1, 'plumeGrid:nargin', 'Need 10 input arguments.'
  'multiply, 2 outputs', @plumeGridJacobianMultiply, [ok, {Y, 1}], 2, 'plumeGrid:nargout', 'plumeGridJacobianMultiply returns at most 1 output.'
  'multiply, bad count', @plumeGridJacobianMultiply, [with(5, NaN), {'x', 1}], 1, 'plumeGrid:badCount', 'tdCount must be a finite, non-negative number.'
  'multiply, Y logical', @plumeGridJacobianMultiply, [ok, {Y > 0, 1}], 1, 'plumeGrid:productArgument', ['Y' gRule]
  'multiply, Y int32',   @plumeGridJacobianMultiply, [ok, {int32(Y), -1}], 1, 'plumeGrid:productArgument', ['Y' gRule]
  'multiply, flag NaN',  @plumeGridJacobianMultiply, [ok, {Y, NaN}], 1, 'plumeGrid:productArgument', flagRule
  'multiply, flag Inf',  @plumeGridJacobianMultiply, [ok, {Y, -Inf}], 1, 'plumeGrid:productArgument', flagRule
  'multiply, flag [1 1]', @plumeGridJacobianMultiply, [ok, {Y, [1 1]}], 1, 'plumeGrid:productArgument', flagRule
  'multiply, flag []',   @plumeGridJacobianMultiply, [ok, {Y, []}], 1, 'plumeGrid:productArgument', flagRule
  'multiply, flag char', @plumeGridJacobianMultiply, [ok, {Y, '1'}], 1, 'plumeGrid:productArgument', flagRule
  'multiply, flag true', @plumeGridJacobianMultiply, [ok, {Y, true}], 1, 'plumeGrid:productArgument', flagRule
  'multiply, flag 1i',   @plumeGridJacobianMultiply, [ok, {Y, 1i}], 1, 'plumeGrid:productArgument', flagRule
  'multiply, rows > 0',  @plumeGridJacobianMultiply, [ok, {G, 1}], 1, 'plumeGrid:productRows', 'Y must have numel(TD) rows when flag >= 0.'
  'multiply, rows 0',    @plumeGridJacobianMultiply, [ok, {G, 0}], 1, 'plumeGrid:productRows', 'Y must have numel(TD) rows when flag >= 0.'
  'multiply, rows < 0',  @plumeGridJacobianMultiply, [ok, {Y, -1}], 1, 'plumeGrid:productRows', 'Y must have tdCount * rdCount rows when flag < 0.'
  % Outputs past the largest memory block, from operands that hold nothing:
  % no rows, or ranges of one row on a one-cell grid.
  'J * Y, 2^61 + 8',     @plumeGridJacobianMultiply, {zeros(0, 1), zeros(0, 1), 0, 1, 4097, 0, 1, 1, zeros(0, 562812548014082), 1}, 1, 'plumeGrid:outputTooLarge', ['tdCount * rdCount * columns(Y)' sizeRule]
  'J * Y, 2^60',         @plumeGridJacobianMultiply, {[], [], 0, 1, 1, 0, 1, 1, zeros(0, 2^60), 2}, 1, 'plumeGrid:outputTooLarge', ['tdCount * rdCount * columns(Y)' sizeRule]
  'J'' * Y, 8 x 2^58',   @plumeGridJacobianMultiply, {1:8, 1:8, 0, 1, 1, 0, 1, 1, 1:2^58, -1}, 1, 'plumeGrid:outputTooLarge', ['numel(TD) * columns(Y)' sizeRule]
  'gradient, 8 x 2^58',  @plumeGridGrad, {1:8, 1:8, 0, 1, 1, 0, 1, 1, 1:2^58}, 2, 'plumeGrid:outputTooLarge', ['numel(TD) * columns(G)' sizeRule]
};
for k = 1:rows(productCases)
  [label, fn, args, nout, id, expected] = productCases{k, :};
  raised = false;
  try
    out = cell(1, nout);
    [out{:}] = fn(args{:});
  catch err
    raised = true;
  end
  assert(raised, 'no error for %s', label);
  assert(strcmp(err.identifier, id), 'identifier "%s" for %s', err.identifier, label);
  prefix = [func2str(fn) ': '];
  message = err.message;
  if (strncmp(message, prefix, numel(prefix)))
    message = message(numel(prefix)+1:end);
  end
  assert(strcmp(message, expected), 'message "%s" for %s', err.message, label);
  assert(same_bits(plumeGridGrad(ok{:}, G), gradRef) ...
         && same_bits(plumeGridJacobianMultiply(ok{:}, Y, 1), multiplyRef), ...
         'next call differs after %s', label);
end

% Without samples J' * (J * Y), J' * Y and the gradients have no elements,
% whatever the column count: accepted, with nothing to allocate.
none = {zeros(0, 1), zeros(0, 1), 0, 1, 4097, 0, 1, 1};
W = plumeGridJacobianMultiply(none{:}, zeros(0, 2^62), 0);
assert(isequal(size(W), [0, 2^62]), 'J'' * (J * Y) without samples is %s', mat2str(size(W)));
W = plumeGridJacobianMultiply(none{:}, zeros(4097, 0), -1);
assert(isequal(size(W), [0, 0]), 'J'' * Y without samples or columns is %s', mat2str(size(W)));
[gTD, gRD] = plumeGridGrad(none{1:4}, 1, none{6:8}, 1:2^58);
assert(isequal(size(gTD), [0, 2^58]) && isequal(size(gRD), [0, 2^58]), ...
       'gradients without samples are %s', mat2str(size(gTD)));

% plumeGridJacobian shares the rules: every row above raises the same
% identifier and message (after its own prefix), with one output or two, and
% the next valid call is unchanged.
[JcRef, dcRef] = plumeGridJacobian(ok{:});
prefix = 'plumeGridJacobian: ';
for k = 1:rows(cases)
  [label, args, id, expected] = cases{k, :};
  for nout = 1:2
    err = [];
    try
      if (nout == 1)
        J = plumeGridJacobian(args{:});
      else
        [J, d] = plumeGridJacobian(args{:});
      end
    catch err
    end
    where = sprintf('plumeGridJacobian, %s, %d output(s)', label, nout);
    assert(!isempty(err), 'no error for %s', where);
    assert(strcmp(err.identifier, id), 'identifier "%s" for %s', err.identifier, where);
    assert(strcmp(err.message, [prefix expected]), 'message "%s" for %s', err.message, where);
    [JAfter, dAfter] = plumeGridJacobian(ok{:});
    assert(same_bits(dAfter, dcRef) && same_bits(JAfter, JcRef), 'next call differs after %s', where);
  end
end
try
  [J, d, extra] = plumeGridJacobian(ok{:});
  error('a third output was accepted');
catch err
  assert(strcmp(err.identifier, 'plumeGrid:nargout'), 'identifier "%s"', err.identifier);
  assert(strcmp(err.message, 'plumeGridJacobian: plumeGridJacobian returns at most 2 outputs.'), ...
         'message "%s"', err.message);
end
