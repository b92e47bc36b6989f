# The quick find: its search over the four tables (standard library only, over the engine,
# so it is unit-tested without Qt) and its window, "Быстрый поиск".
add_library(kel_find STATIC find/Matcher.h find/Matcher.cpp)
find_package(Threads REQUIRED)
target_link_libraries(kel_find PUBLIC kel_engine Threads::Threads)
if(TARGET kelvarin_gui)
  target_sources(kelvarin_gui PRIVATE find/QuickFind.h find/QuickFind.cpp)
  target_link_libraries(kelvarin_gui PUBLIC kel_find)
endif()
