# The shared test fixtures check themselves.
addin_test(support_selftest SOURCES support_selftest.cpp ISOLATED)
