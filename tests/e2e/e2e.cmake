# The real program under Xvfb with an XEmbed tray; skipped (77) with a printed reason when
# the X tools are missing.
add_executable(xkbgroup tests/e2e/xkbgroup.cpp)
target_link_libraries(xkbgroup PRIVATE X11::X11)
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND TARGET kelvarin AND TARGET kelvarin-tables)
  add_test(NAME EndToEnd
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/e2e.py
            $<TARGET_FILE:kelvarin> $<TARGET_FILE:kelvarin-tables> $<TARGET_FILE:xkbgroup>)
  set_tests_properties(EndToEnd PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240 RUN_SERIAL ON)
endif()
# The passwords window (open, mask, seal) and the main window's menu and top button.
if(Python3_Interpreter_FOUND AND TARGET kelvarin AND TARGET kelvarin-tables)
  add_test(NAME EndToEndWindows
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/e2e_windows.py
            $<TARGET_FILE:kelvarin> $<TARGET_FILE:kelvarin-tables>)
  set_tests_properties(EndToEndWindows PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240 RUN_SERIAL ON)
endif()
# What assistive technology hears and reads of the program (AT-SPI, python3-pyatspi).
if(Python3_Interpreter_FOUND AND TARGET kelvarin AND TARGET kelvarin-tables)
  add_test(NAME EndToEndAccessibility
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/e2e_accessibility.py
            $<TARGET_FILE:kelvarin> $<TARGET_FILE:kelvarin-tables>)
  set_tests_properties(EndToEndAccessibility PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240 RUN_SERIAL ON)
endif()
