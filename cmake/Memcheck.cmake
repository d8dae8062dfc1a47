# valgrind's memcheck over everything that loads the modules through the
# stand-in host (every stand-in test of gateway/tests, the fuzz corpus): no
# invalid access, no decision on uninitialised memory, no leak. Only in builds
# without sanitizer or coverage runtimes, which valgrind does not mix with.
if(PLUMEGRID_MEMCHECK AND NOT (PLUMEGRID_SANITIZE OR PLUMEGRID_FUZZ OR PLUMEGRID_COVERAGE))
  find_program(VALGRIND valgrind REQUIRED)
  set(memcheck ${VALGRIND} --tool=memcheck --quiet --error-exitcode=1 --leak-check=full
      --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect)
  get_property(standin_tests GLOBAL PROPERTY PLUMEGRID_STANDIN_TESTS)
  foreach(test IN LISTS standin_tests)
    add_test(NAME ${test}_memcheck COMMAND ${memcheck} $<TARGET_FILE:${test}>)
    set_tests_properties(${test}_memcheck PROPERTIES LABELS memcheck)
  endforeach()
  add_test(NAME fuzz_corpus_memcheck
           COMMAND ${memcheck} $<TARGET_FILE:fuzz_replay> ${PROJECT_SOURCE_DIR}/fuzz/corpus)
  # `make check` leaves out the tests labelled memcheck, bench and install.
  set_tests_properties(fuzz_corpus_memcheck PROPERTIES LABELS memcheck)
endif()
