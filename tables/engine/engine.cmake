# The table engine: cp1251 text, the four schemas, the in-memory table, its file format
# and the durable, sealed table files. Standard library, libsodium and xxHash only.
target_sources(kel_engine PRIVATE
  tables/engine/Cp1251.h tables/engine/Cp1251.cpp
  tables/engine/Schemas.h tables/engine/Schemas.cpp
  tables/engine/SecretText.h
  tables/engine/LittleEndian.h
  tables/engine/TextBytes.h tables/engine/TextBytes.cpp
  tables/engine/TableData.h
  tables/engine/CellStore.h tables/engine/CellStore.cpp
  tables/engine/OrderIndex.h tables/engine/OrderIndex.cpp
  tables/engine/Table.h tables/engine/Table.cpp
  tables/engine/KeyHash.h tables/engine/KeyHash.cpp
  tables/engine/TableFormat.h tables/engine/TableFormat.cpp
  tables/engine/TableFile.h tables/engine/TableFile.cpp
  tables/engine/InitialTables.h tables/engine/InitialTables.cpp)
