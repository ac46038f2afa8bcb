# rodizar_add_python_tests: one ctest case per test_*.py file of DIR, run with
# unittest in DIR by an interpreter that runs CHECK without failing (the
# first of the build's Python and Debian's /usr/bin/python3 that does:
# Debian's bindings such as gi and mido belong to the system's Python).
#
#   rodizar_add_python_tests(PREFIX e2e_qtnplay_ DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests
#     [CHECK "import mido"] [LABELS e2e] [TIMEOUT 600] [ENVIRONMENT "A=1;B=2"])
function(rodizar_add_python_tests)
  # Not PARSE_ARGV: the ENVIRONMENT string "A=1;B=2" must split into its
  # entries, where PARSE_ARGV would keep it one entry with its ';' escaped.
  cmake_parse_arguments(arg "" "PREFIX;DIR;TIMEOUT;CHECK" "LABELS;ENVIRONMENT" ${ARGN})
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  if(NOT arg_LABELS)
    set(arg_LABELS e2e)
  endif()
  set(python ${Python3_EXECUTABLE})
  if(arg_CHECK)
    foreach(candidate IN ITEMS ${Python3_EXECUTABLE} /usr/bin/python3)
      execute_process(COMMAND ${candidate} -c "${arg_CHECK}" RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
      if(missing EQUAL 0)
        set(python ${candidate})
        break()
      endif()
    endforeach()
  endif()
  file(GLOB cases CONFIGURE_DEPENDS ${arg_DIR}/test_*.py)
  foreach(case IN LISTS cases)
    get_filename_component(case_name ${case} NAME_WE)
    add_test(NAME ${arg_PREFIX}${case_name} COMMAND ${python} -m unittest -v ${case_name} WORKING_DIRECTORY ${arg_DIR})
    set_tests_properties(${arg_PREFIX}${case_name} PROPERTIES LABELS "${arg_LABELS}" TIMEOUT ${arg_TIMEOUT}
      ENVIRONMENT "${arg_ENVIRONMENT}")
  endforeach()
endfunction()
