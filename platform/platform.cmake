# The desktop seam: the interface the windows call, its recording double for tests, and
# the rule that decides what a cell's text opens.
target_sources(kelvarin_gui PRIVATE
  platform/DesktopServices.h platform/DesktopServices.cpp
  platform/ModalResult.h
  platform/RecordingDesktopServices.h
  platform/OpenRule.h platform/OpenRule.cpp
  platform/GlobalShortcut.h platform/GlobalShortcut.cpp
  platform/Clipboard.h platform/Clipboard.cpp
  platform/dbus/DBusShortcut.h platform/dbus/DBusShortcut.cpp)
# The program's seal key: the keyring asked from Qt's event loop, the key file as fallback.
target_sources(kelvarin_gui PRIVATE platform/SealKeyService.h platform/SealKeyService.cpp)
