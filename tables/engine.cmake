# The in-memory table, cp1251 text and the four schemas.
target_sources(kel_engine PRIVATE
  tables/Cp1251.cpp
  tables/Schemas.cpp
  tables/Table.cpp)
