# GUI tests of the application shell (offscreen platform, recording desktop backend).
add_executable(AppTest tests/gui/AppTest.cpp)
set_target_properties(AppTest PROPERTIES AUTOMOC ON)
target_link_libraries(AppTest PRIVATE kelvarin_gui Qt6::Test)
add_test(NAME AppTest COMMAND AppTest)
set_tests_properties(AppTest PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
