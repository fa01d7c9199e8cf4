# The catalogue and the driver methods, through the built library as the platform
# loads it. Every test logs to /tmp/1C_qv.log and most talk to a terminal
# simulator on port 9004, so each runs in its own namespaces.
foreach(group methods_catalogue methods_local scenarios_link scenarios_tables scenarios_cancel)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/addin_${group}.cpp)
        addin_test(addin_${group} SOURCES addin_${group}.cpp addin_methods_fixture.cpp ISOLATED NEEDS_LIBRARY
                   TIMEOUT 300)
    endif()
endforeach()
