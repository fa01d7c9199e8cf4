# The 32-bit test loader, run as a process in scratch directories against the real
# library and against stand-ins of the tests' own.
if(ADDIN_ARCH STREQUAL "i686" AND TARGET addin_test)
    set(_fakes loader_fake_no_exports loader_fake_names_only loader_fake_no_object)
    foreach(fake ${_fakes})
        add_library(${fake} SHARED loader_fake_library.cpp)
        target_include_directories(${fake} PRIVATE ${PROJECT_SOURCE_DIR}/hostapi)
        set_target_properties(${fake} PROPERTIES CXX_VISIBILITY_PRESET hidden)
    endforeach()
    target_compile_definitions(loader_fake_names_only PRIVATE LOADER_FAKE_NAMES_ONLY)
    target_compile_definitions(loader_fake_no_object PRIVATE LOADER_FAKE_NO_OBJECT)

    set(_emulator "")
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        set(_emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
    # Touches /tmp/1C_qv.log through the real library.
    addin_test(loader_test SOURCES loader_test.cpp loader_process.cpp ISOLATED NEEDS_LIBRARY)
    add_dependencies(loader_test addin_test ${_fakes})
    target_compile_definitions(loader_test PRIVATE
        LOADER_EMULATOR="${_emulator}"
        LOADER_PROGRAM="$<TARGET_FILE:addin_test>"
        LOADER_FAKE_NO_EXPORTS_PATH="$<TARGET_FILE:loader_fake_no_exports>"
        LOADER_FAKE_NAMES_ONLY_PATH="$<TARGET_FILE:loader_fake_names_only>"
        LOADER_FAKE_NO_OBJECT_PATH="$<TARGET_FILE:loader_fake_no_object>")
endif()
