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
# Other writers: the tables tool refused while the program runs, a version renamed over the
# passwords file kept beside it, a change shown without an edit.
if(Python3_Interpreter_FOUND AND TARGET kelvarin AND TARGET kelvarin-tables)
  add_test(NAME EndToEndWriters
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/e2e_writers.py
            $<TARGET_FILE:kelvarin> $<TARGET_FILE:kelvarin-tables>)
  set_tests_properties(EndToEndWriters PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240 RUN_SERIAL ON)
endif()
# The desktop entry's Exec line from $HOME, without XDG_RUNTIME_DIR.
if(Python3_Interpreter_FOUND AND TARGET kelvarin AND TARGET kelvarin-tables)
  add_test(NAME EndToEndLauncher
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/e2e_launcher.py
            $<TARGET_FILE:kelvarin> $<TARGET_FILE:kelvarin-tables> ${CMAKE_SOURCE_DIR}/resources/kelvarin.desktop)
  set_tests_properties(EndToEndLauncher PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240 RUN_SERIAL ON)
endif()
# The grid typed into as a user does (refused text, Tab past a new record), the boxes with
# the tray (Выход during a start-up box and during the warning, middle double click), and a
# StatusNotifierItem tray (its menu from ours, the panel coming up before or after us).
if(Python3_Interpreter_FOUND AND TARGET kelvarin AND TARGET kelvarin-tables)
  foreach(kel_e2e Grid Boxes Sni)
    string(TOLOWER ${kel_e2e} kel_e2e_file)
    add_test(NAME EndToEnd${kel_e2e}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/e2e_${kel_e2e_file}.py
              $<TARGET_FILE:kelvarin> $<TARGET_FILE:kelvarin-tables>)
    set_tests_properties(EndToEnd${kel_e2e} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240 RUN_SERIAL ON)
  endforeach()
endif()
# What assistive technology hears and reads of the program (AT-SPI, python3-pyatspi).
if(Python3_Interpreter_FOUND AND TARGET kelvarin AND TARGET kelvarin-tables)
  add_test(NAME EndToEndAccessibility
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/e2e_accessibility.py
            $<TARGET_FILE:kelvarin> $<TARGET_FILE:kelvarin-tables>)
  set_tests_properties(EndToEndAccessibility PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240 RUN_SERIAL ON)
endif()
