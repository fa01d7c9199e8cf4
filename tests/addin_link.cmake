# The add-in object and its terminal link, the command exchange, and the library entry.

# Link and exchange tests link the object's code itself, so they can reach its
# members and inject faults.
addin_test(addin_link_test SOURCES addin_link_test.cpp ISOLATED LIBS korvanel_core TIMEOUT 120)
addin_test(addin_exchange_test SOURCES addin_exchange_test.cpp ISOLATED LIBS korvanel_core TIMEOUT 300)
addin_test(addin_adb_integration_test SOURCES addin_adb_integration_test.cpp ISOLATED LIBS korvanel_core TIMEOUT 120)
foreach(t addin_link_test addin_exchange_test addin_adb_integration_test)
    target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/addin_whitebox)
endforeach()

# The built library through the host's interface pointers.
addin_test(addin_object_test SOURCES addin_object_test.cpp ISOLATED NEEDS_LIBRARY TIMEOUT 120)
addin_test(addin_library_test SOURCES addin_library_test.cpp ISOLATED NEEDS_LIBRARY TIMEOUT 120)
target_include_directories(addin_object_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/addin_whitebox)
if(ADDIN_SANITIZE)
    target_compile_definitions(addin_library_test PRIVATE ADDIN_SANITIZED)
endif()
