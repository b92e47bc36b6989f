# Durability: kill -9 during saves, real ENOSPC, permissions as nobody, a locked file.
add_executable(durability-helper tests/durability/DurabilityHelper.cpp)
target_link_libraries(durability-helper PRIVATE kel_engine)

add_executable(DurabilityKillTest tests/durability/KillLoopTest.cpp)
target_link_libraries(DurabilityKillTest PRIVATE kel_engine GTest::gtest_main)
target_compile_definitions(DurabilityKillTest PRIVATE
  DURABILITY_HELPER="$<TARGET_FILE:durability-helper>")
add_dependencies(DurabilityKillTest durability-helper)
add_test(NAME DurabilityKillTest COMMAND DurabilityKillTest)
set_tests_properties(DurabilityKillTest PROPERTIES TIMEOUT 300)

foreach(script enospc permissions locked)
  add_test(NAME Durability_${script}
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/durability/${script}.sh
                   $<TARGET_FILE:durability-helper>)
  set_tests_properties(Durability_${script} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endforeach()

# Fault injection through an LD_PRELOAD shim that fails one system call of a save.
add_library(kel_fault_shim MODULE tests/durability/FaultShim.cpp)
target_link_libraries(kel_fault_shim PRIVATE ${CMAKE_DL_LIBS})
# It stands in for libc's own functions, which fortified headers would wrap inline; its
# open() is libc's, declared again as what it defines.
target_compile_options(kel_fault_shim PRIVATE -U_FORTIFY_SOURCE -Wno-redundant-decls)
add_test(NAME Durability_faults
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/durability/faults.sh
                 $<TARGET_FILE:durability-helper> $<TARGET_FILE:kel_fault_shim>)
set_tests_properties(Durability_faults PROPERTIES TIMEOUT 120)
add_dependencies(durability-helper kel_fault_shim)

# Another writer's rename at every step of a save (the same shim performs it), for a table's
# post and for the tables tool's import.
add_test(NAME Durability_race
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/durability/race.sh
                 $<TARGET_FILE:durability-helper> $<TARGET_FILE:kel_fault_shim>
                 $<TARGET_FILE:kelvarin-tables>)
set_tests_properties(Durability_race PROPERTIES TIMEOUT 120)

# The same races in a table window's post, and its one box. Only where the windows are built.
if(KELVARIN_BUILD_GUI)
  add_executable(DurabilityWindowRaceTest tests/durability/WindowRaceTest.cpp
                 tests/gui/TableTestSupport.h)
  set_target_properties(DurabilityWindowRaceTest PROPERTIES AUTOMOC ON)
  target_link_libraries(DurabilityWindowRaceTest PRIVATE kelvarin_gui Qt6::Test)
  add_dependencies(DurabilityWindowRaceTest kel_fault_shim)
  add_test(NAME Durability_windowRace COMMAND DurabilityWindowRaceTest)
  set_tests_properties(Durability_windowRace PROPERTIES TIMEOUT 120
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LD_PRELOAD=$<TARGET_FILE:kel_fault_shim>")
endif()
