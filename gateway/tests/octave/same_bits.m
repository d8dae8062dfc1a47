function same = same_bits(a, b)
  % True when a and b have the same class, shape and storage, bit for bit:
  % +0 and -0 differ, and NaN equals a NaN with the same payload. Sparse
  % matrices compare their stored entries in stored order, repeats included.
  same = strcmp(class(a), class(b)) && issparse(a) == issparse(b) ...
         && isequal(size(a), size(b)) && isequal(stored_bits(a), stored_bits(b));
end

function bits = stored_bits(x)
  if (issparse(x))
    [i, j, v] = find(x);
    bits = [uint64(nzmax(x)); uint64(i(:)); uint64(j(:)); typecast(v(:), 'uint64')];
  else
    bits = typecast(x(:), 'uint64');
  end
end
