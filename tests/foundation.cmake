# Host declarations, UTF-16 text and the log file.
# The layout test also drives the built library by raw slots and reads its log.
addin_test(hostapi_layout_test SOURCES hostapi_layout_test.cpp ISOLATED NEEDS_LIBRARY)
target_include_directories(hostapi_layout_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/addin_whitebox)
addin_test(u16string_test SOURCES u16string_test.cpp)
addin_test(logtofile_test SOURCES logtofile_test.cpp ISOLATED)
