function run_help_tests(name, moduleDir)
  % The %!test blocks, then every %!demo block, of a module's help file, as
  % `test NAME` and `demo NAME` run them for a user (also after pkg install).
  % Figures go to the gnuplot toolkit, invisible, so no display is needed.
  % Ends Octave with exit status 1 on any failure, and on a help file without
  % tests. A function without a module is its .m file.
  try
    wanted = fullfile(moduleDir, [name '.oct']);
    if (!exist(wanted, 'file'))
      wanted = fullfile(moduleDir, [name '.m']);
    end
    if (!strcmp(which(name), wanted))
      error('%s resolves to "%s", not the built module "%s"', name, which(name), wanted);
    end
    [passed, total] = test(name, 'quiet', stdout);
    if (total == 0)
      error('%s.m has no %%!test blocks', name);
    elseif (passed != total)
      error('%d of %d test blocks in %s.m failed (details above)', total - passed, total, name);
    end
    warning('off', 'Octave:gnuplot-graphics');
    graphics_toolkit('gnuplot');
    set(0, 'defaultfigurevisible', 'off');
    % Each block as `demo` runs it (in a function of its own), but without
    % demo's catch, which would only print a failure.
    [code, starts] = test(name, 'grabdemo');
    demos = numel(starts) - 1;
    for k = 1:demos
      eval(["function __demo__ ()\n" code(starts(k):starts(k+1)-1) "\nendfunction"]);
      __demo__;
      close all;
    end
  catch err
    fprintf(stderr, 'FAILED %s help tests: %s\n', name, err.message);
    exit(1);
  end
  printf('%s: %d test blocks passed, %d demos ran\n', name, total, demos);
end
