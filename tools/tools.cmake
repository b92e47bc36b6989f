# kelvarin-tables: initial files, info, CSV export and import.
add_executable(kelvarin-tables tools/kelvarin-tables.cpp tools/Csv.h tools/Csv.cpp)
target_link_libraries(kelvarin-tables PRIVATE kel_engine)
set_target_properties(kelvarin-tables PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_compile_definitions(kelvarin-tables PRIVATE KELVARIN_VERSION="${PROJECT_VERSION}")
install(TARGETS kelvarin-tables RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/kelvarin-tables.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
