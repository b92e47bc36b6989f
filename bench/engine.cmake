# Engine benchmark: search and sort against plain loops over the same values.
find_package(benchmark REQUIRED)
add_executable(engine_bench bench/EngineBench.cpp)
target_link_libraries(engine_bench PRIVATE kel_engine benchmark::benchmark)
