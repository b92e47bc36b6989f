# kelvarin-tables: initial files, info, CSV export and import.
add_executable(kelvarin-tables tools/kelvarin-tables.cpp)
target_link_libraries(kelvarin-tables PRIVATE kel_engine)
set_target_properties(kelvarin-tables PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
