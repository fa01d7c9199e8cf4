# UploadTable and DownloadTable of a 64 MiB table through the built add-in, beside a
# raw loopback transfer and an ICU reference pipeline, with the download's peak memory.
add_executable(bench_tables tables_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/HostHarness.cpp)
target_compile_definitions(bench_tables PRIVATE ADDIN_LIBRARY_PATH="$<TARGET_FILE:korvanel>")
target_link_libraries(bench_tables PRIVATE addin_bench_support addin_bench_terminal ICU::uc ${CMAKE_DL_LIBS})
# The allocation counter replaces these for the loaded add-in too.
target_link_options(bench_tables PRIVATE
    -Wl,--export-dynamic-symbol=malloc -Wl,--export-dynamic-symbol=free
    -Wl,--export-dynamic-symbol=calloc -Wl,--export-dynamic-symbol=realloc
    -Wl,--export-dynamic-symbol=memalign -Wl,--export-dynamic-symbol=aligned_alloc
    -Wl,--export-dynamic-symbol=posix_memalign)
add_dependencies(bench_tables korvanel)
