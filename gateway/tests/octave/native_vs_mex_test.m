% The native modules (on the path) against their MEX forms (build/octave-mex,
% loaded as renamed copies <module>Mex.mex: Octave names a module by its file
% name and prefers an oct-file to a MEX file in one folder). Every module of
% the registry (plumegrid_modules) in every output form, its operand's forms
% and each of its options gives the same bits (class, size, NaN payloads,
% sparse storage in stored order, nzmax), and every row of the bad-input
% table the same identifier and text (after each form's "<name>: " prefix),
% with the help text of the module's help file.

mexDir = getenv('PLUMEGRID_OCTAVE_MEX_DIR');
assert(isfolder(mexDir), 'PLUMEGRID_OCTAVE_MEX_DIR "%s" is not a folder', mexDir);
registry = plumegrid_modules();
modules = {registry.name};
copies = tempname();
mkdir(copies);
for k = 1:numel(modules)
  assert(exist(modules{k}) == 3 && strcmp(which(modules{k})(end-3:end), '.oct'), ...
         '%s is not the native module: %s', modules{k}, which(modules{k}));
  copyfile(fullfile(mexDir, [modules{k} '.mex']), fullfile(copies, [modules{k} 'Mex.mex']));
end
addpath(copies);
mexOf = @(fn) str2func([func2str(fn) 'Mex']);

% help: the text and format Octave reads from the help file, for both forms.
for k = 1:numel(modules)
  [text, format] = get_help_text(modules{k});
  [fileText, fileFormat] = get_help_text_from_file(fullfile(fileparts(which(modules{k})), ...
                                                            [modules{k} '.m']));
  assert(strcmp(text, fileText) && strcmp(format, fileFormat) && numel(text) > 100, ...
         'help %s differs from its help file', modules{k});
end

% Calls: samples inside, on every border, outside, NaN and infinite, in
% shapes that differ between TD and RD; grids with a NaN slope factor
% (tdHi == tdLo), one node, mirrored bounds; grid arguments of other classes
% and forms; TD and RD as ranges.
rand('state', 18);
n = 700;
TD = [rand(n, 1) * 1.4 - 0.2; NaN; Inf; -Inf; 0; 1; 0.5];
RD = [rand(n, 1) * 1.4 - 0.2; 0.5; NaN; 0.25; 1; 0; -0];
m = numel(TD);
calls = {
  % label, TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount
  'mixed samples',      TD, RD, 0, 1, 19, 0, 1, 13
  'shapes 2x3, 1x6',    reshape(TD(1:6), 2, 3), RD(1:6)', 0, 1, 4, 0, 1, 5
  'tdHi == tdLo',       TD, RD, 0.5, 0.5, 7, 0, 1, 6
  'one node',           TD, RD, 0, 1, 1, 0, 1, 1
  'mirrored bounds',    TD, RD, 1, 0, 9, 1, -1, 8
  'grid argument forms', TD, RD, single(0), int8(1), sparse([17 0]), complex(0, 2), [1 5], uint16(11)
  % Every integer class with a value the other classes of its width read
  % otherwise, so that a class taken for another changes the call.
  'narrow integer grid', TD, RD, int8(-100), uint8(200), uint16(300), int16(-300), int32(-70000), uint32(5)
  'wide integer grid',  TD, RD, int64(-5), uint64(2^63 + 2^11), int32(9), uint32(3e9), int16(-2), int8(4)
  'ranges',             0:0.01:1.2, 1.2:-0.01:0, 0, 1, 23, 0, 1.2, 17
  'no samples',         zeros(0, 1), zeros(1, 0), 0, 1, 3, 0, 1, 2
  'one sample',         0.37, 0.61, 0, 1, 5, 0, 1, 4
};
for c = 1:rows(calls)
  args = calls(c, 2:end);
  label = calls{c, 1};
  N = numel(args{1});
  cells = fix(double(full(args{5}(1)))) * fix(double(args{8}(1)));
  G = reshape(sin(1:3 * cells), cells, 3);
  Y = reshape(cos(1:2 * N), N, 2);
  W = cos(1:N)' - 0.5;
  forms = registry_forms(registry, G, Y, W);
  for f = 1:rows(forms)
    [fn, extra, nout] = forms{f, :};
    fn = str2func(fn);
    where = sprintf('%s, %s with %d output(s)', label, func2str(fn), nout);
    if (nout == 0)
      native = {fn(args{:}, extra{:})};
      viaMex = {mexOf(fn)(args{:}, extra{:})};
    else
      native = cell(1, nout);
      viaMex = cell(1, nout);
      [native{:}] = fn(args{:}, extra{:});
      [viaMex{:}] = mexOf(fn)(args{:}, extra{:});
    end
    for o = 1:numel(native)
      assert(same_bits(native{o}, viaMex{o}), 'output %d differs: %s', o, where);
      if (issparse(native{o}))
        % Stored order, repeats and stored zeros included, and the room kept.
        [i1, j1, v1] = find(native{o});
        [i2, j2, v2] = find(viaMex{o});
        assert(nnz(native{o}) == nnz(viaMex{o}) && nzmax(native{o}) == nzmax(viaMex{o}) ...
               && isequal([i1, j1], [i2, j2]) ...
               && isequal(typecast(v1, 'uint64'), typecast(v2, 'uint64')), ...
               'sparse storage differs: %s', where);
      end
    end
    % The NaN positions are part of the bits; make sure some calls have them.
    hasNaN(c, f) = any(cellfun(@(x) any(isnan(nonzeros(x))), native));
  end
end
assert(any(hasNaN(:)), 'no call gave a NaN to compare');

% Errors: every row of the shared bad-input table, for both modules it is
% written for and for the product modules' rows.
warning('error', 'Octave:array-to-scalar');
bad_input_cases;
function [id, message] = raised(fn, args, nout)
  id = ''; message = '';
  try
    out = cell(1, max(nout, 1));
    [out{:}] = fn(args{:});
  catch err
    id = err.identifier;
    prefix = [func2str(fn) ': '];
    assert(strncmp(err.message, prefix, numel(prefix)), 'message "%s" lacks "%s"', ...
           err.message, prefix);
    message = err.message(numel(prefix)+1:end);
  end
end
tried = 0;
for k = 1:rows(cases)
  for fn = {@plumeGrid, @plumeGridJacobian}
    for nout = 1:3
      [idNative, textNative] = raised(fn{1}, cases{k, 2}, nout);
      [idMex, textMex] = raised(mexOf(fn{1}), cases{k, 2}, nout);
      where = sprintf('%s, %s, %d output(s)', cases{k, 1}, func2str(fn{1}), nout);
      assert(!isempty(idNative), 'no error for %s', where);
      assert(strcmp(idNative, idMex) && strcmp(textNative, textMex), ...
             'native "%s" (%s), MEX "%s" (%s) for %s', textNative, idNative, textMex, idMex, where);
      tried += 1;
    end
  end
end
for k = 1:rows(productCases)
  [label, fn, args, nout] = productCases{k, 1:4};
  [idNative, textNative] = raised(fn, args, nout);
  [idMex, textMex] = raised(mexOf(fn), args, nout);
  assert(!isempty(idNative) && strcmp(idNative, idMex) && strcmp(textNative, textMex), ...
         'native "%s" (%s), MEX "%s" (%s) for %s', textNative, idNative, textMex, idMex, label);
  tried += 1;
end
printf('%d calls and %d rejected calls agree between the native and MEX forms\n', ...
       rows(calls) * rows(forms), tried);
rmpath(copies);
confirm_recursive_rmdir(false);
rmdir(copies, 's');
