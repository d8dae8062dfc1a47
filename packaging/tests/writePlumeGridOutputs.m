function writePlumeGridOutputs (file, moduleDir, version)
  % Calls plumeGrid and plumeGridJacobian on the load path with a fixed,
  % varied set of inputs and writes every output's doubles to FILE, so that
  % separate Octave processes running different builds (a module is cached by
  % name within one process) can be compared bit for bit with cmp. Also
  % checks that the call reaches the module in MODULEDIR, not its help file,
  % and that help shows VERSION.
  module = fullfile (moduleDir, 'plumeGrid.oct');
  found = which ('plumeGrid');
  if (exist ('plumeGrid') != 3
      || ! strcmp (canonicalize_file_name (found), canonicalize_file_name (module)))
    error ('plumeGrid resolves to "%s", not the module %s', found, module);
  end
  helpText = evalc ('help plumeGrid');
  if (isempty (strfind (helpText, ['plumeGrid ' version])))
    error ('help plumeGrid does not show "plumeGrid %s":\n%s', version, helpText);
  end

  % Low-discrepancy coordinates spread past both ends of each axis, so that
  % samples fall inside, on the border and outside the grid.
  n = 997;
  spread = @(k, lo, hi) lo - 0.3 * (hi - lo) + 1.6 * (hi - lo) * mod (k * 0.7548776662466927, 1);
  k = (1:n)';
  special = [NaN; Inf; -Inf; 0; -0; 1; 2.5; 3; 1e300; -1e-300];
  cases = {
    % TD, RD, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount (no space before a call
    % in here: it would split the element)
    spread(k, -1.5, 2.25), spread(k * 1.3247, 0, 10), -1.5, 2.25, 37, 0, 10, 23
    reshape(spread(k(1:60), 0, 1), 6, 10), spread(k(61:120), -2, -1), 0, 1, 5, -2, -1, 4
    special, flipud(special), 0, 3, 4, 0, 3, 3
    spread(k(1:50), 0, 1), spread(k(51:100), 0, 1), 0, 1, 1, 0, 1, 1
    spread(k(1:40), -1, 2), spread(k(41:80), 0, 4), 2, -1, int32(6), single(0), 4, 10.7
    zeros(0, 1), zeros(0, 1), 0, 1, 3, 0, 1, 2
  };

  fid = fopen (file, 'w');
  for c = 1:rows (cases)
    in = cases(c, :);
    density = plumeGrid (in{:});
    [densityWithJ, J] = plumeGrid (in{:});
    cells = fix (double (in{5})) * fix (double (in{8}));
    if (numel (density) != cells || nnz (J) != 16 * numel (in{1})
        || ! isequal (size (J), [cells, numel(in{1})]))
      error ('case %d: outputs of the wrong size', c);
    end
    [i, j, v] = find (J);
    fwrite (fid, [density(:); densityWithJ(:); i(:); j(:); v(:)], 'double');
    % The canonical Jacobian's module, from the same build.
    [Jc, densityC] = plumeGridJacobian (in{:});
    [i, j, v] = find (Jc);
    fwrite (fid, [densityC(:); i(:); j(:); v(:); nzmax(Jc)], 'double');
  end
  fclose (fid);
end
