# kelvarin-tables: initial files, info, CSV export and import. Its CSV reader is a library of
# its own, which the unit tests link too.
add_library(kel_csv STATIC tools/Csv.h tools/Csv.cpp)
target_link_libraries(kel_csv PUBLIC kel_engine)
add_executable(kelvarin-tables tools/kelvarin-tables.cpp tools/KeyCommands.h tools/KeyCommands.cpp)
target_link_libraries(kelvarin-tables PRIVATE kel_csv kel_engine kel_keyring)
set_target_properties(kelvarin-tables PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_compile_definitions(kelvarin-tables PRIVATE KELVARIN_VERSION="${PROJECT_VERSION}")
install(TARGETS kelvarin-tables RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/kelvarin-tables.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES resources/completion/kelvarin-tables DESTINATION ${KELVARIN_COMPLETION_DIR})
