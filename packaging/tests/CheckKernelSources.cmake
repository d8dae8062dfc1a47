# cmake -DKERNEL_DIR=... -DTARGET_SOURCES="a.cpp|b.cpp" -P CheckKernelSources.cmake
# Fails unless the kernel target's sources are exactly the .cpp files in
# KERNEL_DIR (kernel/src), which is what the Octave package and plumeGridBuild.m
# compile.
string(REPLACE "|" ";" target_sources "${TARGET_SOURCES}")
list(FILTER target_sources INCLUDE REGEX "\\.cpp$")
list(SORT target_sources)
file(GLOB found_sources ${KERNEL_DIR}/*.cpp)
list(SORT found_sources)
if(NOT target_sources STREQUAL found_sources)
  message(FATAL_ERROR "plumegrid_kernel compiles\n  ${target_sources}\nbut the Octave package "
                      "and plumeGridBuild.m compile every kernel/src/*.cpp:\n  ${found_sources}\n"
                      "Keep kernel sources in kernel/src/ and all of them in the target.")
endif()
