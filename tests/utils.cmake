# UTF-8 to Windows-1251 conversion, compiled straight into the test (the library does not export it).
addin_test(utils_test SOURCES utils_test.cpp ${PROJECT_SOURCE_DIR}/addin/utils.cpp)
