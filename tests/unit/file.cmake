# Table file, sealing and tables-tool unit tests.
add_executable(FileTest tests/unit/FileTest.cpp tests/unit/PreadHook.cpp)
target_link_libraries(FileTest PRIVATE kel_engine GTest::gtest_main)
add_test(NAME FileTest COMMAND FileTest)

add_executable(SealTest tests/unit/SealTest.cpp)
target_link_libraries(SealTest PRIVATE kel_engine GTest::gtest_main)
add_test(NAME SealTest COMMAND SealTest)

add_executable(ToolTest tests/unit/ToolTest.cpp)
target_link_libraries(ToolTest PRIVATE kel_engine GTest::gtest_main)
target_compile_definitions(ToolTest PRIVATE KELVARIN_TABLES_TOOL="$<TARGET_FILE:kelvarin-tables>")
add_dependencies(ToolTest kelvarin-tables)
add_test(NAME ToolTest COMMAND ToolTest)

add_executable(LoadedTableTest tests/unit/LoadedTableTest.cpp)
target_link_libraries(LoadedTableTest PRIVATE kel_engine GTest::gtest_main)
add_test(NAME LoadedTableTest COMMAND LoadedTableTest)

# The tables tool's CSV reader on its own.
add_executable(CsvTest tests/unit/CsvTest.cpp)
target_link_libraries(CsvTest PRIVATE kel_csv GTest::gtest_main)
add_test(NAME CsvTest COMMAND CsvTest)

# The durable-file pieces the table files and the key file share.
add_executable(DurableFileTest tests/unit/DurableFileTest.cpp)
target_link_libraries(DurableFileTest PRIVATE kel_engine GTest::gtest_main)
add_test(NAME DurableFileTest COMMAND DurableFileTest)

# Where sealing gets its key: the key source, the key file's helpers and the keyring rules
# without a session bus.
add_executable(KeySourceTest tests/unit/KeySourceTest.cpp)
target_link_libraries(KeySourceTest PRIVATE kel_keyring GTest::gtest_main)
add_test(NAME KeySourceTest COMMAND KeySourceTest)
