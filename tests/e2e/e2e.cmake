# The real program under Xvfb with a tray; each run is skipped (77) with a printed reason
# when the X tools it needs are missing.
add_executable(xkbgroup tests/e2e/xkbgroup.cpp)
target_link_libraries(xkbgroup PRIVATE X11::X11)
# Holds a process between its open of a lock file and its flock (LD_PRELOAD).
add_library(kel_lock_shim MODULE tests/e2e/LockShim.cpp)
target_link_libraries(kel_lock_shim PRIVATE ${CMAKE_DL_LIBS})
# It stands in for libc's own functions, which fortified headers would wrap inline.
target_compile_options(kel_lock_shim PRIVATE -U_FORTIFY_SOURCE)
add_executable(pingprobe tests/e2e/pingprobe.cpp)
# Layout group and lock states, key presses through XTest, another program's grab.
find_library(XTST_LIBRARY Xtst)
add_executable(xkeys tests/e2e/xkeys.cpp)
target_link_libraries(xkeys PRIVATE X11::X11 ${XTST_LIBRARY})
# Another program takes the clipboard at each step of a password's clearing (LD_PRELOAD).
find_library(XCB_LIBRARY xcb)
add_library(kel_clipboard_shim MODULE tests/e2e/ClipboardShim.cpp)
target_link_libraries(kel_clipboard_shim PRIVATE ${XCB_LIBRARY} ${CMAKE_DL_LIBS})
# It stands in for libc's own functions, which fortified headers would wrap inline.
target_compile_options(kel_clipboard_shim PRIVATE -U_FORTIFY_SOURCE)
target_link_libraries(pingprobe PRIVATE X11::X11)
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND TARGET kelvarin AND TARGET kelvarin-tables)
  # A run: the test's name, its script, and what it gets besides the two programs.
  function(kel_e2e_test name script)
    add_test(NAME ${name}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/e2e/${script}
              $<TARGET_FILE:kelvarin> $<TARGET_FILE:kelvarin-tables> ${ARGN})
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240 RUN_SERIAL ON)
  endfunction()
  # Start, tray, cell clicks and the keyboard layout with an XEmbed tray.
  kel_e2e_test(EndToEnd e2e.py $<TARGET_FILE:xkbgroup>)
  # The passwords window (open, mask, seal) and the main window's menu and top button.
  kel_e2e_test(EndToEndWindows e2e_windows.py)
  # Other writers: the tables tool refused while the program runs, a version renamed over
  # the passwords file kept beside it, a change shown without an edit.
  kel_e2e_test(EndToEndWriters e2e_writers.py)
  # The folder lock from every environment: the tool and a second start kept out, or told.
  kel_e2e_test(EndToEndLock e2e_lock.py $<TARGET_FILE:kel_lock_shim>)
  # The desktop entry's Exec line from $HOME, without XDG_RUNTIME_DIR.
  kel_e2e_test(EndToEndLauncher e2e_launcher.py ${CMAKE_SOURCE_DIR}/resources/${KELVARIN_APP_ID}.desktop)
  # The grid typed into as a user does (refused text, Tab past a new record).
  kel_e2e_test(EndToEndGrid e2e_grid.py)
  # The boxes with the tray: Выход during a start-up box and during the warning, the middle
  # button's double click.
  kel_e2e_test(EndToEndBoxes e2e_boxes.py)
  # A StatusNotifierItem tray: its menu from ours, the panel coming up before or after us.
  kel_e2e_test(EndToEndSni e2e_sni.py)
  # What assistive technology hears and reads of the program (AT-SPI, python3-pyatspi).
  kel_e2e_test(EndToEndAccessibility e2e_accessibility.py)
  # The seal key: GNOME Keyring, no Secret Service and no session bus, each from a first run,
  # a key file to migrate, a key only in the keyring and only in the file; a fake Secret
  # Service locked, dismissing its prompt and silent; the key commands.
  kel_e2e_test(EndToEndKeyring e2e_keyring.py $<TARGET_FILE:pingprobe>
               ${CMAKE_SOURCE_DIR}/tests/e2e/fake_secret_service.py)
  set_tests_properties(EndToEndKeyring PROPERTIES TIMEOUT 900)
  # "Быстрый поиск": the shortcut in every layout and lock state, the copy and the clearing,
  # kelvarin --find, a taken shortcut; the portal and kglobalaccel against a fake service.
  kel_e2e_test(EndToEndFind e2e_find.py $<TARGET_FILE:xkeys>
               ${CMAKE_SOURCE_DIR}/tests/e2e/fake_shortcut_service.py
               $<TARGET_FILE:kel_clipboard_shim>)
endif()
