# Table file, sealing and tables-tool unit tests.
add_executable(FileTest tests/unit/FileTest.cpp)
target_link_libraries(FileTest PRIVATE kel_engine GTest::gtest_main)
add_test(NAME FileTest COMMAND FileTest)

add_executable(SealTest tests/unit/SealTest.cpp)
target_link_libraries(SealTest PRIVATE kel_engine GTest::gtest_main)
add_test(NAME SealTest COMMAND SealTest)
