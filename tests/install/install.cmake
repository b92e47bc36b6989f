# Installing and packaging as a user and a packager would: the installed tree and its
# validators, the Debian package unpacked and run, the command line of both programs and
# their bash completion.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME InstallTree
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/install/install_tree.py ${CMAKE_BINARY_DIR}
            ${CMAKE_SOURCE_DIR})
  add_test(NAME DebianPackage
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/install/package.py ${CMAKE_BINARY_DIR})
  add_test(NAME CommandLine
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/install/command_line.py
            $<TARGET_FILE:kelvarin> $<TARGET_FILE:kelvarin-tables> ${CMAKE_SOURCE_DIR})
  add_test(NAME BashCompletion
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/install/completion.py
            ${CMAKE_SOURCE_DIR}/resources/completion)
  set_tests_properties(InstallTree DebianPackage CommandLine BashCompletion PROPERTIES
                       SKIP_RETURN_CODE 77 TIMEOUT 300)
  # cpack installs the build tree in a folder of its own; not beside another install run.
  set_tests_properties(InstallTree DebianPackage PROPERTIES RESOURCE_LOCK build-install)
endif()
