# Start-up, the command line, the window set and the tray holder; the program is main.cpp
# over the GUI library.
target_sources(kelvarin_gui PRIVATE
  app/WindowSet.h app/WindowSet.cpp
  app/WebAddresses.h
  app/Unit1.h app/Unit1.cpp resources/Unit1.ui
  app/Application.h app/Application.cpp
  app/CommandLine.h app/CommandLine.cpp
  app/Settings.h app/Settings.cpp
  app/AppIcon.h app/AppIcon.cpp
  resources/resources.qrc)
target_compile_definitions(kelvarin_gui PRIVATE KELVARIN_VERSION="${PROJECT_VERSION}"
                           KELVARIN_APP_ID="${KELVARIN_APP_ID}")
add_executable(kelvarin app/main.cpp)
target_link_libraries(kelvarin PRIVATE kelvarin_gui)
set_target_properties(kelvarin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
