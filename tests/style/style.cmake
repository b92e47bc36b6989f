# The house style, checked as a test: every C++ file formatted as .clang-format says, and
# clang-tidy's checks (.clang-tidy) clean over every translation unit of the build.
add_test(NAME StyleFormat COMMAND bash ${CMAKE_SOURCE_DIR}/tests/style/format.sh ${CMAKE_SOURCE_DIR})
add_test(NAME StyleTidy
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/style/tidy.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(StyleFormat StyleTidy PROPERTIES SKIP_RETURN_CODE 77)
set_tests_properties(StyleTidy PROPERTIES TIMEOUT 900)
