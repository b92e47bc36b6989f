# GUI tests of the help window, the about box and modal showing (offscreen platform).
foreach(kel_info_test InfoFormsTest InfoModalTest)
  add_executable(${kel_info_test} tests/gui/${kel_info_test}.cpp tests/gui/InfoModalHarness.h)
  set_target_properties(${kel_info_test} PROPERTIES AUTOMOC ON)
  target_link_libraries(${kel_info_test} PRIVATE kelvarin_gui Qt6::Test)
  add_test(NAME ${kel_info_test} COMMAND ${kel_info_test})
  set_tests_properties(${kel_info_test} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    TIMEOUT 120)
endforeach()
