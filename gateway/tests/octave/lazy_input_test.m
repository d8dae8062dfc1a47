% Refused calls on lazily stored inputs build none of their elements. Octave
% keeps a range such as 1:2^31 as three numbers and builds the full matrix
% only when a module asks for its data; a module that asked before its rules
% had passed would allocate 8 bytes per element before refusing the call.
% Peak memory is read from /proc/self/status (VmHWM), reset before each call
% through /proc/self/clear_refs. ctest runs this under `ulimit -v`, so that
% a regression on the 2^31-element rows ends in an out-of-memory error here
% instead of taking 32 GiB from the machine.

n = 2e7;  % 160 MB as a full matrix
big = 2^31;

function kib = status_kib(key)
  text = fileread('/proc/self/status');
  kib = str2double(regexp(text, [key ':\s*(\d+)'], 'tokens', 'once'){1});
end

function reset_peak()
  f = fopen('/proc/self/clear_refs', 'w');
  assert(f >= 0, 'cannot reset the peak memory');
  fputs(f, '5');
  fclose(f);
end

% A call with two outputs (nthargout drops an error's identifier).
function J = second_output(f, varargin)
  [~, J] = f(varargin{:});
end

function t = ifelse_text(c, a, b)
  if (c) t = a; else t = b; end
end

% Peak memory (KiB) a call adds above what the process held before it.
function [grown, err] = peak_growth(fn)
  reset_peak();
  before = status_kib('VmRSS');
  err = [];
  try
    fn();
  catch err
  end
  grown = status_kib('VmHWM') - before;
end

% fn(args{:}) with nout outputs (at least one).
function call_with(fn, nout, args)
  out = cell(1, max(nout, 1));
  [out{:}] = fn(args{:});
end

assert(sizeof(1:n) < 100, 'ranges are not stored lazily in this Octave');
G = ones(4 * 4, 1);
G20 = ones(4 * 4, 20);
Y = zeros(n, 1);  % made before any measurement
grid = {0, 1, 4, 0, 1, 4};
% label, call, identifier
cases = {
  '2^31 samples',             @() plumeGrid(1:big, 1:big, grid{:}),                            'plumeGrid:tooManySamples'
  '2^31 samples, Jacobian',   @() plumeGridJacobian(1:big, 1:big, grid{:}),                    'plumeGrid:tooManySamples'
  '2^31 samples, gradient',   @() plumeGridGrad(1:big, 1:big, grid{:}, G),                     'plumeGrid:tooManySamples'
  'NaN count',                @() plumeGrid(1:n, 1:n, 0, 1, NaN, 0, 1, 4),                     'plumeGrid:badCount'
  'too many cells',           @() plumeGrid(1:n, 1:n, 0, 1, 2^16, 0, 1, 2^15),                 'plumeGrid:gridTooLarge'
  'G with wrong rows',        @() plumeGridGrad(1:n, 1:n, grid{:}, ones(15, 1)),               'plumeGrid:productRows'
  'NaN flag',                 @() plumeGridJacobianMultiply(1:n, 1:n, grid{:}, Y, NaN),        'plumeGrid:productArgument'
  % A one-cell grid takes a one-row operand: a range of 2^40 columns.
  'J'' * Y past 2^60 elements', @() plumeGridJacobianMultiply(1:n, 1:n, 0, 1, 1, 0, 1, 1, ...
                                                             1:2^40, -1),                     'plumeGrid:outputTooLarge'
  'J'' * G past 2^60 elements', @() plumeGridGrad(1:n, 1:n, 0, 1, 1, 0, 1, 1, 1:2^40),         'plumeGrid:outputTooLarge'
  '2^31 samples, interpolation', @() plumeGridInterp(1:big, 1:big, grid{:}, G),                'plumeGrid:tooManySamples'
  'S'' * F past 2^60 elements', @() plumeGridInterp(1:n, 1:n, 0, 1, 1, 0, 1, 1, 1:2^40),       'plumeGrid:outputTooLarge'
};
% Every module of the registry in each of its forms (registry_forms): the
% sample limit comes before any operand or option value is read.
forms = registry_forms(plumegrid_modules(), [G, G], 0, 0);
for f = 1:rows(forms)
  [name, extra, nout] = forms{f, :};
  cases(end+1, :) = {sprintf('2^31 samples, %s, %d output(s)', name, nout), ...
                     @() call_with(str2func(name), nout, [{1:big, 1:big}, grid, extra]), ...
                     'plumeGrid:tooManySamples'};
end
limit_kib = 20e3;  % far below one materialised 160 MB range
for k = 1:rows(cases)
  [label, fn, id] = cases{k, :};
  [grown, err] = peak_growth(fn);
  assert(!isempty(err), 'no error for %s', label);
  assert(strcmp(err.identifier, id), 'identifier "%s" (%s) for %s', err.identifier, ...
         err.message, label);
  assert(grown < limit_kib, '%s: peak memory grew by %d KiB', label, grown);
end

% Accepted calls whose outputs cannot be had under the address-space limit
% ctest sets (3 GB; J of n samples takes 5.1 GB, K = 20 columns 3.2 GB), on
% ranges that could be built: the outputs come first, so each call fails
% before either range is, as plumeGrid:outOfMemory with the bytes asked for,
% in the native form and the MEX form (build/octave-mex, as renamed copies:
% Octave prefers an oct-file of the same name).
forms = {''};
mexDir = getenv('PLUMEGRID_OCTAVE_MEX_DIR');
if (! isempty(mexDir))
  copies = tempname();
  mkdir(copies);
  for name = {'plumeGrid', 'plumeGridJacobian', 'plumeGridGrad', 'plumeGridInterp', ...
              'plumeGridJacobianMultiply'}
    copyfile(fullfile(mexDir, [name{1} '.mex']), fullfile(copies, [name{1} 'Mex.mex']));
  end
  addpath(copies);
  forms{end + 1} = 'Mex';
end
% label, module, arguments, outputs
refused = {
  '[d, J] of n samples',  'plumeGrid',                 {1:n, 1:n, grid{:}},       2
  'J of n samples',       'plumeGridJacobian',         {1:n, 1:n, grid{:}},       1
  'J'' * G of n samples', 'plumeGridGrad',             {1:n, 1:n, grid{:}, G20},  1
  'S'' * F of n samples', 'plumeGridInterp',           {1:n, 1:n, grid{:}, G20},  1
  'J'' * Y of n samples', 'plumeGridJacobianMultiply', {1:n, 1:n, grid{:}, G20, -1}, 1
  'J * Y of 2^59 columns', 'plumeGridJacobianMultiply', {[], [], 0, 1, 1, 0, 1, 1, zeros(0, 2^59), 1}, 1
};
for f = 1:numel(forms)
  for k = 1:rows(refused)
    [label, name, args, outputs] = refused{k, :};
    fn = str2func([name forms{f}]);
    label = sprintf('%s (%s)', label, ifelse_text(isempty(forms{f}), 'native', 'MEX'));
    if (outputs == 2)
      [grown, err] = peak_growth(@() second_output(fn, args{:}));
    else
      [grown, err] = peak_growth(@() fn(args{:}));
    end
    assert(! isempty(err), 'no error for %s', label);
    assert(strcmp(err.identifier, 'plumeGrid:outOfMemory'), 'identifier "%s" (%s) for %s', ...
           err.identifier, err.message, label);
    assert(! isempty(regexp(err.message, '^plumeGrid\w*: Out of memory: \d+ bytes asked for\.$', ...
                            'once')), '%s: message "%s"', label, err.message);
    assert(grown < limit_kib, '%s: peak memory grew by %d KiB', label, grown);
  end
end

% The measurement sees a materialised range: an accepted call builds both.
[grown, err] = peak_growth(@() plumeGrid(1:n, 1:n, grid{:}));
assert(isempty(err), 'the accepted call on ranges failed');
assert(grown > 2 * 8 * n / 1024 * 0.9, 'an accepted call on ranges grew by only %d KiB', grown);
