# Socket layer. The tests resolve names and serve on loopback addresses of their
# own, so each runs in its own network namespace: no lookup leaves the machine.
add_library(sockbase_under_test STATIC ${CMAKE_CURRENT_SOURCE_DIR}/sockbase_test_peers.cpp)
target_link_libraries(sockbase_under_test PUBLIC korvanel_core addin_test_support pthread)

foreach(group basics links transfer overrides nonblock clock)
    addin_test(sockbase_test_${group} SOURCES sockbase_test_${group}.cpp ISOLATED LIBS sockbase_under_test
               TIMEOUT 120)
endforeach()
