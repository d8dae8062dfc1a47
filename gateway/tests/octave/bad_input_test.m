% Bad calls in Octave: each raises its error through Octave (which prefixes
% "plumeGrid: " to the module's message), Octave keeps running, and the next
% valid call gives the same bits as before.

% A multi-element grid argument must not go through the host's scalar
% conversion, which this turns into an error.
warning('error', 'Octave:array-to-scalar');

bad_input_cases;  % TD, RD, ok, with, cases, G, Y, productCases
[dRef, JRef] = plumeGrid(ok{:});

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

% plumeGridGrad and plumeGridJacobianMultiply: the shared arguments are
% checked first, with plumeGrid's errors.
gradRef = plumeGridGrad(ok{:}, G);
multiplyRef = plumeGridJacobianMultiply(ok{:}, Y, 1);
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
  if (strcmp(label, 'nine inputs'))
    continue;  % an option name without its value here (productCases)
  end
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

% plumeGridNodes: each row's identifier and message (after its prefix).
for k = 1:rows(nodesCases)
  [label, args, nout, id, expected] = nodesCases{k, :};
  err = [];
  try
    out = cell(1, nout);
    [out{:}] = plumeGridNodes(args{:});
  catch err
  end
  assert(!isempty(err), 'no error for %s', label);
  assert(strcmp(err.identifier, id), 'identifier "%s" for %s', err.identifier, label);
  assert(strcmp(err.message, ['plumeGridNodes: ' expected]), 'message "%s" for %s', err.message, label);
end

% Every error any module raises is one of the family's: every row of every
% table above names a plumeGrid:* identifier, which its call raised.
ids = [cases(:, 3); productCases(:, 5); nodesCases(:, 4)];
assert(all(strncmp(ids, 'plumeGrid:', numel('plumeGrid:'))), 'a row without a plumeGrid:* identifier');
