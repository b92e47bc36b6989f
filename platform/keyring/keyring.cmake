# The seal key in the desktop keyring (Secret Service through libsecret), no Qt: linked by
# the program and by the tables tool. The keyring is optional at run time (libsecret only
# talks to a service when the session has one).
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
add_library(kel_keyring STATIC platform/keyring/SealKeyring.h platform/keyring/SealKeyring.cpp)
target_include_directories(kel_keyring PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kel_keyring PUBLIC kel_engine PkgConfig::LIBSECRET)
