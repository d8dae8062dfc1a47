function modulePaths = plumeGridBuild (outDir)
% plumeGridBuild  Build the plumeGrid modules with this host's own compiler tooling.
%
%   plumeGridBuild           builds into build/mex below this file's folder
%   plumeGridBuild (OUTDIR)  builds into OUTDIR (created if missing)
%   PATHS = plumeGridBuild (...) returns the modules' file names (cell array)
%
%   Every gateway/plumeGrid*.cpp is a module; every other gateway/*.cpp and
%   every .cpp of kernel/ and of its subfolders one level down (kernel/src,
%   say; kernel/tests and folders whose names start with '.' are left out)
%   is linked into each. Headers are taken from gateway/, kernel/ and up to
%   two folder levels below kernel/, and kernel/ and each of its subfolders
%   are on the include path (kernel/include for "plumegrid/x.hpp"). Each
%   module's help file gateway/<module>.m is copied beside it, so that after
%   addpath (OUTDIR) both "plumeGrid (...)" and "help plumeGrid" work; so is
%   every other gateway/plumeGrid*.m (functions without a module, such as
%   plumeGridNodes).
%
%   No path goes to a shell, and no name a shell would act on. OUTDIR, the
%   folder of this file and TMPDIR may be named with anything, spaces,
%   quotes, $VAR, $(...), backticks, ;, [ ] and * included: files are staged
%   and copied with plain file I/O (Octave's copyfile runs cp through the
%   shell) and listed without wildcards, and the sources are compiled in a
%   temporary folder under relative names, so that no path reaches
%   mkoctfile, which hands its arguments to the shell unquoted. The sources'
%   own names do reach it, so a source or header (or a folder holding one)
%   named with anything but letters, digits, '_', '.' and '-' is refused,
%   with the error plumeGridBuild:sourceName naming it, before anything is
%   made or compiled; other files are ignored.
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

  % Every file the build uses, by relative name; the names are checked here,
  % before anything is staged or compiled.
  gatewayFiles = sourceTree (root, 'gateway', 0, isOctave);
  kernelFiles = sourceTree (root, 'kernel', 2, isOctave);
  isSource = @(names) names(~cellfun ('isempty', regexp (names, '\.cpp$', 'once')));
  moduleSources = gatewayFiles(~cellfun ('isempty', ...
                                         regexp (gatewayFiles, '^gateway/plumeGrid[^/]*\.cpp$', 'once')));
  modules = sort (regexprep (moduleSources, '^gateway/(.*)\.cpp$', '$1'));
  % Shared by every module: the other gateway sources, then the kernel's
  % (at most one folder down; its tests are not in the tree above).
  sharedGateway = sort (setdiff (isSource (gatewayFiles), moduleSources));
  kernelSources = isSource (kernelFiles);
  kernelSources = sort (kernelSources(cellfun (@(f) sum (f == '/') <= 2, kernelSources)));
  shared = [sharedGateway(:).', kernelSources(:).'];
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

  % The temporary copy: gateway/ and kernel/ with their sources and headers.
  makeFolder (stage);
  files = [gatewayFiles(:).', kernelFiles(:).'];
  folders = unique (cellfun (@fileparts, files, 'UniformOutput', false));
  for f = 1:numel (folders)
    makeFolders (stage, folders{f});
  end
  for f = 1:numel (files)
    copyOrFail (fullfile (root, files{f}), fullfile (stage, files{f}));
  end
  cd (stage);

  % kernel/ and every subfolder of it one level down that holds a used file.
  kernelFolders = regexp (folders, '^kernel/[^/]+', 'match', 'once');
  kernelFolders = unique (kernelFolders(~cellfun ('isempty', kernelFolders)));
  includes = strcat ('-I', [{'gateway', 'kernel'}, kernelFolders(:)']);
  modulePaths = cell (1, numel (modules));
  if isOctave
    % Native oct-files. Shared sources compiled once (for the native host
    % adapter, whose body gateway/octave_host.cpp is), then each module
    % linked from its own object and those. mkoctfile takes its compiler
    % flags from CXXFLAGS, which replaces its defaults for these calls only.
    previousFlags = getenv ('CXXFLAGS');
    restoreFlags = onCleanup (@() setenv ('CXXFLAGS', previousFlags));
    setenv ('CXXFLAGS', strjoin (gnuFlags, ' '));
    objects = regexprep (shared, '\.cpp$', '.o');
    for k = 1:numel (shared)
      compile ({'-c', '-DPLUMEGRID_OCTAVE_NATIVE', includes{:}, '-o', objects{k}, shared{k}});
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
  names = entriesOf (folder, isOctave);
  names = names(~cellfun ('isempty', regexp (names, pattern, 'once')));
  names = names(cellfun (@(name) exist (fullfile (folder, name), 'file') == 2, names));
end

% The sources and headers (.cpp, .hpp, .h) below root/sub as relative names
% "sub/.../name", descending depth folder levels (kernel/tests and hidden
% folders left out). Every name must be one that a shell reads as it is.
function files = sourceTree (root, sub, depth, isOctave)
  files = {};
  names = entriesOf (fullfile (root, sub), isOctave);
  for k = 1:numel (names)
    relative = [sub '/' names{k}];
    path = fullfile (root, sub, names{k});
    if exist (path, 'file') == 7
      if depth > 0 && ~strcmp (relative, 'kernel/tests')
        inner = sourceTree (root, relative, depth - 1, isOctave);
        if ~isempty (inner)
          checkName (names{k}, inner{1});
        end
        files = [files, inner];
      end
    elseif ~isempty (regexp (names{k}, '\.(cpp|hpp|h)$', 'once')) && exist (path, 'file') == 2
      checkName (names{k}, relative);
      files{end + 1} = relative;
    end
  end
end

function checkName (name, file)
  if isempty (regexp (name, '^[A-Za-z0-9_.-]+$', 'once'))
    error ('plumeGridBuild:sourceName', ...
           ['%s: sources, headers and their folders may only be named with letters, ' ...
            'digits, ''_'', ''.'' and ''-'' (mkoctfile hands the names to a shell); ' ...
            'rename or remove it'], file);
  end
end

% A folder's entries, without ".", ".." and other names starting with ".".
function names = entriesOf (folder, isOctave)
  if isOctave
    [names, status, message] = readdir (folder);
    if status ~= 0
      error ('plumeGridBuild:list', 'cannot list %s: %s', folder, message);
    end
    names = names(:)';
  else
    entries = dir (folder);
    names = {entries.name};
  end
  names = names(~strncmp (names, '.', 1));
end

% Makes root/relative and each of its parents below root.
function makeFolders (root, relative)
  parts = strsplit (relative, '/');
  for k = 1:numel (parts)
    folder = fullfile (root, parts{1:k});
    if ~exist (folder, 'dir')
      makeFolder (folder);
    end
  end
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
