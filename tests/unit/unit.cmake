# Engine unit tests: cp1251 text and the in-memory table. GoogleTest, no Qt.
add_executable(engine_tests
  tests/unit/Cp1251Test.cpp
  tests/unit/TableTest.cpp
  tests/unit/CellStoreTest.cpp)
target_link_libraries(engine_tests PRIVATE kel_engine GTest::gtest_main)
add_test(NAME engine_tests COMMAND engine_tests)

# Process protection at start (no core, not dumpable), of the program and of the tables
# tool: each case in child processes.
add_executable(hardening_tests tests/unit/HardeningTest.cpp)
target_link_libraries(hardening_tests PRIVATE kel_engine GTest::gtest_main)
target_compile_definitions(hardening_tests PRIVATE
  KELVARIN_TABLES_TOOL="$<TARGET_FILE:kelvarin-tables>")
add_dependencies(hardening_tests kelvarin-tables)
add_test(NAME hardening_tests COMMAND hardening_tests)

# The per-folder lock and the running copy's socket.
add_executable(FolderLockTest tests/unit/FolderLockTest.cpp)
target_link_libraries(FolderLockTest PRIVATE kel_engine GTest::gtest_main)
add_test(NAME FolderLockTest COMMAND FolderLockTest)

# The quick find's search: a table of cases and a random run against fresh searches.
add_executable(find_tests tests/unit/MatcherTest.cpp)
target_link_libraries(find_tests PRIVATE kel_find GTest::gtest_main)
add_test(NAME find_tests COMMAND find_tests)
