# Runs the matrix program and compares the digest of its outputs (NaNs as one
# pattern), and of the old writers' outputs alone, with the committed ones:
# the bits every release must give.
# cmake -DPROGRAM=<kernel_outputs> -DDIGEST=<outputs.sha256> -DWORK=<dir>
#       [-DEMULATOR=<command|argument|...>] -P check_digest.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROGRAM} ${WORK}/kernel_outputs.bin
                        ${WORK}/kernel_outputs.one-nan.bin ${WORK}/kernel_outputs.old.one-nan.bin
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kernel_outputs failed (${status})")
endif()
file(SHA256 ${WORK}/kernel_outputs.one-nan.bin actual)
file(STRINGS ${DIGEST} lines LIMIT_COUNT 2)
list(GET lines 0 line)
string(REGEX MATCH "^[0-9a-f]+" expected "${line}")
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "kernel outputs changed: digest ${actual}, committed ${expected}")
endif()
# The second line: the old writers' outputs alone, as every release gives them.
list(GET lines 1 line)
string(REGEX MATCH "^[0-9a-f]+" expected "${line}")
file(SHA256 ${WORK}/kernel_outputs.old.one-nan.bin old)
if(NOT old STREQUAL expected)
  message(FATAL_ERROR "old kernel outputs changed: digest ${old}, committed ${expected}")
endif()
message(STATUS "kernel outputs digest ${actual} as committed")
