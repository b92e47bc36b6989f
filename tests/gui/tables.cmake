# GUI tests of the table windows (offscreen platform, recording desktop backend).
foreach(kel_tables_test TableWindowTest TableFormsTest GridTest TableFileWatchTest)
  add_executable(${kel_tables_test} tests/gui/${kel_tables_test}.cpp tests/gui/TableTestSupport.h)
  set_target_properties(${kel_tables_test} PROPERTIES AUTOMOC ON)
  target_link_libraries(${kel_tables_test} PRIVATE kelvarin_gui Qt6::Test)
  add_test(NAME ${kel_tables_test} COMMAND ${kel_tables_test})
  set_tests_properties(${kel_tables_test} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    TIMEOUT 180)
endforeach()
