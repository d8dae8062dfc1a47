# cmake -DFP_FLAGS="-fa|-fb" "-DOPT_FLAGS=-O3 -DNDEBUG" -DFILES="x|y" -P CheckFlagsInSync.cmake
# The Octave package's Makefile, plumeGridBuild.m and the Python package's
# setup.py compile without CMake, so
# they spell the floating-point flags and the Release build's optimisation
# flags out again; fails when one of them lacks a flag that the CMake build
# uses on this machine, or when the Release flags ask for debug information
# (the install test checks the modules those two build for it).
string(REPLACE "|" ";" fp_flags "${FP_FLAGS}")
separate_arguments(opt_flags UNIX_COMMAND "${OPT_FLAGS}")
string(REPLACE "|" ";" files "${FILES}")
if(NOT fp_flags OR NOT opt_flags)
  message(FATAL_ERROR "no floating-point or optimisation flags given")
endif()
foreach(flag IN LISTS opt_flags)
  if(flag MATCHES "^-g")
    message(FATAL_ERROR "the Release flags \"${OPT_FLAGS}\" ask for debug information")
  endif()
endforeach()
set(missing "")
foreach(file IN LISTS files)
  file(READ ${file} text)
  # The optimisation flags exactly as the file defines them: the Makefile's
  # OPT_FLAGS line, plumeGridBuild.m's optFlags cell array.
  if(text MATCHES "\nOPT_FLAGS := ([^\n]*)\n")
    separate_arguments(defined UNIX_COMMAND "${CMAKE_MATCH_1}")
  elseif(text MATCHES "\nOPT_FLAGS = \\[([^\n]*)\\]\n")
    # setup.py's list of strings.
    string(REGEX REPLACE "[\" ]*,[\" ]*" ";" defined "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^[\" ]+|[\" ]+$" "" defined "${defined}")
  elseif(text MATCHES "\n *optFlags = {([^}\n]*)};")
    string(REGEX REPLACE "[' ]*,[' ]*" ";" defined "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^[' ]+|[' ]+$" "" defined "${defined}")
  else()
    set(defined "(none)")
  endif()
  if(NOT defined STREQUAL opt_flags)
    string(APPEND missing "\n  ${file} optimises with \"${defined}\", not \"${opt_flags}\"")
  endif()
  foreach(flag IN LISTS fp_flags)
    string(FIND "${text}" "${flag}" at)
    if(at EQUAL -1)
      string(APPEND missing "\n  ${file} lacks ${flag}")
    endif()
  endforeach()
endforeach()
if(missing)
  message(FATAL_ERROR "flags out of step with the CMake Release build:${missing}")
endif()
