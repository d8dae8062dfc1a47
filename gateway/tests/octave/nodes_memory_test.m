% plumeGridNodes needs little more memory than its output: a call's peak
% resident memory grows by at most 1.1 times the output's bytes. Measured on
% 2^25 nodes (256 MB) with Linux's peak counter (reset first), under a 3 GB
% address-space limit (ctest), so that a regression to temporaries of the
% whole output fails here rather than on a machine's memory.
n = 2^25;
function kb = status_kb(field)
  txt = fileread('/proc/self/status');
  kb = sscanf(regexp(txt, [field ':\s*(\d+)'], 'tokens', 'once'){1}, '%d');
end

bytes = 8 * n;
plumeGridNodes(0, 1, 4, 0, 1, 4);  % loaded and run once
fid = fopen('/proc/self/clear_refs', 'w');
assert(fid >= 0, 'cannot reset the peak resident memory');
fprintf(fid, '5');
fclose(fid);
before = status_kb('VmRSS');
[td, rd] = plumeGridNodes(0, 1, n, 0, 1, 0);
growth = (status_kb('VmHWM') - before) * 1024;
assert(numel(td) == n && isempty(rd), 'wrong outputs');
assert(td(end) == (n - 1.5) / n, 'last node %.17g', td(end));
printf('plumeGridNodes of %d nodes: peak %.3f times the output\n', n, growth / bytes);
assert(growth <= 1.1 * bytes, 'peak %.0f bytes for a %d-byte output (%.2fx)', growth, bytes, growth / bytes);
