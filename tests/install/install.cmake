# Installing and packaging as a user and a packager would: the installed tree and its
# validators, the Debian package built, checked, unpacked and run, the command line of both
# programs and their bash completion.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME InstallTree
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/install/install_tree.py ${CMAKE_BINARY_DIR}
            ${CMAKE_SOURCE_DIR})
  add_test(NAME DebianPackage
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/install/package.py ${CMAKE_SOURCE_DIR})
  add_test(NAME CommandLine
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/install/command_line.py
            $<TARGET_FILE:kelvarin> $<TARGET_FILE:kelvarin-tables> ${CMAKE_SOURCE_DIR})
  add_test(NAME BashCompletion
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/install/completion.py
            ${CMAKE_SOURCE_DIR}/resources/completion)
  set_tests_properties(InstallTree DebianPackage CommandLine BashCompletion PROPERTIES
                       SKIP_RETURN_CODE 77 TIMEOUT 300)
  # The package is built from scratch in a copy of the sources (the programs alone).
  set_tests_properties(DebianPackage PROPERTIES TIMEOUT 900)
endif()
