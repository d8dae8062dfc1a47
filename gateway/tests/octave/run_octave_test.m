function run_octave_test(script, moduleDir)
  % Runs one test script in the base workspace. Any error, a failed assert
  % included, ends Octave with exit status 1 so that ctest sees the failure.
  try
    loaded = which('plumeGrid');
    wanted = fullfile(moduleDir, 'plumeGrid.oct');
    if (!strcmp(loaded, wanted))
      error('plumeGrid resolves to "%s", not the built module "%s"', loaded, wanted);
    end
    evalin('base', script);
  catch err
    fprintf(stderr, 'FAILED %s: %s\n', script, err.message);
    for k = 1:numel(err.stack)
      fprintf(stderr, '  at %s line %d\n', err.stack(k).name, err.stack(k).line);
    end
    exit(1);
  end
  printf('%s: all checks passed\n', script);
end
