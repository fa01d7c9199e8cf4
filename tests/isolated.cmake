# isolated.sh itself, run as from a clone under /tmp.
add_test(NAME isolated_sh COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/isolated_test.sh ${ADDIN_ISOLATION})
set_tests_properties(isolated_sh PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
