# Every output is defined to the last bit by its evaluation order, so each
# floating-point operation must be rounded to double on its own: no contraction
# into fused multiply-add (clang contracts by default), no fast-math, and SSE2
# rather than x87 extended precision on 32-bit x86.
add_library(plumegrid_fp_flags INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(plumegrid_fp_flags INTERFACE
    -ffp-contract=off -fno-fast-math -fno-unsafe-math-optimizations)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" OR
     (CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND CMAKE_SIZEOF_VOID_P EQUAL 4))
    target_compile_options(plumegrid_fp_flags INTERFACE -msse2 -mfpmath=sse)
  endif()
elseif(MSVC)
  target_compile_options(plumegrid_fp_flags INTERFACE /fp:precise)
else()
  message(FATAL_ERROR "plumeGrid needs gcc, clang or MSVC to pin its floating-point behaviour")
endif()

# Warnings are errors-in-waiting for numerical code; keep the tree clean.
add_library(plumegrid_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(plumegrid_warnings INTERFACE -Wall -Wextra)
endif()
