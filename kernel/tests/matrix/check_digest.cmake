# Runs the matrix program and compares the digest of its outputs (NaNs as one
# pattern) with the committed one: the bits every release must give.
# cmake -DPROGRAM=<kernel_outputs> -DDIGEST=<outputs.sha256> -DWORK=<dir>
#       [-DEMULATOR=<command|argument|...>] -P check_digest.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROGRAM} ${WORK}/kernel_outputs.bin
                        ${WORK}/kernel_outputs.one-nan.bin
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kernel_outputs failed (${status})")
endif()
file(SHA256 ${WORK}/kernel_outputs.one-nan.bin actual)
file(STRINGS ${DIGEST} line LIMIT_COUNT 1)
string(REGEX MATCH "^[0-9a-f]+" expected "${line}")
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "kernel outputs changed: digest ${actual}, committed ${expected}")
endif()
message(STATUS "kernel outputs digest ${actual} as committed")
