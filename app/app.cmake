target_sources(kelvarin_gui PRIVATE app/Form.h app/Form.cpp app/Guard.h app/Modal.h app/WindowSet.h app/WebAddresses.h platform/DesktopServices.h platform/RecordingDesktopServices.h platform/AccessLetters.h platform/AccessLetters.cpp)
target_sources(kelvarin_gui PRIVATE
  app/Guard.cpp
  app/WindowSet.cpp)
target_sources(kelvarin_gui PRIVATE
  resources/resources.qrc)

# The tray holder and start-up create every window class of the set.
target_sources(kelvarin_gui PRIVATE
  app/Unit1.h app/Unit1.cpp resources/Unit1.ui
  app/Application.h app/Application.cpp)
add_executable(kelvarin app/main.cpp)
target_link_libraries(kelvarin PRIVATE kelvarin_gui)
set_target_properties(kelvarin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_sources(kelvarin_gui PRIVATE app/CommandLine.h app/CommandLine.cpp app/AppIcon.h app/AppIcon.cpp)
target_compile_definitions(kelvarin_gui PRIVATE KELVARIN_VERSION="${PROJECT_VERSION}")
