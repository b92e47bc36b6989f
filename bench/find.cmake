# The quick find's search per keystroke at 4 x 10k and 4 x 200k records, and its memory.
find_package(benchmark REQUIRED)
add_executable(find_bench bench/FindBench.cpp)
target_link_libraries(find_bench PRIVATE kel_find benchmark::benchmark)
