# Read by ctest after the discovered tests: tests whose frame budget a sanitizer build
# cannot meet get the label "nosan", which the sanitizer legs of .ci/run leave out.
# The default run keeps them. None needs it at present.
cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW)
set(_olvar_nosan)
set(_olvar_found)
# Every test binary test_<lib> leaves its tests in test_<lib>_TESTS; its label is <lib>.
get_cmake_property(_olvar_vars VARIABLES)
foreach(_v IN LISTS _olvar_vars)
  if(_v MATCHES "^test_([a-z]+)_TESTS$")
    set(_label "${CMAKE_MATCH_1}")
    foreach(_t IN LISTS _olvar_nosan)
      if(_t IN_LIST ${_v})
        set_tests_properties("${_t}" PROPERTIES LABELS "${_label};nosan")
        list(APPEND _olvar_found "${_t}")
      endif()
    endforeach()
  endif()
endforeach()
# A renamed or removed test would otherwise drop out of the list unnoticed.
foreach(_t IN LISTS _olvar_nosan)
  if(NOT _t IN_LIST _olvar_found)
    message(WARNING "tests/NoSanitizer.cmake names ${_t}, which no test binary has")
  endif()
endforeach()
cmake_policy(POP)
