# Table file benchmark: load and durable save beside a raw read and a raw durable write.
find_package(benchmark REQUIRED)
add_executable(file_bench bench/FileBench.cpp)
target_link_libraries(file_bench PRIVATE kel_engine benchmark::benchmark)
