function modulePaths = plumeGridBuild (outDir)
% plumeGridBuild  Build the plumeGrid modules with this host's own compiler tooling.
%
%   plumeGridBuild           builds into build/mex below this file's folder
%   plumeGridBuild (OUTDIR)  builds into OUTDIR (created if missing)
%   PATHS = plumeGridBuild (...) returns the modules' file names (cell array)
%
%   Every gateway/plumeGrid*.cpp is a module; every other gateway/*.cpp and
%   every kernel/src/*.cpp is linked into each. Each module's help file
%   gateway/<module>.m is copied beside it, so that after addpath (OUTDIR)
%   both "plumeGrid (...)" and "help plumeGrid" work; so is every other
%   gateway/plumeGrid*.m (functions without a module, such as
%   plumeGridNodes). Any folder name is
%   fine, quotes, $, backticks, ;, [ ] and * included: no path goes to a
%   shell. Files are staged with plain file I/O (Octave's copyfile runs cp
%   through the shell) and listed without wildcards, and the sources are
%   compiled in a temporary folder under relative names, since mkoctfile
%   hands its arguments to the shell unquoted.
%
%   GNU Octave: native oct-files (<module>.oct) with mkoctfile. MATLAB: mex
%   -compatibleArrayDims (the 32-bit index interface the gateway is written
%   for). Both get the optimisation and floating-point flags of the CMake
%   build (-O3, no debug information; no fused multiply-add, no fast-math;
%   SSE2 on 32-bit x86), since every output is defined to the last bit. The
%   MATLAB branch has not been run on our build machines, which have no MATLAB.

  root = fileparts (mfilename ('fullpath'));
  if nargin < 1 || isempty (outDir)
    outDir = fullfile (root, 'build', 'mex');
  end
  version = strtrim (fileread (fullfile (root, 'VERSION')));
  isOctave = exist ('OCTAVE_VERSION', 'builtin') ~= 0;

  % The cleanup first: every later step may fail.
  here = pwd ();
  stage = tempname ();
  cleanup = onCleanup (@() leaveStage (here, stage, isOctave));

  moduleSources = sourcesIn (fullfile (root, 'gateway'), '^plumeGrid.*\.cpp$', isOctave);
  modules = sort (regexprep (moduleSources, '\.cpp$', ''));
  gatewaySources = sourcesIn (fullfile (root, 'gateway'), '\.cpp$', isOctave);
  kernelSources = sourcesIn (fullfile (root, 'kernel', 'src'), '\.cpp$', isOctave);
  % Shared by every module: the other gateway sources, then the kernel's
  % (its tests live in kernel/tests/).
  sharedGateway = strcat ('gateway/', setdiff (gatewaySources, strcat (modules, '.cpp')));
  kernel = strcat ('kernel/src/', sort (kernelSources));
  shared = [sharedGateway, kernel];
  for k = 1:numel (modules)
    if ~exist (fullfile (root, 'gateway', [modules{k} '.m']), 'file')
      error ('plumeGridBuild:help', 'gateway/%s.cpp is a module but has no help file %s.m', ...
             modules{k}, modules{k});
    end
  end

  fpFlags = {'-ffp-contract=off', '-fno-fast-math', '-fno-unsafe-math-optimizations'};
  % 32-bit x86: Octave names the GNU host triplet, old MATLABs GLNX86 or PCWIN.
  if ~isempty (regexp (computer (), '^(i[3-6]86-|GLNX86$|PCWIN$)', 'once'))
    fpFlags = [fpFlags, {'-msse2', '-mfpmath=sse'}];
  end
  % The CMake build's default (Release) optimisation, in place of the host
  % tooling's own (mkoctfile: -g -O2).
  optFlags = {'-O3', '-DNDEBUG'};
  % Hidden visibility: only the entry point (mexFunction, or an oct-file's
  % installer function) is exported.
  gnuFlags = [{'-std=c++17'}, optFlags, fpFlags, {'-fvisibility=hidden', '-fvisibility-inlines-hidden'}];

  if ~exist (outDir, 'dir')
    makeFolder (outDir);
  end

  % The temporary copy: gateway/, the kernel's public headers and its sources.
  for sub = {'gateway', 'kernel/include/plumegrid', 'kernel/src'}
    makeFolder (fullfile (stage, sub{1}));
    files = sourcesIn (fullfile (root, sub{1}), '\.(cpp|hpp|h)$', isOctave);
    for f = 1:numel (files)
      copyOrFail (fullfile (root, sub{1}, files{f}), fullfile (stage, sub{1}, files{f}));
    end
  end
  cd (stage);

  includes = {'-Igateway', '-Ikernel/include', '-Ikernel/src'};
  modulePaths = cell (1, numel (modules));
  if isOctave
    % Native oct-files. Shared sources compiled once, then each module
    % linked from its own object and those. mkoctfile takes its compiler
    % flags from CXXFLAGS, which replaces its defaults for these calls only.
    previousFlags = getenv ('CXXFLAGS');
    restoreFlags = onCleanup (@() setenv ('CXXFLAGS', previousFlags));
    setenv ('CXXFLAGS', strjoin (gnuFlags, ' '));
    objects = regexprep (shared, '\.cpp$', '.o');
    for k = 1:numel (shared)
      compile ({'-c', includes{:}, '-o', objects{k}, shared{k}});
    end
    for k = 1:numel (modules)
      object = ['gateway/' modules{k} '.o'];
      compile ({'-c', '-DPLUMEGRID_OCTAVE_NATIVE', includes{:}, '-o', object, ...
                ['gateway/' modules{k} '.cpp']});
      compile ({'-o', [modules{k} '.oct'], object, objects{:}});
      modulePaths{k} = fullfile (outDir, [modules{k} '.oct']);
      copyOrFail ([modules{k} '.oct'], modulePaths{k});
    end
    clear restoreFlags;
  else
    % Unverified here (no MATLAB on our build machines). MATLAB's mex takes
    % extra compiler flags as VAR=value arguments: COMPFLAGS for Microsoft's
    % compiler, CXXFLAGS for gcc and clang. Its Linux link step already
    % exports mexFunction alone.
    compiler = mex.getCompilerConfigurations ('C++', 'Selected');
    if isempty (compiler)
      error ('plumeGridBuild:compiler', 'no C++ compiler selected: run mex -setup C++');
    end
    if strncmpi (compiler(1).ShortName, 'MSVC', 4)
      flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise', 'OPTIMFLAGS=/O2 /DNDEBUG'};
    else
      flags = {['CXXFLAGS=$CXXFLAGS ' strjoin(setdiff (gnuFlags, optFlags, 'stable'), ' ')], ...
               ['CXXOPTIMFLAGS=' strjoin(optFlags, ' ')]};
    end
    for k = 1:numel (modules)
      mex ('-compatibleArrayDims', '-output', modules{k}, includes{:}, flags{:}, ...
           ['gateway/' modules{k} '.cpp'], shared{:});
      modulePaths{k} = fullfile (outDir, [modules{k} '.' mexext]);
      copyOrFail ([modules{k} '.' mexext], modulePaths{k});
    end
  end

  for k = 1:numel (modules)
    copyOrFail (fullfile (root, 'gateway', [modules{k} '.m']), fullfile (outDir, [modules{k} '.m']));
    fprintf ('plumeGrid %s: built %s\n', version, modulePaths{k});
  end
  % Functions without a module (gateway/plumeGrid*.m with no .cpp) go beside them.
  mFiles = sourcesIn (fullfile (root, 'gateway'), '^plumeGrid.*\.m$', isOctave);
  for name = setdiff (mFiles, strcat (modules, '.m'))
    copyOrFail (fullfile (root, 'gateway', name{1}), fullfile (outDir, name{1}));
  end
  if nargout == 0
    clear modulePaths;  % no "ans = ..." after the lines above
  end
end

function compile (args)
  [output, status] = mkoctfile (args{:});
  if status ~= 0
    if isempty (strtrim (output))
      output = '(the compiler''s messages are above)';
    end
    error ('plumeGridBuild:compile', 'mkoctfile %s failed:\n%s', strjoin (args, ' '), output);
  end
  fprintf ('%s', output);  % compiler warnings, if any
end

% The files in folder whose names match pattern, listed without a wildcard:
% dir would read [ ] and * in the folder's own name as one.
function names = sourcesIn (folder, pattern, isOctave)
  if isOctave
    [names, status, message] = readdir (folder);
    if status ~= 0
      error ('plumeGridBuild:list', 'cannot list %s: %s', folder, message);
    end
    names = names(:)';
  else
    entries = dir (folder);
    names = {entries(~[entries.isdir]).name};
  end
  names = names(~cellfun ('isempty', regexp (names, pattern, 'once')));
  names = names(cellfun (@(name) exist (fullfile (folder, name), 'file') == 2, names));
end

function makeFolder (folder)
  [ok, message] = mkdir (folder);
  if ~ok
    error ('plumeGridBuild:outDir', 'cannot create %s: %s', folder, message);
  end
end

% A byte-for-byte copy with the host's own file I/O, into a new file that then
% takes the target's name: a module the host has loaded is never overwritten
% in place.
function copyOrFail (from, to)
  [in, message] = fopen (from, 'r');
  if in < 0
    error ('plumeGridBuild:copy', 'cannot read %s: %s', from, message);
  end
  data = fread (in, Inf, 'uint8=>uint8');
  fclose (in);
  partial = [to '.partial'];
  [out, message] = fopen (partial, 'w');
  if out < 0
    error ('plumeGridBuild:copy', 'cannot write %s: %s', partial, message);
  end
  written = fwrite (out, data, 'uint8');
  if fclose (out) ~= 0 || written ~= numel (data)
    removeFile (partial);
    error ('plumeGridBuild:copy', 'cannot write %s', partial);
  end
  if exist ('OCTAVE_VERSION', 'builtin')
    [status, message] = rename (partial, to);  % movefile would run mv through the shell
    ok = status == 0;
  else
    [ok, message] = movefile (partial, to, 'f');
  end
  if ~ok
    removeFile (partial);
    error ('plumeGridBuild:copy', 'cannot move %s to %s: %s', partial, to, message);
  end
end

% Octave's delete reads the name as a wildcard pattern; unlink takes it as it is.
function removeFile (file)
  if exist ('OCTAVE_VERSION', 'builtin')
    unlink (file);
  else
    delete (file);
  end
end

function leaveStage (here, stage, isOctave)
  cd (here);
  if ~exist (stage, 'dir')
    return;
  end
  if isOctave
    previous = confirm_recursive_rmdir (false);
    rmdir (stage, 's');
    confirm_recursive_rmdir (previous);
  else
    rmdir (stage, 's');
  end
end
