% A few calls of every native module under valgrind's memcheck (see
% CMakeLists.txt): every output form, each way the adapter hands out and
% shrinks memory, every module of the registry in each of its forms, and
% rejected calls. Each output's every element is read into a printed
% checksum, so that an element the kernel left unwritten is an error.
function native_memcheck()
  checksum = @(x) sum(double(x(:) == x(:))) + sum(isnan(x(:)));
  function total = sparse_checksum(J)
    [i, j, v] = find(J);
    total = sum(i) + sum(j) + checksum(v) + nzmax(J);
  end
  TD = [0.1; 0.45; 0.8; NaN; 1.5; 0.5]; RD = [0.2; 0.9; 0.4; 0.5; 0.3; -Inf];
  total = 0;
  for g = {{0, 1, 5, 0, 1, 4}, {0.5, 0.5, 3, 0, 1, 2}}
    args = [{TD, RD}, g{1}];
    cells = g{1}{3} * g{1}{6};
    [d, J] = plumeGrid(args{:});
    total += checksum(plumeGrid(args{:})) + checksum(d) + sparse_checksum(J);
    [Jc, dc] = plumeGridJacobian(args{:});
    total += sparse_checksum(Jc) + checksum(dc) + sparse_checksum(plumeGridJacobian(args{:}));
    [gTD, gRD] = plumeGridGrad(args{:}, ones(cells, 2));
    total += checksum(gTD) + checksum(gRD);
    total += checksum(plumeGridInterp(args{:}, ones(cells, 2)));
    for flag = [1, -1, 0]
      Y = ones(ifelse_rows(flag, cells, numel(TD)), 2);
      total += checksum(plumeGridJacobianMultiply(args{:}, Y, flag));
      % The options: weights, and the variables [TD; RD].
      Y2 = ones(ifelse_rows(flag, cells, 2 * numel(TD)), 2);
      total += checksum(plumeGridJacobianMultiply(args{:}, Y2, flag, 'Variables', 'both', ...
                                                  'Weights', (1:6)'));
    end
    [dw, Jw] = plumeGridDensity(args{:}, 'Weights', (1:6)');
    total += checksum(dw) + sparse_checksum(Jw);
    [gTD, gRD] = plumeGridGrad(args{:}, ones(cells, 2), 'weights', -(1:6)');
    total += checksum(gTD) + checksum(gRD) + sparse_checksum(plumeGridJacobian(args{:}, 'Weights', (1:6)'));
    % Every module of the registry in each of its forms (registry_forms).
    forms = registry_forms(plumegrid_modules(), ones(cells, 2), ones(numel(TD), 2), (1:6)');
    for f = 1:rows(forms)
      [fn, extra, nout] = forms{f, :};
      out = cell(1, max(nout, 1));
      [out{:}] = feval(fn, args{:}, extra{:});
      for o = 1:numel(out)
        if (issparse(out{o}))
          total += sparse_checksum(out{o});
        else
          total += checksum(out{o});
        end
      end
    end
  end
  % Room kept above the entries (one sample on the border drops a few),
  % grown into and cut, then freed.
  Jr = plumeGridJacobian([0.4; 0.6; 0.5; 0.45; 0.02], [0.5; 0.5; 0.3; 0.7; 0.5], 0, 1, 8, 0, 1, 8);
  assert(nnz(Jr) < nzmax(Jr), 'no room kept');
  Jr(1, 1) = 3;
  Jr(:, 2) = [];
  total += sparse_checksum(Jr) + sparse_checksum([Jr, Jr; Jr, Jr]);
  % Every entry kept (all samples inside), none, and a range materialised.
  total += sparse_checksum(plumeGridJacobian([0.4; 0.6], [0.5; 0.5], 0, 1, 8, 0, 1, 8));
  total += sparse_checksum(plumeGridJacobian(5, 5, 0, 1, 3, 0, 1, 2));
  total += checksum(plumeGrid(0:0.1:1, 1:-0.1:0, int8(0), single(1), sparse([6 0]), 0, 1, 5));
  % Rejected calls, before and after their data would be read.
  bad = {{1:3, 1:2, 0, 1, 2, 0, 1, 2}, {1:2^31, 1:2^31, 0, 1, 2, 0, 1, 2}, ...
         {TD, RD, 0, 1, NaN, 0, 1, 2}, {TD, RD, 0, 1, 2, 0, 1, {2}}};
  for b = 1:numel(bad)
    try
      plumeGrid(bad{b}{:});
      error('call %d was accepted', b);
    catch err
      assert(strncmp(err.identifier, 'plumeGrid:', 10), 'call %d: %s', b, err.message);
    end
  end
  printf('checksum %.17g\n', total);
end

function r = ifelse_rows(flag, cells, samples)
  r = samples;
  if (flag < 0)
    r = cells;
  end
end
