# The table file: format, durable replace, sealing.
target_sources(kel_engine PRIVATE
  tables/TableFormat.cpp
  tables/TableFile.cpp
  tables/InitialTables.cpp)
