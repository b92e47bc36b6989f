# The quick find's search per keystroke at 4 x 10k and 4 x 200k records, and its memory.
find_package(benchmark REQUIRED)
add_executable(find_bench bench/FindBench.cpp)
target_link_libraries(find_bench PRIVATE kel_find benchmark::benchmark)
# Key press to a focused "Быстрый поиск" and a password's clearing, under Xvfb with a tray
# (bench/find/shortcut.py; run it through the target "bench-find").
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND TARGET kelvarin AND TARGET kelvarin-tables AND TARGET xkeys)
  add_custom_target(bench-find
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/bench/find/shortcut.py
            $<TARGET_FILE:kelvarin> $<TARGET_FILE:kelvarin-tables> $<TARGET_FILE:xkeys>
    DEPENDS kelvarin kelvarin-tables xkeys
    USES_TERMINAL)
endif()
