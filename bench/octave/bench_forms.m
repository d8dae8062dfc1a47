% The native modules against their MEX forms (and, with BENCH_BASELINE, a
% baseline build's MEX modules), side by side in one Octave process of its
% own: the density on 4096 x 4096 with 1000 samples and the two-output call
% on 256 x 256 with N samples, each timed back to back and after a 1.5 s
% idle pause, with the peak memory of a call (the rise of VmHWM, reset through
% /proc/self/clear_refs, over the resident size just before it) as a multiple
% of its outputs' size. Medians of interleaved repetitions, in a fresh order
% each time.
% BENCH_NATIVE names another folder of native modules to time in place of
% BUILD's (bench_host.m passes plumeGridBuild's, whose "native / MEX" lines
% then compare with those of the CMake build's run).
%   octave-cli bench/octave/bench_forms.m   (BUILD, BENCH_NATIVE, BENCH_BASELINE,
%                                            BENCH_SAMPLES, BENCH_REPS, BENCH_PAUSE)
1;

function kb = status_kb (field)
  text = fileread ("/proc/self/status");
  kb = str2double (regexp (text, [field ":\\s*(\\d+)"], "tokens", "once"){1});
endfunction

function reset_peak ()
  fid = fopen ("/proc/self/clear_refs", "w");
  if (fid < 0)
    error ("bench_forms: cannot write /proc/self/clear_refs");
  endif
  fputs (fid, "5");
  fclose (fid);
endfunction

% The call's time, and its peak memory over the resident size before it.
function [seconds, riseBytes] = timed (f)
  reset_peak ();
  before = status_kb ("VmRSS");
  t0 = tic ();
  out = f ();
  seconds = toc (t0);
  riseBytes = 1024 * (status_kb ("VmHWM") - before);
  clear out;
endfunction

function value = env_number (name, default)
  value = default;
  if (! isempty (getenv (name)))
    value = str2double (getenv (name));
  endif
endfunction

build = getenv ("BUILD");
if (isempty (build))
  build = fullfile (fileparts (fileparts (fileparts (mfilename ("fullpath")))), "build");
endif
nativeDir = getenv ("BENCH_NATIVE");
if (isempty (nativeDir))
  nativeDir = fullfile (build, "octave");
endif
addpath (nativeDir);
n = env_number ("BENCH_SAMPLES", 1e6);
reps = env_number ("BENCH_REPS", 5);
idle = env_number ("BENCH_PAUSE", 1.5);

% The MEX forms as renamed copies <module>Mex.mex (<module>Base.mex for the
% baseline): Octave names a module by its file name and prefers an oct-file
% to a MEX file in one folder.
modules = {"plumeGrid", "plumeGridJacobianMultiply"};
forms = {"native", "MEX"};
suffixes = {"", "Mex"};
sources = {"", fullfile(build, "octave-mex")};
baseline = getenv ("BENCH_BASELINE");
if (! isempty (baseline))
  forms{end+1} = "baseline";
  suffixes{end+1} = "Base";
  % Builds from 1.2.0 on keep their MEX modules in octave-mex.
  sources{end+1} = fullfile (baseline, "octave-mex");
  if (! isfolder (sources{end}))
    sources{end} = fullfile (baseline, "octave");
  endif
endif
copies = tempname ();
mkdir (copies);
for k = 2:numel (forms)
  for m = modules
    copyfile (fullfile (sources{k}, [m{1} ".mex"]), fullfile (copies, [m{1} suffixes{k} ".mex"]));
  endfor
endfor
addpath (copies);
if (! strcmp (which ("plumeGrid")(end-3:end), ".oct"))
  error ("bench_forms: plumeGrid is not the native module: %s", which ("plumeGrid"));
endif

rand ("state", 18);
TD = rand (n, 1); RD = rand (n, 1);
Y = cos ((1:n)' * 1e-2);
cases = {
  % label, module, its call as a function of the module's function, output bytes
  "density, 4096^2, 1000 samples", "plumeGrid", ...
    @(f) f (TD(1:1000), RD(1:1000), 0, 1, 4096, 0, 1, 4096), 8 * 4096^2
  sprintf("density + J, 256^2, %d samples", n), "plumeGrid", ...
    @(f) nthargout (1:2, f, TD, RD, 0, 1, 256, 0, 1, 256), 8 * 256^2 + (16 * 16 + 8) * n + 8
  % Small outputs: the kernel's own time, where compiler flags show.
  sprintf("density, 256^2, %d samples", n), "plumeGrid", ...
    @(f) f (TD, RD, 0, 1, 256, 0, 1, 256), 8 * 256^2
  sprintf("J' * (J * Y), 256^2, %d samples", n), "plumeGridJacobianMultiply", ...
    @(f) f (TD, RD, 0, 1, 256, 0, 1, 256, Y, 0), 8 * n
};
printf ("\nNative modules (%s) against their MEX forms: N = %d, medians of %d interleaved\n",
        nativeDir, n, reps);
printf ("repetitions, ");
printf ("back to back and after a %.1f s pause; peak memory as a multiple of the outputs' size\n",
        idle);
for c = 1:rows (cases)
  [label, module, call, outputBytes] = cases{c, :};
  fns = cellfun (@(suffix) str2func ([module suffix]), suffixes, "UniformOutput", false);
  % The same bits from every form first.
  ref = call (fns{1});
  for k = 2:numel (fns)
    other = call (fns{k});
    if (! isequal (ref, other))
      error ("bench_forms: %s: the %s form differs from the native one", label, forms{k});
    endif
  endfor
  clear ref other;
  back = zeros (reps, numel (fns));
  paused = zeros (reps, numel (fns));
  peak = zeros (reps, numel (fns));
  for r = 1:reps
    for k = randperm (numel (fns))
      f = @() call (fns{k});
      timed (f);                          % the call before: back to back
      [back(r, k), peak(r, k)] = timed (f);
      pause (idle);
      paused(r, k) = timed (f);
    endfor
  endfor
  b = median (back, 1); p = median (paused, 1); m = median (peak, 1) / outputBytes;
  printf ("\n%s (outputs %.0f MB)\n", label, outputBytes / 1e6);
  printf ("  %-9s %12s %12s %12s %10s\n", "form", "back-to-back", "after pause", "pause/back", "peak/out");
  for k = 1:numel (fns)
    printf ("  %-9s %10.1f ms %10.1f ms %11.2f x %9.2f x\n", forms{k}, 1e3 * b(k), 1e3 * p(k),
            p(k) / b(k), m(k));
  endfor
  for k = 2:numel (fns)
    printf ("  native / %s: %.2f x back to back, %.2f x after a pause\n", forms{k}, b(1) / b(k),
            p(1) / p(k));
  endfor
endfor
rmpath (copies);
confirm_recursive_rmdir (false);
rmdir (copies, "s");
