# sources of this part are listed here, explicitly
target_sources(kelvarin_gui PRIVATE
  platform/DesktopServices.cpp)
