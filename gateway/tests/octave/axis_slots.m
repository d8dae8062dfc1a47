function [nodes, inside] = axis_slots(x, lo, hi, count)
  % The four 0-based nodes a sample touches on one axis, in slot order
  % p+2, p+1, p, p-1 with p = floor((x - lo)/step + 1/2); a node outside the
  % grid is reported as node 0 with inside false.
  step = (hi - lo) / count;
  p = floor((x - lo) / step + 0.5);
  nodes = p + [2, 1, 0, -1];
  inside = isfinite(nodes) & nodes >= 0 & nodes < count;
  nodes(!inside) = 0;
end
