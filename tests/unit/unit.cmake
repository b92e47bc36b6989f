# Engine unit tests: cp1251 text and the in-memory table. GoogleTest, no Qt.
add_executable(engine_tests
  tests/unit/Cp1251Test.cpp
  tests/unit/TableTest.cpp)
target_link_libraries(engine_tests PRIVATE kel_engine GTest::gtest_main)
add_test(NAME engine_tests COMMAND engine_tests)
