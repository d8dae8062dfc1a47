function modulePath = plumeGridBuild (outDir)
% plumeGridBuild  Build the plumeGrid module with this host's own compiler tooling.
%
%   plumeGridBuild           builds into build/mex below this file's folder
%   plumeGridBuild (OUTDIR)  builds into OUTDIR (created if missing)
%   PATH = plumeGridBuild (...) returns the module's file name
%
%   The help file plumeGrid.m is copied beside the module, so that after
%   addpath (OUTDIR) both "plumeGrid (...)" and "help plumeGrid" work.
%
%   GNU Octave: mkoctfile --mex. MATLAB: mex -compatibleArrayDims (the 32-bit
%   index interface the gateway is written for). Both get the floating-point
%   flags of the CMake build (no fused multiply-add, no fast-math; SSE2 on
%   32-bit x86), since every output is defined to the last bit. The MATLAB
%   branch has not been run on our build machines, which have no MATLAB.

  root = fileparts (mfilename ('fullpath'));
  if nargin < 1 || isempty (outDir)
    outDir = fullfile (root, 'build', 'mex');
  end
  version = strtrim (fileread (fullfile (root, 'VERSION')));
  kernelDir = fullfile (root, 'kernel');
  % The kernel is every source at the top of kernel/; its tests live below it.
  kernelFiles = dir (fullfile (kernelDir, '*.cpp'));
  % Every gateway source that is not a module is shared by the modules.
  gatewayDir = fullfile (root, 'gateway');
  gatewayFiles = dir (fullfile (gatewayDir, '*.cpp'));
  shared = sort ({gatewayFiles.name});
  shared = shared(cellfun ('isempty', regexp (shared, '^plumeGrid', 'once')));
  sources = [{fullfile(gatewayDir, 'plumeGrid.cpp')}, ...
             cellfun(@(name) fullfile (gatewayDir, name), shared, 'UniformOutput', false), ...
             cellfun(@(name) fullfile (kernelDir, name), sort ({kernelFiles.name}), ...
                     'UniformOutput', false)];

  fpFlags = {'-ffp-contract=off', '-fno-fast-math', '-fno-unsafe-math-optimizations'};
  % 32-bit x86: Octave names the GNU host triplet, old MATLABs GLNX86 or PCWIN.
  if ~isempty (regexp (computer (), '^(i[3-6]86-|GLNX86$|PCWIN$)', 'once'))
    fpFlags = [fpFlags, {'-msse2', '-mfpmath=sse'}];
  end
  % Hidden visibility: only mexFunction, declared by mex.h, is exported.
  gnuFlags = [{'-std=c++17'}, fpFlags, {'-fvisibility=hidden', '-fvisibility-inlines-hidden'}];

  if ~exist (outDir, 'dir')
    [ok, message] = mkdir (outDir);
    if ~ok
      error ('plumeGridBuild:outDir', 'cannot create %s: %s', outDir, message);
    end
  end

  if exist ('OCTAVE_VERSION', 'builtin')
    modulePath = fullfile (outDir, 'plumeGrid.mex');
    [output, status] = mkoctfile ('--mex', gnuFlags{:}, ['-I' kernelDir], ...
                                  '-o', modulePath, sources{:});
    if status ~= 0
      error ('plumeGridBuild:compile', 'mkoctfile failed:\n%s', output);
    end
    fprintf ('%s', output);  % compiler warnings, if any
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
      flags = 'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise';
    else
      flags = ['CXXFLAGS=$CXXFLAGS ' strjoin(gnuFlags, ' ')];
    end
    mex ('-compatibleArrayDims', '-outdir', outDir, '-output', 'plumeGrid', ...
         ['-I' kernelDir], flags, sources{:});
    modulePath = fullfile (outDir, ['plumeGrid.' mexext]);
  end

  [ok, message] = copyfile (fullfile (root, 'gateway', 'plumeGrid.m'), outDir);
  if ~ok
    error ('plumeGridBuild:help', 'cannot copy the help file to %s: %s', outDir, message);
  end
  fprintf ('plumeGrid %s: built %s\n', version, modulePath);
  if nargout == 0
    clear modulePath;  % no "ans = ..." after the line above
  end
end
