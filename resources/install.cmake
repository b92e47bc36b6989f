# What a desktop gets: the program, its menu entry, icons in the hicolor theme, AppStream
# metainfo and the manual page. The icons are made at build time from the tray's picture.
add_executable(kelvarin-icons tools/icons.cpp app/AppIcon.h app/AppIcon.cpp)
target_include_directories(kelvarin-icons PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(kelvarin-icons PRIVATE Qt6::Gui)

set(KELVARIN_ICON_SIZES 16 22 24 32 48 64 128 256)
set(icon_files ${CMAKE_BINARY_DIR}/icons/hicolor/scalable/apps/kelvarin.svg)
foreach(size IN LISTS KELVARIN_ICON_SIZES)
  list(APPEND icon_files ${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/kelvarin.png)
endforeach()
add_custom_command(OUTPUT ${icon_files}
  COMMAND kelvarin-icons ${CMAKE_SOURCE_DIR}/resources/kelvarin.xpm ${CMAKE_BINARY_DIR}/icons
  DEPENDS kelvarin-icons ${CMAKE_SOURCE_DIR}/resources/kelvarin.xpm
  COMMENT "Icons for the hicolor theme")
add_custom_target(kelvarin-theme-icons ALL DEPENDS ${icon_files})

install(TARGETS kelvarin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES resources/kelvarin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/kelvarin.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        RENAME org.example.kelvarin.metainfo.xml)
install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES docs/kelvarin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
