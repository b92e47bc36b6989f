# `cpack -G DEB` in the build folder: a Debian package installing under /usr. Its
# dependencies are read from the shared libraries the programs link (dpkg-shlibdeps).
set(CPACK_PACKAGE_NAME kelvarin)
set(CPACK_PACKAGE_VENDOR "Kelvarin developers")
set(CPACK_PACKAGE_CONTACT "Kelvarin developers <kelvarin@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "often-used strings in the system tray, one click to the clipboard")
set(CPACK_PACKAGE_DESCRIPTION
    "Keeps passwords, logins, addresses, paths and text fragments in four tables and puts any cell on the clipboard with one click. Russian interface; needs a desktop with a system tray.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)   # the debug info stays in the build folder
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not linked, so not found by dpkg-shlibdeps: the fonts the forms name and Qt's own Russian
# texts. (Qt's X11 plugin comes with libqt6gui6, which the program links.)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kelvarin.example.org/")
include(CPack)
