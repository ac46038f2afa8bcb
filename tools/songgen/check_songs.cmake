# Runs songgen into an empty folder and compares what it wrote with the
# checked-in songs, file by file and byte by byte.
#   cmake -DSONGGEN=<songgen> -DSONGS_DIR=<songs/> -DWORK_DIR=<scratch> -P check_songs.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${SONGGEN} ${WORK_DIR} RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "songgen failed: ${result}")
endif()

file(GLOB generated RELATIVE ${WORK_DIR} ${WORK_DIR}/*.qtn)
file(GLOB checked_in RELATIVE ${SONGS_DIR} ${SONGS_DIR}/*.qtn)
list(SORT generated)
list(SORT checked_in)
if(NOT generated STREQUAL checked_in)
  message(FATAL_ERROR "songgen writes [${generated}] but songs/ holds [${checked_in}]")
endif()
if(NOT generated)
  message(FATAL_ERROR "songgen wrote no song")
endif()
foreach(song IN LISTS generated)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/${song} ${SONGS_DIR}/${song}
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${song} differs from what songgen writes: run `cmake --build <build> --target songs`")
  endif()
endforeach()
list(LENGTH generated count)
message(STATUS "${count} songs match")
