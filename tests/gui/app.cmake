# GUI tests of the application shell (offscreen platform, recording desktop backend).
add_executable(AppTest tests/gui/AppTest.cpp)
set_target_properties(AppTest PROPERTIES AUTOMOC ON)
target_link_libraries(AppTest PRIVATE kelvarin_gui Qt6::Test)
add_test(NAME AppTest COMMAND AppTest)
set_tests_properties(AppTest PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
# Message boxes as the program's own desktop backend shows them (offscreen).
add_executable(BoxTest tests/gui/BoxTest.cpp tests/gui/InfoModalHarness.h tests/gui/TableTestSupport.h)
set_target_properties(BoxTest PROPERTIES AUTOMOC ON)
target_link_libraries(BoxTest PRIVATE kelvarin_gui Qt6::Test)
add_test(NAME BoxTest COMMAND BoxTest)
set_tests_properties(BoxTest PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)

# Start-up settings: Qt's own texts, the runtime folder of the single-copy lock.
add_executable(StartTest tests/gui/StartTest.cpp)
set_target_properties(StartTest PROPERTIES AUTOMOC ON)
target_link_libraries(StartTest PRIVATE kelvarin_gui Qt6::Test)
add_test(NAME StartTest COMMAND StartTest)
set_tests_properties(StartTest PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60)

# What assistive technology sees of the window set; no masked value reaches it.
add_executable(AccessibilityTest tests/gui/AccessibilityTest.cpp)
set_target_properties(AccessibilityTest PROPERTIES AUTOMOC ON)
target_link_libraries(AccessibilityTest PRIVATE kelvarin_gui Qt6::Test)
add_test(NAME AccessibilityTest
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/gui/with-accessibility-bus.sh $<TARGET_FILE:AccessibilityTest>)
set_tests_properties(AccessibilityTest PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
