# Fuzzing the table file parser. With gcc the target is a corpus replayer in ctest; with
# clang (when installed) libFuzzer also runs for about a minute.
add_executable(FuzzReplay tests/fuzz/FuzzReplay.cpp tests/fuzz/TableFormatFuzz.cpp)
target_link_libraries(FuzzReplay PRIVATE kel_engine)
add_test(NAME FuzzTableFormatReplay COMMAND FuzzReplay ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus)

add_test(NAME FuzzTableFormatLibFuzzer
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fuzz/libfuzzer.sh ${CMAKE_SOURCE_DIR}
                 ${CMAKE_BINARY_DIR}/fuzz 60)
set_tests_properties(FuzzTableFormatLibFuzzer PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400)
