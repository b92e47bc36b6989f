# The table file: format, durable replace, sealing.
target_sources(kel_engine PRIVATE
  tables/TableFormat.cpp
  tables/TableFile.cpp
  tables/InitialTables.cpp)
# The per-folder lock shared by the program and the tables tool.
target_sources(kel_engine PRIVATE platform/FolderLock.cpp)
