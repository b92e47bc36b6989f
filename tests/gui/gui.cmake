# GUI tests: QtTest programs over the GUI library, on the offscreen platform with the
# recording desktop backend unless a test says otherwise.
#   kel_gui_test(Name [SOURCES extra...] [TIMEOUT s] [COMMAND launcher...])
# COMMAND runs the test through a launcher script (given the test program as its last
# argument); such a test sets up its own platform and may skip with exit 77.
function(kel_gui_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "SOURCES;COMMAND")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  add_executable(${name} tests/gui/${name}.cpp ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE kelvarin_gui Qt6::Test)
  if(arg_COMMAND)
    add_test(NAME ${name} COMMAND ${arg_COMMAND} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${arg_TIMEOUT})
  else()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${arg_TIMEOUT})
  endif()
endfunction()

# The table windows.
foreach(test TableWindowTest TableFormsTest GridTest TableFileWatchTest)
  kel_gui_test(${test} SOURCES tests/gui/TableTestSupport.h TIMEOUT 180)
endforeach()
# The table windows' settings: against the table catalogue, and the one place of their texts.
kel_gui_test(WindowSettingsTest)
# The application shell: tray holder, start-up, window set.
kel_gui_test(AppTest)
# Message boxes as the program's own desktop backend shows them.
kel_gui_test(BoxTest SOURCES tests/gui/InfoModalHarness.h tests/gui/TableTestSupport.h)
# Start-up settings: Qt's own texts, Qt's runtime folder, a folder lock not had for certain.
kel_gui_test(StartTest TIMEOUT 60)
target_compile_definitions(StartTest PRIVATE KELVARIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# What assistive technology sees of the window set; no masked value reaches it.
kel_gui_test(AccessibilityTest COMMAND bash ${CMAKE_SOURCE_DIR}/tests/gui/with-accessibility-bus.sh)
# The help window, the about box and modal showing.
foreach(test InfoFormsTest InfoModalTest)
  kel_gui_test(${test} SOURCES tests/gui/InfoModalHarness.h)
endforeach()
# Every control with a handler is wired to it through the error guard, and only so.
kel_gui_test(GuardTest SOURCES tests/gui/TableTestSupport.h)
# It reads every connection as Qt keeps it (Qt's private connection data).
target_link_libraries(GuardTest PRIVATE Qt6::CorePrivate)
# "Быстрый поиск" over the four table windows, and the clipboard's clearing of a password.
kel_gui_test(QuickFindTest SOURCES tests/gui/TableTestSupport.h)
