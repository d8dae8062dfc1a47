// Whether this build has the AVX2 paths: x86 with GCC or Clang, which compile
// target("avx2") functions into a baseline build. Elsewhere only the scalar
// path is compiled, and the dispatch point plans nothing else.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define PLUMEGRID_AVX2_LANES 1
#endif
