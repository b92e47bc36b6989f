target_sources(kelvarin_gui PRIVATE app/Form.h app/Form.cpp app/Guard.h app/Modal.h app/WindowSet.h app/WebAddresses.h platform/DesktopServices.h platform/RecordingDesktopServices.h platform/AccessLetters.h platform/AccessLetters.cpp)
target_sources(kelvarin_gui PRIVATE
  app/Guard.cpp
  app/WindowSet.cpp)
