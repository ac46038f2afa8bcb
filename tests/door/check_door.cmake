# The engine's headers are closed to a program that includes them by path:
# for every header under libqtn/, a source that includes it fails on that
# header's own guard, and preprocesses once the guard is opened, so each
# failure is the guard's and nothing else's.
# cmake -DCXX=... -DSOURCE_DIR=... -DWORK_DIR=... -P check_door.cmake
file(GLOB_RECURSE headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/libqtn/*.h)
if(NOT headers)
  message(FATAL_ERROR "no engine headers found under ${SOURCE_DIR}/libqtn")
endif()
set(flags -std=c++20 -E -I${SOURCE_DIR} -I${SOURCE_DIR}/include -I${SOURCE_DIR}/libqtn)
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(header IN LISTS headers)
  set(source ${WORK_DIR}/client.cpp)
  file(WRITE ${source} "// A program that reaches past qtn.h into the engine.\n#include \"${header}\"\nint main() { return 0; }\n")
  execute_process(COMMAND ${CXX} ${flags} ${source} RESULT_VARIABLE closed OUTPUT_QUIET ERROR_VARIABLE errors)
  if(closed EQUAL 0)
    message(FATAL_ERROR "a program included ${header} and built")
  endif()
  # The first error must be this header's own guard, not one it includes.
  string(REGEX MATCH "[^\n]*error:[^\n]*" first "${errors}")
  if(NOT first MATCHES "${header}:[0-9]+:[0-9]+: error: #error \"an engine header, private to libqtn")
    message(FATAL_ERROR "${header}: the program failed, but not on the header's own guard:\n${errors}")
  endif()
  execute_process(COMMAND ${CXX} ${flags} -DQTN_ENGINE_INSIDE ${source} RESULT_VARIABLE opened OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT opened EQUAL 0)
    message(FATAL_ERROR "${header} does not preprocess with its guard open:\n${errors}")
  endif()
endforeach()
