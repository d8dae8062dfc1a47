# cmake -DFP_FLAGS="-fa|-fb" -DFILES="x|y" -P CheckFlagsInSync.cmake
# The Octave package's Makefile and plumeGridBuild.m compile without CMake, so
# they spell the floating-point flags out again; fails when one of them lacks a
# flag that the CMake build uses on this machine.
string(REPLACE "|" ";" fp_flags "${FP_FLAGS}")
string(REPLACE "|" ";" files "${FILES}")
if(NOT fp_flags)
  message(FATAL_ERROR "no floating-point flags given")
endif()
set(missing "")
foreach(file IN LISTS files)
  file(READ ${file} text)
  foreach(flag IN LISTS fp_flags)
    string(FIND "${text}" "${flag}" at)
    if(at EQUAL -1)
      string(APPEND missing "\n  ${file} lacks ${flag}")
    endif()
  endforeach()
endforeach()
if(missing)
  message(FATAL_ERROR "floating-point flags out of step with cmake/FloatingPoint.cmake:${missing}")
endif()
