# Host declarations, UTF-16 text and the log file.
addin_test(hostapi_layout_test SOURCES hostapi_layout_test.cpp)
addin_test(u16string_test SOURCES u16string_test.cpp)
addin_test(logtofile_test SOURCES logtofile_test.cpp ISOLATED)
