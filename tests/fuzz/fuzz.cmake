# Fuzzing the table files and the table engine. With gcc each target is a corpus replayer in
# ctest; with clang (when installed) libFuzzer also runs each for about a minute.
#   TableFormatFuzz  the file parser from the raw bytes (checksum and seal in the way)
#   TableFileFuzz    the body parser behind a checksum that fits and behind the test key's seal
#   TableOpsFuzz     a loaded table under a decoded sequence of operations, against a model
#                    (under libFuzzer in a folder served from memory, MemFs.cpp, first held
#                    against the real folder over the corpus; the replay uses the real one)
foreach(kel_fuzz TableFormatFuzz TableFileFuzz TableOpsFuzz)
  if(kel_fuzz STREQUAL "TableFormatFuzz")
    set(kel_replayer FuzzReplay)
    set(kel_corpus corpus)
  else()
    set(kel_replayer ${kel_fuzz}Replay)
    set(kel_corpus corpus-${kel_fuzz})
  endif()
  add_executable(${kel_replayer} tests/fuzz/FuzzReplay.cpp tests/fuzz/${kel_fuzz}.cpp)
  target_include_directories(${kel_replayer} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz)
  target_link_libraries(${kel_replayer} PRIVATE kel_engine)
  string(REGEX REPLACE "Fuzz$" "" kel_name ${kel_fuzz})
  # Each input of the operations target writes and reads table files: its corpus is replayed
  # as it is, without the truncated and changed copies of each file.
  set(kel_replay_mode "")
  if(kel_fuzz STREQUAL "TableOpsFuzz")
    set(kel_replay_mode --as-is)
  endif()
  add_test(NAME Fuzz${kel_name}Replay
           COMMAND ${kel_replayer} ${kel_replay_mode} ${CMAKE_SOURCE_DIR}/tests/fuzz/${kel_corpus})
  add_test(NAME Fuzz${kel_name}LibFuzzer
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fuzz/libfuzzer.sh ${CMAKE_SOURCE_DIR}
                   ${CMAKE_BINARY_DIR}/fuzz 60 ${kel_fuzz} ${kel_corpus})
  set_tests_properties(Fuzz${kel_name}LibFuzzer PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400)
endforeach()
