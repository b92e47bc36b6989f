# Start-up: kelvarin beside a bare Qt tray program, measured in the same run by
# bench/startup/startup.py (run it through the target "bench-startup"): time to the tray icon
# and to the tables loaded, memory with full and empty tables and where it goes
# (bench/startup/smaps.py), the double click to the main window. KELVARIN_BENCH_BASELINE names
# another kelvarin (a build of another commit) to measure beside it in the same run.
set(KELVARIN_BENCH_BASELINE "" CACHE FILEPATH "A kelvarin measured beside this one by bench-startup")
add_executable(bare_tray bench/startup/bare_tray.cpp)
target_link_libraries(bare_tray PRIVATE Qt6::Widgets)
add_executable(startup_probe bench/startup/probe.cpp)
target_link_libraries(startup_probe PRIVATE X11::X11)
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND TARGET kelvarin AND TARGET kelvarin-tables)
  add_custom_target(bench-startup
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/bench/startup/startup.py
            $<TARGET_FILE:kelvarin> $<TARGET_FILE:kelvarin-tables>
            $<TARGET_FILE:bare_tray> $<TARGET_FILE:startup_probe>
            $<$<BOOL:${KELVARIN_BENCH_BASELINE}>:--baseline=${KELVARIN_BENCH_BASELINE}>
    DEPENDS kelvarin kelvarin-tables bare_tray startup_probe
    USES_TERMINAL)
  # The seal key from the desktop keyring beside today's key file (bench/startup/keyring.py).
  add_custom_target(bench-keyring
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/bench/startup/keyring.py
            $<TARGET_FILE:kelvarin> $<TARGET_FILE:kelvarin-tables> $<TARGET_FILE:startup_probe>
    DEPENDS kelvarin kelvarin-tables startup_probe
    USES_TERMINAL)
endif()
