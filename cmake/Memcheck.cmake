# valgrind's memcheck over everything that loads the module through the
# stand-in host: no invalid access, no decision on uninitialised memory, no
# leak. Only in builds without sanitizer or coverage runtimes, which valgrind
# does not mix with.
if(PLUMEGRID_MEMCHECK AND NOT (PLUMEGRID_SANITIZE OR PLUMEGRID_FUZZ OR PLUMEGRID_COVERAGE))
  find_program(VALGRIND valgrind REQUIRED)
  set(memcheck ${VALGRIND} --tool=memcheck --quiet --error-exitcode=1 --leak-check=full
      --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect)
  add_test(NAME gateway_tests_memcheck COMMAND ${memcheck} $<TARGET_FILE:gateway_tests>)
  add_test(NAME products_gateway_tests_memcheck
           COMMAND ${memcheck} $<TARGET_FILE:products_gateway_tests>)
  add_test(NAME interp_gateway_tests_memcheck
           COMMAND ${memcheck} $<TARGET_FILE:interp_gateway_tests>)
  add_test(NAME plumeGridJacobian_tests_memcheck
           COMMAND ${memcheck} $<TARGET_FILE:plumeGridJacobian_tests>)
  add_test(NAME fuzz_corpus_memcheck
           COMMAND ${memcheck} $<TARGET_FILE:fuzz_replay> ${PROJECT_SOURCE_DIR}/fuzz/corpus)
  # `make check` leaves out the tests labelled memcheck, bench and install.
  set_tests_properties(gateway_tests_memcheck products_gateway_tests_memcheck
    interp_gateway_tests_memcheck plumeGridJacobian_tests_memcheck fuzz_corpus_memcheck
    PROPERTIES LABELS memcheck)
endif()
