# cmake -DKERNEL_DIR=... -DTARGET_SOURCES="a.cpp|b.cpp" -P CheckKernelSources.cmake
# Fails unless the kernel target's sources are exactly the .cpp files at the
# top of KERNEL_DIR and one folder down (kernel/tests left out, and folders
# whose names start with '.'), which is what the Octave package and
# plumeGridBuild.m compile.
string(REPLACE "|" ";" target_sources "${TARGET_SOURCES}")
list(FILTER target_sources INCLUDE REGEX "\\.cpp$")
list(SORT target_sources)
file(GLOB found_sources RELATIVE ${KERNEL_DIR} ${KERNEL_DIR}/*.cpp ${KERNEL_DIR}/*/*.cpp)
list(FILTER found_sources EXCLUDE REGEX "^(tests|\\.[^/]*)/")
list(TRANSFORM found_sources PREPEND ${KERNEL_DIR}/)
list(SORT found_sources)
if(NOT target_sources STREQUAL found_sources)
  message(FATAL_ERROR "plumegrid_kernel compiles\n  ${target_sources}\nbut the Octave package "
                      "and plumeGridBuild.m compile every kernel/*.cpp and kernel/*/*.cpp "
                      "but kernel/tests:\n  ${found_sources}\n"
                      "Keep kernel sources at most one folder below kernel/ and all of them in the target.")
endif()
