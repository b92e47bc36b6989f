# What a desktop gets: the program, its menu entry, icons in the hicolor theme, AppStream
# metainfo, the manual page and bash completion. The desktop entry, the metainfo and the
# icon share one id, KELVARIN_APP_ID.
#
# The icons are made at build time: up to 32 pixels from the tray's 16-colour picture,
# larger from the drawing (resources/kelvarin.svg), which is also the scalable icon. Each
# PNG is finished for its size, so the program can embed any of them as it is:
# ${KELVARIN_ICON_DIR}/hicolor/<N>x<N>/apps/${KELVARIN_APP_ID}.png for N in
# KELVARIN_ICON_SIZES, made by kelvarin-icons (tools/icons.cmake).

set(KELVARIN_ICON_SIZES 16 22 24 32 48 64 96 128 256)
set(KELVARIN_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(icon_files ${KELVARIN_ICON_DIR}/hicolor/scalable/apps/${KELVARIN_APP_ID}.svg)
foreach(size IN LISTS KELVARIN_ICON_SIZES)
  list(APPEND icon_files ${KELVARIN_ICON_DIR}/hicolor/${size}x${size}/apps/${KELVARIN_APP_ID}.png)
endforeach()
add_custom_command(OUTPUT ${icon_files}
  COMMAND kelvarin-icons ${KELVARIN_APP_ID} ${CMAKE_SOURCE_DIR}/resources/kelvarin.xpm
          ${CMAKE_SOURCE_DIR}/resources/kelvarin.svg ${KELVARIN_ICON_DIR} ${KELVARIN_ICON_SIZES}
  DEPENDS kelvarin-icons ${CMAKE_SOURCE_DIR}/resources/kelvarin.xpm
          ${CMAKE_SOURCE_DIR}/resources/kelvarin.svg
  COMMENT "Icons for the hicolor theme")
add_custom_target(kelvarin-theme-icons ALL DEPENDS ${icon_files})

install(TARGETS kelvarin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES resources/${KELVARIN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/${KELVARIN_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# File by file: an icon a former build left in the folder is not installed.
foreach(size IN LISTS KELVARIN_ICON_SIZES)
  install(FILES ${KELVARIN_ICON_DIR}/hicolor/${size}x${size}/apps/${KELVARIN_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${KELVARIN_ICON_DIR}/hicolor/scalable/apps/${KELVARIN_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES docs/kelvarin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Loaded by bash-completion when a command line starts with the program's name.
install(FILES resources/completion/kelvarin DESTINATION ${KELVARIN_COMPLETION_DIR})
