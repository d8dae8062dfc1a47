% The shared bad-input table, run by bad_input_test (against the modules on
% the path) and by native_vs_mex_test (native and MEX forms side by side).
% Defines TD, RD, ok (a valid call), with(k, value) (ok with argument k
% replaced), cases (label, arguments, identifier, message after the "<module>: "
% prefix; plumeGrid and plumeGridJacobian), G, Y and productCases (label,
% module, arguments, outputs, identifier, message) for plumeGridGrad,
% plumeGridJacobianMultiply and plumeGridInterp.

TD = [0.7; 1.9; 2.4; 3.1]; RD = [0.2; 0.9; 1.4; 0.6];
ok = {TD, RD, 0, 4, 8, 0, 2, 6};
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
    message = text(argNames{p}, 'plumeGrid:gridArgument');
    if (iscell(badGrid{b}))  % a hint to g{:}
      message = [message(1:end-1) ', not a cell (pass a grid held in a cell g as g{:}).'];
    end
    cases(end+1, :) = {sprintf('%s as %s (%d)', argNames{p}, class(badGrid{b}), b), ...
                       with(p, badGrid{b}), 'plumeGrid:gridArgument', message};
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

% plumeGridGrad and plumeGridJacobianMultiply: their own arguments, their
% counts, and the shared arguments checked first with plumeGrid's errors.
G = ones(48, 2); Y = ones(4, 1);
gRule = ' must be a real, full (non-sparse), two-dimensional double matrix.';
flagRule = 'flag must be a real, finite numeric scalar.';
sizeRule = ' must be at most 2^60 - 1 (8 bytes each in at most 2^63 - 1 bytes, the largest memory block).';
weightClass = 'Weights must be a real, full (non-sparse) double array.';
weightFinite = 'Weights must be finite (a NaN or infinite weight would reach node 0 through masked slots).';
optionNames = 'Option names must be ''Weights'', ''Variables'' or ''Threads'' (each given once)';
weightsName = 'Option names must be ''Weights'' or ''Threads'' (each given once)';
threadsName = 'The option name must be ''Threads'' (given once)';
threadsRule = 'Threads must be a real double or integer scalar with a positive integer value (the number of threads to use), not ';
variablesRule = 'Variables must be ''TD'', ''RD'' or ''both'', not ';
cellHint = ' (argument 3 is a cell: pass a grid held in a cell g as g{:}).';
productCases = {
  'grad, 8 inputs',      @plumeGridGrad, ok, 1, 'plumeGrid:nargin', 'Need 9 input arguments.'
  'grad, 10 inputs',     @plumeGridGrad, [ok, {G, 1}], 1, 'plumeGrid:options', 'Options must come in name-value pairs.'
  'grad, 3 outputs',     @plumeGridGrad, [ok, {G}], 3, 'plumeGrid:nargout', 'plumeGridGrad returns at most 2 outputs.'
  'grad, bad TD first',  @plumeGridGrad, [with(1, int8(TD)), {'x'}], 1, 'plumeGrid:sampleType', 'TD must be a real, full (non-sparse) double array.'
  'grad, G single',      @plumeGridGrad, [ok, {single(G)}], 2, 'plumeGrid:productArgument', ['G' gRule]
  'grad, G sparse',      @plumeGridGrad, [ok, {sparse(G)}], 1, 'plumeGrid:productArgument', ['G' gRule]
  'grad, G complex',     @plumeGridGrad, [ok, {G + 1i}], 1, 'plumeGrid:productArgument', ['G' gRule]
  'grad, G 3-D',         @plumeGridGrad, [ok, {ones(48, 1, 2)}], 1, 'plumeGrid:productArgument', ['G' gRule]
  'grad, G cell',        @plumeGridGrad, [ok, {{G}}], 1, 'plumeGrid:productArgument', ['G' gRule]
  'grad, G 47 rows',     @plumeGridGrad, [ok, {ones(47, 1)}], 1, 'plumeGrid:productRows', 'G must have tdCount * rdCount = 48 rows, not 47.'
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
  'multiply, rows > 0',  @plumeGridJacobianMultiply, [ok, {G, 1}], 1, 'plumeGrid:productRows', 'Y must have numel(TD) = 4 rows when flag >= 0, not 48.'
  'multiply, rows 0',    @plumeGridJacobianMultiply, [ok, {G, 0}], 1, 'plumeGrid:productRows', 'Y must have numel(TD) = 4 rows when flag >= 0, not 48.'
  'multiply, rows < 0',  @plumeGridJacobianMultiply, [ok, {Y, -1}], 1, 'plumeGrid:productRows', 'Y must have tdCount * rdCount = 48 rows when flag < 0, not 4.'
  % Outputs past the largest memory block, from operands that hold nothing:
  % no rows, or ranges of one row on a one-cell grid.
  'J * Y, 2^61 + 8',     @plumeGridJacobianMultiply, {zeros(0, 1), zeros(0, 1), 0, 1, 4097, 0, 1, 1, zeros(0, 562812548014082), 1}, 1, 'plumeGrid:outputTooLarge', ['tdCount * rdCount * columns(Y) = 4097 * 562812548014082' sizeRule]
  'J * Y, 2^60',         @plumeGridJacobianMultiply, {[], [], 0, 1, 1, 0, 1, 1, zeros(0, 2^60), 2}, 1, 'plumeGrid:outputTooLarge', ['tdCount * rdCount * columns(Y) = 1 * 1152921504606846976' sizeRule]
  'J'' * Y, 8 x 2^58',   @plumeGridJacobianMultiply, {1:8, 1:8, 0, 1, 1, 0, 1, 1, 1:2^58, -1}, 1, 'plumeGrid:outputTooLarge', ['numel(TD) * columns(Y) = 8 * 288230376151711744' sizeRule]
  'gradient, 8 x 2^58',  @plumeGridGrad, {1:8, 1:8, 0, 1, 1, 0, 1, 1, 1:2^58}, 2, 'plumeGrid:outputTooLarge', ['numel(TD) * columns(G) = 8 * 288230376151711744' sizeRule]
  'interp, 8 inputs',    @plumeGridInterp, ok, 1, 'plumeGrid:nargin', 'Need 9 input arguments.'
  'interp, 2 outputs',   @plumeGridInterp, [ok, {G}], 2, 'plumeGrid:nargout', 'plumeGridInterp returns at most 1 output.'
  'interp, bad TD first', @plumeGridInterp, [with(1, single(TD)), {'x'}], 1, 'plumeGrid:sampleType', 'TD must be a real, full (non-sparse) double array.'
  'interp, F single',    @plumeGridInterp, [ok, {single(G)}], 1, 'plumeGrid:productArgument', ['F' gRule]
  'interp, F sparse',    @plumeGridInterp, [ok, {sparse(G)}], 1, 'plumeGrid:productArgument', ['F' gRule]
  'interp, F complex',   @plumeGridInterp, [ok, {G + 1i}], 1, 'plumeGrid:productArgument', ['F' gRule]
  'interp, F 3-D',       @plumeGridInterp, [ok, {ones(48, 1, 2)}], 1, 'plumeGrid:productArgument', ['F' gRule]
  'interp, F 47 rows',   @plumeGridInterp, [ok, {ones(47, 1)}], 1, 'plumeGrid:productRows', 'F must have tdCount * rdCount = 48 rows, not 47.'
  'interp, 8 x 2^58',    @plumeGridInterp, {1:8, 1:8, 0, 1, 1, 0, 1, 1, 1:2^58}, 1, 'plumeGrid:outputTooLarge', ['numel(TD) * columns(F) = 8 * 288230376151711744' sizeRule]
  % Name-value options: 'Weights' (every module but plumeGrid and
  % plumeGridInterp), 'Variables' (plumeGridJacobianMultiply), 'Threads'
  % (every module but plumeGrid).
  'jacobian, 9 inputs',  @plumeGridJacobian, [ok, {1}], 1, 'plumeGrid:options', 'Options must come in name-value pairs.'
  'density, W count',    @plumeGridDensity, [ok, {'Weights', [1 2]}], 1, 'plumeGrid:weights', 'Weights must have numel(TD) = 4 elements, not 2.'
  'density, W NaN',      @plumeGridDensity, [ok, {'weights', [1; NaN; 1; 1]}], 2, 'plumeGrid:weights', weightFinite
  'density, odd',        @plumeGridDensity, [ok, {'Weights'}], 1, 'plumeGrid:options', 'Options must come in name-value pairs.'
  'jacobian, W single',  @plumeGridJacobian, [ok, {'Weights', single(TD)}], 1, 'plumeGrid:weights', weightClass
  'jacobian, W Inf',     @plumeGridJacobian, [ok, {'WEIGHTS', [TD(1:3); -Inf]}], 2, 'plumeGrid:weights', weightFinite
  'grad, W sparse',      @plumeGridGrad, [ok, {G, 'Weights', sparse(TD)}], 1, 'plumeGrid:weights', weightClass
  'grad, W complex',     @plumeGridGrad, [ok, {G, 'Weights', TD + 1i}], 1, 'plumeGrid:weights', weightClass
  'grad, W cell',        @plumeGridGrad, [ok, {G, 'Weights', {TD}}], 1, 'plumeGrid:weights', weightClass
  'grad, unknown name',  @plumeGridGrad, [ok, {G, 'Weight', TD}], 1, 'plumeGrid:options', [weightsName ', not ''Weight''.']
  'grad, Variables',     @plumeGridGrad, [ok, {G, 'Variables', 'RD'}], 1, 'plumeGrid:options', [weightsName ', not ''Variables''.']
  'grad, name a number', @plumeGridGrad, [ok, {G, 1, TD}], 1, 'plumeGrid:options', [weightsName ', not a 1x1 double array.']
  % A NUL makes another word (shown as \0), in names and values; long texts are cut.
  'density, NUL name',   @plumeGridDensity, [ok, {['Weights' char(0) 'zz'], TD}], 1, 'plumeGrid:options', [weightsName ', not ''Weights\0zz''.']
  'density, NUL at end', @plumeGridDensity, [ok, {['Weights' char(0)], TD}], 1, 'plumeGrid:options', [weightsName ', not ''Weights\0''.']
  'multiply, NUL value', @plumeGridJacobianMultiply, [ok, {Y, 1, 'Variables', ['RD' char(0) 'x']}], 1, 'plumeGrid:variables', [variablesRule '''RD\0x''.']
  'multiply, NUL name',  @plumeGridJacobianMultiply, [ok, {Y, 1, ['Variables' char(0)], 'RD'}], 1, 'plumeGrid:options', [optionNames ', not ''Variables\0''.']
  'grad, tab and e-acute', @plumeGridGrad, [ok, {G, ['W' char(9) 'x' char(127)], TD}], 1, 'plumeGrid:options', [weightsName ', not ''W\x09x\x7F''.']
  'grad, long name',     @plumeGridGrad, [ok, {G, repmat('Weights', 1, 6), TD}], 1, 'plumeGrid:options', [weightsName ', not ''WeightsWeightsWeightsWei...''.']
  'grad, longer name',   @plumeGridGrad, [ok, {G, repmat('w', 1, 64), TD}], 1, 'plumeGrid:options', [weightsName ', not a 1x64 char array.']
  'grad, cell name',     @plumeGridGrad, [ok, {G, {'Weights'}, TD}], 1, 'plumeGrid:options', [weightsName ', not a 1x1 cell array.']
  'grad, W given twice', @plumeGridGrad, [ok, {G, 'Weights', TD, 'WEIGHTS', TD}], 1, 'plumeGrid:options', [weightsName ': ''WEIGHTS'' is given twice.']
  % 'Threads': a real double or integer scalar with a positive integer value.
  'interp, an option',   @plumeGridInterp, [ok, {G, 'Weights', TD}], 1, 'plumeGrid:options', [threadsName ', not ''Weights''.']
  'interp, odd extra',   @plumeGridInterp, [ok, {G, 1}], 1, 'plumeGrid:options', 'Options must come in name-value pairs.'
  'interp, T zero',      @plumeGridInterp, [ok, {G, 'Threads', 0}], 1, 'plumeGrid:threads', [threadsRule '0.']
  'density, T 1.5',      @plumeGridDensity, [ok, {'threads', 1.5}], 1, 'plumeGrid:threads', [threadsRule '1.5.']
  'jacobian, T NaN',     @plumeGridJacobian, [ok, {'THREADS', NaN}], 2, 'plumeGrid:threads', [threadsRule 'NaN.']
  'grad, T Inf',         @plumeGridGrad, [ok, {G, 'Threads', Inf}], 1, 'plumeGrid:threads', [threadsRule 'Inf.']
  'grad, T -3',          @plumeGridGrad, [ok, {G, 'Weights', TD, 'Threads', int8(-3)}], 1, 'plumeGrid:threads', [threadsRule '-3.']
  'multiply, T vector',  @plumeGridJacobianMultiply, [ok, {Y, 1, 'Threads', [1 2]}], 1, 'plumeGrid:threads', [threadsRule 'a 1x2 double array.']
  'multiply, T single',  @plumeGridJacobianMultiply, [ok, {Y, -1, 'Threads', single(2)}], 1, 'plumeGrid:threads', [threadsRule 'a 1x1 single array.']
  'density, T logical',  @plumeGridDensity, [ok, {'Threads', true}], 1, 'plumeGrid:threads', [threadsRule 'a 1x1 logical array.']
  'density, T complex',  @plumeGridDensity, [ok, {'Threads', 2 + 1i}], 1, 'plumeGrid:threads', [threadsRule 'a 1x1 complex double array.']
  'interp, T text',      @plumeGridInterp, [ok, {G, 'Threads', '2'}], 1, 'plumeGrid:threads', [threadsRule '''2''.']
  'interp, T twice',     @plumeGridInterp, [ok, {G, 'Threads', 2, 'threads', 2}], 1, 'plumeGrid:options', [threadsName ': ''threads'' is given twice.']
  % A grid held in a cell, given as one argument.
  'interp, grid as cell', @plumeGridInterp, {TD, RD, ok(3:8), G}, 1, 'plumeGrid:nargin', ['Need 9 input arguments' cellHint]
  'grad, grid as cell',  @plumeGridGrad, {TD, RD, ok(3:8), G}, 1, 'plumeGrid:nargin', ['Need 9 input arguments' cellHint]
  'density, grid as cell', @plumeGridDensity, {TD, RD, ok(3:8)}, 1, 'plumeGrid:nargin', ['Need 8 input arguments' cellHint]
  'jacobian, grid as cell', @plumeGridJacobian, {TD, RD, ok(3:8), 'Weights', TD}, 1, 'plumeGrid:nargin', ['Need 8 input arguments' cellHint]
  'multiply, grid as cell', @plumeGridJacobianMultiply, {TD, RD, ok(3:8), Y, 1}, 1, 'plumeGrid:nargin', ['Need 10 input arguments' cellHint]
  'plumeGrid, grid as cell', @plumeGrid, {TD, RD, ok(3:8)}, 1, 'plumeGrid:nargin', 'Need 8 input arguments.'
  'multiply, odd',       @plumeGridJacobianMultiply, [ok, {Y, 1, 'Weights'}], 1, 'plumeGrid:options', 'Options must come in name-value pairs.'
  'multiply, W twice',   @plumeGridJacobianMultiply, [ok, {Y, 1, 'Weights', TD, 'weights', TD}], 1, 'plumeGrid:options', [optionNames ': ''weights'' is given twice.']
  'multiply, 4 pairs',   @plumeGridJacobianMultiply, [ok, {Y, 1, 'Weights', TD, 'Variables', 'RD', 'Threads', 2, 'x', 1}], 1, 'plumeGrid:options', [optionNames ': 4 name-value pairs given.']
  'multiply, 3rd name',  @plumeGridJacobianMultiply, [ok, {Y, 1, 'Weights', TD, 'Variables', 'RD', 'x', 1}], 1, 'plumeGrid:options', [optionNames ', not ''x''.']
  'multiply, V value',   @plumeGridJacobianMultiply, [ok, {Y, 1, 'Variables', 'TDRD'}], 1, 'plumeGrid:variables', [variablesRule '''TDRD''.']
  'multiply, V number',  @plumeGridJacobianMultiply, [ok, {Y, 1, 'Variables', 2}], 1, 'plumeGrid:variables', [variablesRule 'a 1x1 double array.']
  'multiply, both rows', @plumeGridJacobianMultiply, [ok, {Y, 0, 'Variables', 'both'}], 1, 'plumeGrid:productRows', 'Y must have 2 * numel(TD) = 8 rows when flag >= 0 and Variables is ''both'', not 4.'
  'multiply, W Inf',     @plumeGridJacobianMultiply, [ok, {Y, 1, 'Weights', [TD(1:3); Inf]}], 1, 'plumeGrid:weights', weightFinite
};

% plumeGridNodes (an Octave function file, so one form): the family's
% identifiers for its counts too.
nodesCases = {
  'nodes, 5 inputs',     {0, 1, 4, 0, 1}, 1, 'plumeGrid:nargin', 'Need 6 input arguments.'
  'nodes, 7 inputs',     {0, 1, 4, 0, 1, 4, 1}, 1, 'plumeGrid:nargin', 'Need 6 input arguments.'
  'nodes, no inputs',    {}, 0, 'plumeGrid:nargin', 'Need 6 input arguments.'
  'nodes, grid as cell', {ok(3:8)}, 2, 'plumeGrid:nargin', ['Need 6 input arguments (argument 1 is a cell: pass a grid held in a cell g as g{:}).']
  'nodes, 3 outputs',    ok(3:8), 3, 'plumeGrid:nargout', 'plumeGridNodes returns at most 2 outputs.'
  'nodes, cell count',   [ok(3:4), {{8}}, ok(6:8)], 1, 'plumeGrid:gridArgument', 'tdCount must be a non-empty numeric or logical value, not a cell (pass a grid held in a cell g as g{:}).'
  'nodes, empty bound',  [ok(3:4), {8, []}, ok(7:8)], 1, 'plumeGrid:gridArgument', 'rdLo must be a non-empty numeric or logical value.'
  'nodes, char bound',   [{'0'}, ok(4:8)], 1, 'plumeGrid:gridArgument', 'tdLo must be a non-empty numeric or logical value.'
  'nodes, NaN count',    [ok(3:7), {NaN}], 2, 'plumeGrid:badCount', 'rdCount must be a finite, non-negative number.'
  'nodes, 2^31 count',   [ok(3:4), {2^31}, ok(6:8)], 1, 'plumeGrid:countTooLarge', 'tdCount must be below 2^31 (node numbers are 32-bit).'
};
