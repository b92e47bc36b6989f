# What shows a table in a window: the item model, the grid, the navigator, the window
# every table form shares and what assistive technology sees of it.
target_sources(kelvarin_gui PRIVATE
  tables/views/TableModel.h tables/views/TableModel.cpp
  tables/views/DBGrid.h tables/views/DBGrid.cpp
  tables/views/DBNavigator.h tables/views/DBNavigator.cpp
  tables/views/TableWindow.h tables/views/TableWindow.cpp
  tables/views/TableAccessibility.h tables/views/TableAccessibility.cpp)
