% The operand rules of the product modules in Octave, through the test-only
% probe modules that apply them in those modules' forms and return what they
% decoded: [N, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount, wantJacobian, rows,
% columns, flag, operand(1)]. Each error has its identifier and exact text
% (Octave puts "<module>: " in front), and nothing is returned.

warning('error', 'Octave:array-to-scalar');
TD = [0.7; 1.9; 2.4; 3.1]; RD = [0.2; 0.9; 1.4; 0.6];
shared = {TD, RD, 0, 4, 8, 0, 2, 6};
N = numel(TD); cells = 8 * 6;

function expect_error(f, id, message)
  try
    f();
  catch err
    assert(strcmp(err.identifier, id), 'identifier "%s", expected "%s"', err.identifier, id);
    assert(strcmp(err.message, message), 'message "%s", expected "%s"', err.message, message);
    return;
  end
  error('no error, expected "%s"', message);
end

grad = @(varargin) argumentProbeGrad(varargin{:});
mult = @(varargin) argumentProbeMultiply(varargin{:});
gPrefix = 'argumentProbeGrad: '; yPrefix = 'argumentProbeMultiply: ';

% Counts.
expect_error(@() grad(shared{:}), 'plumeGrid:nargin', [gPrefix 'Need 9 input arguments.']);
expect_error(@() mult(shared{:}, ones(N, 1)), 'plumeGrid:nargin', ...
             [yPrefix 'Need 10 input arguments.']);
expect_error(@() mult(shared{:}, ones(N, 1), 1, 1), 'plumeGrid:nargin', ...
             [yPrefix 'Need 10 input arguments (argumentProbeMultiply takes no options).']);
expect_error(@() mult(shared{1:2}, shared(3:8), ones(N, 1), 1), 'plumeGrid:nargin', ...
             [yPrefix 'Need 10 input arguments (argument 3 is a cell: pass a grid held in a cell g as g{:}).']);
function [a, b, c] = three(f)
  [a, b, c] = f();
end
function [a, b] = two(f)
  [a, b] = f();
end
expect_error(@() three(@() grad(shared{:}, ones(cells, 1))), 'plumeGrid:nargout', ...
             [gPrefix 'argumentProbeGrad returns at most 2 outputs.']);
expect_error(@() two(@() mult(shared{:}, ones(N, 1), 1)), 'plumeGrid:nargout', ...
             [yPrefix 'argumentProbeMultiply returns at most 1 output.']);

% Operands that are not real, full, two-dimensional doubles.
shape = 'must be a real, full (non-sparse), two-dimensional double matrix.';
bad = {@(r) single(ones(r, 1)), @(r) int32(ones(r, 1)), @(r) true(r, 1), ...
       @(r) ones(r, 1) + 1i, @(r) sparse(ones(r, 1)), @(r) ones(r, 1, 2), ...
       @(r) num2cell(ones(r, 1)), @(r) repmat('a', r, 1), @(r) struct('x', 1)};
for k = 1:numel(bad)
  expect_error(@() grad(shared{:}, bad{k}(cells)), 'plumeGrid:productArgument', ...
               [gPrefix 'G ' shape]);
  expect_error(@() mult(shared{:}, bad{k}(N), 1), 'plumeGrid:productArgument', ...
               [yPrefix 'Y ' shape]);
end

% Rows.
for r = [cells - 1, cells + 1, N, 0]
  expect_error(@() grad(shared{:}, ones(r, 2)), 'plumeGrid:productRows', ...
               sprintf('%sG must have tdCount * rdCount = %d rows, not %d.', gPrefix, cells, r));
end
expect_error(@() mult(shared{:}, ones(cells, 1), 1), 'plumeGrid:productRows', ...
             sprintf('%sY must have numel(TD) = %d rows when flag >= 0, not %d.', yPrefix, N, cells));
expect_error(@() mult(shared{:}, ones(N + 1, 1), 0), 'plumeGrid:productRows', ...
             sprintf('%sY must have numel(TD) = %d rows when flag >= 0, not %d.', yPrefix, N, N + 1));
expect_error(@() mult(shared{:}, ones(N, 1), -1), 'plumeGrid:productRows', ...
             sprintf('%sY must have tdCount * rdCount = %d rows when flag < 0, not %d.', yPrefix, cells, N));

% Flags.
flagRule = [yPrefix 'flag must be a real, finite numeric scalar.'];
for f = {NaN, Inf, -Inf, true, '1', 1 + 1i, [1 1], [], {1}, struct('f', 1), @sin}
  expect_error(@() mult(shared{:}, ones(N, 1), f{1}), 'plumeGrid:productArgument', flagRule);
end

% Accepted calls decode what was given.
d = grad(shared{:}, reshape(0.5:1:cells*3, cells, 3));
assert(isequal(d, [N, 0, 4, 8, 0, 2, 6, 0, cells, 3, 0, 0.5]), 'G call decoded as %s', mat2str(d));
d = grad(shared{:}, zeros(cells, 0));
assert(isequal(d(9:10), [cells, 0]) && isnan(d(12)), 'empty G decoded as %s', mat2str(d));
% The flag's class does not matter, nor a sparse flag; the sign picks the rows.
flags = {int8(-1), -1, cells; uint64(7), 7, N; single(2.5), 2.5, N; sparse(0), 0, N; ...
         sparse(-2), -2, cells; -0, 0, N; -realmin / 2^52, -realmin / 2^52, cells};
for k = 1:rows(flags)
  [f, value, r] = flags{k, :};
  d = mult(shared{:}, ones(r, 2), f);
  assert(d(11) == value && d(9) == r && d(10) == 2, 'flag %s decoded as %s', ...
         mat2str(double(f)), mat2str(d));
end
% The shared rules come first.
expect_error(@() mult(shared{1:4}, NaN, shared{6:8}, {1}, NaN), 'plumeGrid:badCount', ...
             [yPrefix 'tdCount must be a finite, non-negative number.']);
