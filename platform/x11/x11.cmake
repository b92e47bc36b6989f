# The desktop services on X11 and Qt: boxes, clipboard, opening, the tray icon and what
# assistive technology may read of a masked value.
target_sources(kelvarin_gui PRIVATE
  platform/x11/X11DesktopServices.h platform/x11/X11DesktopServices.cpp
  platform/x11/TrayIcon.h platform/x11/TrayIcon.cpp
  platform/x11/SecretAccessibility.h platform/x11/SecretAccessibility.cpp
  platform/x11/X11Shortcut.h platform/x11/X11Shortcut.cpp)
target_link_libraries(kelvarin_gui PUBLIC X11::X11 X11::xcb)
