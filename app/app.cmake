# Start-up, the command line, the window set and the tray holder; the program is main.cpp
# over the GUI library.
target_sources(kelvarin_gui PRIVATE
  app/WindowSet.h app/WindowSet.cpp
  app/WebAddresses.h
  app/Unit1.h app/Unit1.cpp app/Unit1.ui
  app/Application.h app/Application.cpp
  app/CommandLine.h app/CommandLine.cpp
  app/Settings.h app/Settings.cpp
  app/AppIcon.h app/AppIcon.cpp)
# The tray's picture and its enlargements, for the icon tool that makes them at build time
# (tools/icons.cmake).
add_library(kel_icon_picture STATIC app/IconPicture.h app/IconPicture.cpp)
target_include_directories(kel_icon_picture PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kel_icon_picture PUBLIC Qt6::Gui)
# The tray's pictures at every size a tray or a window may ask for, made from the picture at
# build time and embedded as pixels (app/AppIcon.h): nothing is decoded or scaled at start.
set(KELVARIN_TRAY_SIZES 16 22 24 32 48 64 96 128)
set(kel_tray_pictures ${CMAKE_BINARY_DIR}/generated/TrayPictures.cpp)
add_custom_command(OUTPUT ${kel_tray_pictures}
  COMMAND kelvarin-icons --tray-pictures ${CMAKE_SOURCE_DIR}/resources/kelvarin.xpm
          ${kel_tray_pictures} ${KELVARIN_TRAY_SIZES}
  DEPENDS kelvarin-icons ${CMAKE_SOURCE_DIR}/resources/kelvarin.xpm
  COMMENT "The tray's pictures")
target_sources(kelvarin_gui PRIVATE ${kel_tray_pictures})
target_compile_definitions(kelvarin_gui PRIVATE KELVARIN_VERSION="${PROJECT_VERSION}"
                           KELVARIN_APP_ID="${KELVARIN_APP_ID}")
add_executable(kelvarin app/main.cpp)
target_link_libraries(kelvarin PRIVATE kelvarin_gui)
set_target_properties(kelvarin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
