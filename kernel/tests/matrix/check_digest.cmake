# Runs the matrix program and compares the digest of its outputs (NaNs as one
# pattern) with the committed one: the bits every release must give. Further
# lines "<digest>  <name>" are the outputs added since, each in its own file.
# cmake -DPROGRAM=<kernel_outputs> -DDIGEST=<outputs.sha256> -DWORK=<dir>
#       [-DEMULATOR=<command|argument|...>] -P check_digest.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROGRAM} ${WORK}/kernel_outputs.bin
                        ${WORK}/kernel_outputs.one-nan.bin
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kernel_outputs failed (${status})")
endif()
file(STRINGS ${DIGEST} lines)
list(POP_FRONT lines line)
file(SHA256 ${WORK}/kernel_outputs.one-nan.bin actual)
string(REGEX MATCH "^[0-9a-f]+" expected "${line}")
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "kernel outputs changed: digest ${actual}, committed ${expected}")
endif()
message(STATUS "kernel outputs digest ${actual} as committed")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([0-9a-f]+)  (.+)$" matched "${line}")
  if(NOT matched)
    message(FATAL_ERROR "outputs.sha256: not a digest line: ${line}")
  endif()
  set(expected ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  file(SHA256 ${WORK}/kernel_outputs.one-nan.bin.${name} actual)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "kernel outputs of ${name} changed: digest ${actual}, committed ${expected}")
  endif()
  message(STATUS "kernel outputs of ${name}: digest ${actual} as committed")
endforeach()
