% Peak resident memory a gradient and a canonical Jacobian add, in a process of its own:
%   octave-cli bench/octave/bench_memory.m   (BUILD, BENCH_MEMORY_SAMPLES)
% The high-water mark (VmHWM) is reset to the current resident size by
% writing 5 to /proc/self/clear_refs just before the call; what the call adds
% on top is compared with the size of its output (N doubles). The native
% module returns its output without a copy, so one that fills only its output
% adds about 1.0x (a MEX module about 2.0x: Octave copies its outputs).
1;

function kb = status_kb (field)
  text = fileread ("/proc/self/status");
  kb = str2double (regexp (text, [field ":\\s*(\\d+)"], "tokens", "once"){1});
endfunction

build = getenv ("BUILD");
if (isempty (build))
  build = fullfile (fileparts (fileparts (fileparts (mfilename ("fullpath")))), "build");
endif
addpath (fullfile (build, "octave"));
n = 4e7;
if (! isempty (getenv ("BENCH_MEMORY_SAMPLES")))
  n = str2double (getenv ("BENCH_MEMORY_SAMPLES"));
endif
rand ("state", 1);
TD = rand (n, 1); RD = rand (n, 1);
G = rand (256 * 256, 1);
args = {TD, RD, 0, 1, 256, 0, 1, 256};
plumeGridGrad (TD(1:10), RD(1:10), args{3:end}, G);   % load the module first

fid = fopen ("/proc/self/clear_refs", "w");
if (fid < 0)
  error ("bench_memory: cannot write /proc/self/clear_refs");
endif
fputs (fid, "5"); fclose (fid);
before = status_kb ("VmRSS");
gTD = plumeGridGrad (args{:}, G);
peak = status_kb ("VmHWM");
outputKb = 8 * n / 1024;
printf ("gradient over %d samples: peak resident memory +%.0f MB over %.0f MB before, output %.0f MB: %.2f x its size (at most 2.5 x)\n",
        n, (peak - before) / 1024, before / 1024, outputKb / 1024, (peak - before) / outputKb);
printf ("  the materialised route needs %.1f GB for J alone\n", 256 * n / 1e9);

% plumeGridJacobian's [J, d] for 10^6 samples, a few near the edges (their
% dropped entries leave room in J, which is returned in the arrays the kernel
% wrote, with no copy): what the call adds over its outputs' size, J's room
% (16 entries of 8 + 8 bytes per sample, a column start each) and d.
clear gTD G;
nJ = 1e6;
TD = -0.01 + 1.02 * rand (nJ, 1); RD = rand (nJ, 1);
for g = [256, 2048]
  plumeGridJacobian (TD(1:10), RD(1:10), 0, 1, g, 0, 1, g);
  fid = fopen ("/proc/self/clear_refs", "w");
  fputs (fid, "5"); fclose (fid);
  before = status_kb ("VmRSS");
  [J, d] = plumeGridJacobian (TD, RD, 0, 1, g, 0, 1, g);
  peak = status_kb ("VmHWM");
  outputKb = (16 * nJ * 16 + (nJ + 1) * 8 + g * g * 8) / 1024;
  printf ("plumeGridJacobian [J, d], %d samples on %d x %d (nnz %d of room %d): peak +%.0f MB, outputs %.0f MB: %.2f x (at most 1.1 x)\n",
          nJ, g, g, nnz (J), nzmax (J), (peak - before) / 1024, outputKb / 1024, (peak - before) / outputKb);
  clear J d;
endfor
