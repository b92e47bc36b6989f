# sources of this part are listed here, explicitly
target_sources(kelvarin_gui PRIVATE
  platform/DesktopServices.cpp)
target_sources(kelvarin_gui PRIVATE
  platform/OpenRule.h platform/OpenRule.cpp
  platform/X11DesktopServices.h platform/X11DesktopServices.cpp
  platform/TrayIcon.h platform/TrayIcon.cpp
  platform/SecretAccessibility.h platform/SecretAccessibility.cpp)
target_link_libraries(kelvarin_gui PUBLIC X11::X11)
