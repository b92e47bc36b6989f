# The table windows: model, grid, navigator, the shared window and the four forms.
target_sources(kelvarin_gui PRIVATE
  tables/TableModel.h tables/TableModel.cpp
  tables/DBGrid.h tables/DBGrid.cpp
  tables/DBNavigator.h tables/DBNavigator.cpp
  tables/TableWindow.h tables/TableWindow.cpp
  tables/TableAccessibility.h tables/TableAccessibility.cpp
  tables/Unit2.h tables/Unit2.cpp resources/Unit2.ui
  tables/Unit3.h tables/Unit3.cpp resources/Unit3.ui
  tables/Unit4.h tables/Unit4.cpp resources/Unit4.ui
  tables/Unit5.h tables/Unit5.cpp resources/Unit5.ui)
# The window classes derive from their generated form classes (ui_UnitN.h), so code that
# includes a window header (the program, the tests) needs the generated headers too.
target_include_directories(kelvarin_gui PUBLIC
  $<BUILD_INTERFACE:${CMAKE_BINARY_DIR}/kelvarin_gui_autogen/include>)
