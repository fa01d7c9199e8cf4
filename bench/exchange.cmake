# One small command exchange through sendCommand beside a raw loopback round trip
# of the same frames, both against the terminal simulator.
add_executable(bench_exchange exchange_bench.cpp)
target_link_libraries(bench_exchange PRIVATE korvanel_core addin_bench_support addin_bench_terminal)
