# The house style, checked as a test: every C++ file formatted as .clang-format says,
# clang-tidy's checks (.clang-tidy) clean over every translation unit of the build, and the
# guard rule held in every source file.
add_test(NAME StyleFormat COMMAND bash ${CMAKE_SOURCE_DIR}/tests/style/format.sh ${CMAKE_SOURCE_DIR})
add_test(NAME StyleTidy
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/style/tidy.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
# Every connection and deferred call of ours through the guard, in every source file.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME StyleGuardRule
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/style/guard_rule.py ${CMAKE_SOURCE_DIR})
endif()
set_tests_properties(StyleFormat StyleTidy PROPERTIES SKIP_RETURN_CODE 77)
set_tests_properties(StyleTidy PROPERTIES TIMEOUT 900)
