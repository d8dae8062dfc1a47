% Bad calls in Octave: each raises its error through Octave (which prefixes
% "plumeGrid: " to the module's message), Octave keeps running, and the next
% valid call gives the same bits as before.

TD = [0.7; 1.9; 2.4; 3.1]; RD = [0.2; 0.9; 1.4; 0.6];
ok = {TD, RD, 0, 4, 8, 0, 2, 6};
[dRef, JRef] = plumeGrid(ok{:});
with = @(k, value) [ok(1:k-1), {value}, ok(k+1:end)];  % ok with argument k replaced

% label, arguments, identifier, start of the message after the prefix, exact?
cases = {
  'no inputs',            {},                             '', 'Need 8 input arguments.', true
  'seven inputs',         ok(1:7),                        '', 'Need 8 input arguments.', true
  'nine inputs',          [ok, {1}],                      '', 'Need 8 input arguments.', true
  'count before class',   {int32(TD), 'x', 'y', 1, 2, 3, 4}, '', 'Need 8 input arguments.', true
  '5 vs 6 samples',       [{1:5, 1:6}, ok(3:8)],          '', 'TD and RD must have same number of elements', true
  'lengths before class', [{int32(1:5), 'abcdef'}, ok(3:8)], '', 'TD and RD must have same number of elements', true
};
% Sample arrays that are not real, full doubles, in either position.
badSamples = {int32(TD), single(TD), TD > 1, char(65 + TD), TD + 1i, sparse(TD), ...
              num2cell(TD), struct('x', num2cell(TD))};
names = {'TD', 'RD'};
for p = 1:2
  for b = 1:numel(badSamples)
    cases(end+1, :) = {sprintf('%s of class %s (%d)', names{p}, class(badSamples{b}), b), ...
                       with(p, badSamples{b}), 'plumeGrid:sampleType', [names{p} ' '], false};
  end
end
% Grid arguments that are empty, or neither numeric nor logical.
argNames = {'TD', 'RD', 'tdLo', 'tdHi', 'tdCount', 'rdLo', 'rdHi', 'rdCount'};
badGrid = {[], zeros(1, 0), false(0), '4', {4}, struct('n', 4)};
for p = 3:8
  for b = 1:numel(badGrid)
    cases(end+1, :) = {sprintf('%s as %s (%d)', argNames{p}, class(badGrid{b}), b), ...
                       with(p, badGrid{b}), 'plumeGrid:gridArgument', [argNames{p} ' '], false};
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
                       with(p, countRules{b, 1}), countRules{b, 2}, [argNames{p} ' '], false};
  end
end
% More grid cells than 32-bit row numbers can address (2^31 and above); the
% check comes before any allocation, with or without samples.
cases(end+1, :) = {'2^16 x 2^15 cells', [ok(1:4), {2^16}, ok(6:7), {2^15}], ...
                   'plumeGrid:gridTooLarge', 'tdCount * rdCount ', false};
cases(end+1, :) = {'(2^31-1) x 2 cells', [ok(1:4), {2^31 - 1}, ok(6:7), {2}], ...
                   'plumeGrid:gridTooLarge', 'tdCount * rdCount ', false};
cases(end+1, :) = {'2^16 x 2^15 cells, no samples', [{[], []}, ok(3:4), {2^16}, ok(6:7), {2^15}], ...
                   'plumeGrid:gridTooLarge', 'tdCount * rdCount ', false};

prefix = 'plumeGrid: ';
for k = 1:rows(cases)
  [label, args, id, text, exact] = cases{k, :};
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
    if (exact)
      assert(strcmp(message, text), 'message "%s" for %s', err.message, where);
    else
      assert(strncmp(message, text, numel(text)), 'message "%s" for %s', err.message, where);
    end
    assert(strcmp(lasterr(), err.message), 'lasterr differs for %s', where);
    [dAfter, JAfter] = plumeGrid(ok{:});
    assert(same_bits(dAfter, dRef) && same_bits(JAfter, JRef), 'next call differs after %s', where);
  end
end

% A third output is never assigned; Octave reports that and carries on.
raised = false;
try
  [d, J, extra] = plumeGrid(ok{:});
catch
  raised = true;
end
assert(raised, 'a third output was assigned');
assert(same_bits(plumeGrid(ok{:}), dRef), 'next call differs after a third output');
