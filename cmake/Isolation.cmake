# How tests that touch port 9004 or /tmp/1C_qv.log get their own namespaces:
# as root, a plain network and mount namespace; otherwise a user namespace;
# where neither works, such tests run one at a time (resource lock port9004_and_log).
if(NOT DEFINED ADDIN_ISOLATION)
    execute_process(COMMAND unshare --net --mount true RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
    if(_rc EQUAL 0)
        set(_mode root)
    else()
        execute_process(COMMAND unshare --map-root-user --net --mount true RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
        if(_rc EQUAL 0)
            set(_mode user)
        else()
            set(_mode none)
        endif()
    endif()
    set(ADDIN_ISOLATION ${_mode} CACHE STRING "Namespace mode for isolated tests: root, user or none")
endif()
set(ADDIN_ISOLATED_RUNNER ${PROJECT_SOURCE_DIR}/tests/support/isolated.sh)
