# The seal key in the desktop keyring (Secret Service through libsecret), no Qt. The keyring
# is optional at run time (libsecret only talks to a service when the session has one).
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# What needs no keyring: the session bus, the key a sealed file names, the key file alone,
# the messages and the synchronous key source.
add_library(kel_keyring_rules STATIC platform/keyring/SealKeyring.h
  platform/keyring/SealKeyRules.cpp)
target_include_directories(kel_keyring_rules PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(kel_keyring_rules PUBLIC kel_engine)
# The keyring itself, over libsecret: the tables tool links it.
add_library(kel_keyring STATIC platform/keyring/SealKeyring.cpp)
target_link_libraries(kel_keyring PUBLIC kel_keyring_rules PkgConfig::LIBSECRET)

if(KELVARIN_BUILD_GUI)
  # The program loads the same code as a module (platform/keyring/KeyringModule.h) the first
  # time it asks the keyring, so that libsecret and GIO cost its start nothing. The module has
  # its own position-independent copy of the engine and exports only its entry; the two sides
  # trade the types of the headers below as they are, so a module is taken only from the
  # build whose headers it was made with.
  set(kel_keyring_boundary platform/keyring/SealKeyring.h platform/keyring/KeyringModule.h
      platform/posix/DataProtection.h)
  set(kel_keyring_build "${PROJECT_VERSION};${CMAKE_CXX_COMPILER_ID};${CMAKE_CXX_COMPILER_VERSION};${KELVARIN_SANITIZE}")
  foreach(header IN LISTS kel_keyring_boundary)
    file(READ ${CMAKE_SOURCE_DIR}/${header} text)
    string(APPEND kel_keyring_build "${text}")
  endforeach()
  string(SHA256 kel_keyring_build "${kel_keyring_build}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kel_keyring_boundary})

  get_target_property(kel_engine_sources kel_engine SOURCES)
  add_library(kel_engine_pic STATIC ${kel_engine_sources})
  target_include_directories(kel_engine_pic PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(kel_engine_pic PUBLIC PkgConfig::SODIUM PRIVATE PkgConfig::XXHASH)
  add_library(kelvarin-keyring MODULE platform/keyring/KeyringModule.h
    platform/keyring/KeyringModuleEntry.cpp platform/keyring/SealKeyring.cpp
    platform/keyring/SealKeyRules.cpp)
  target_link_libraries(kelvarin-keyring PRIVATE kel_engine_pic PkgConfig::LIBSECRET)
  target_compile_definitions(kelvarin-keyring PRIVATE KELVARIN_KEYRING_BUILD="${kel_keyring_build}")
  target_link_options(kelvarin-keyring PRIVATE -Wl,-z,defs -Wl,--exclude-libs,ALL)
  foreach(t kel_engine_pic kelvarin-keyring)
    set_target_properties(${t} PROPERTIES POSITION_INDEPENDENT_CODE ON
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endforeach()
  # "kelvarin-keyring.so", beside the program in a build, in a private folder when installed.
  set(KELVARIN_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/kelvarin)
  set_target_properties(kelvarin-keyring PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY
    ${CMAKE_BINARY_DIR})
  install(TARGETS kelvarin-keyring LIBRARY DESTINATION ${KELVARIN_MODULE_INSTALL_DIR})

  # The program's side: finds and loads the module (the installed folder as seen from the
  # program's own, so a staging tree finds its own).
  file(RELATIVE_PATH kel_module_dir ${CMAKE_INSTALL_FULL_BINDIR}
       ${CMAKE_INSTALL_PREFIX}/${KELVARIN_MODULE_INSTALL_DIR})
  add_library(kel_keyring_loader STATIC platform/keyring/KeyringModule.h
    platform/keyring/KeyringModule.cpp)
  target_link_libraries(kel_keyring_loader PUBLIC kel_keyring_rules ${CMAKE_DL_LIBS})
  target_compile_definitions(kel_keyring_loader PRIVATE
    KELVARIN_KEYRING_BUILD="${kel_keyring_build}" KELVARIN_MODULE_DIR="${kel_module_dir}")
  add_dependencies(kel_keyring_loader kelvarin-keyring)
endif()
