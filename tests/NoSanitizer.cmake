# Read by ctest after the discovered tests: tests whose frame budget a sanitizer build
# cannot meet get the label "nosan", which the sanitizer legs of .ci/run leave out.
# The default run keeps them.
cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW)
set(_olvar_nosan
    ShellFrame.PlayingVideoKeepsTheWindowUntilAPictureOrInput)
# Every test binary test_<lib> leaves its tests in test_<lib>_TESTS; its label is <lib>.
get_cmake_property(_olvar_vars VARIABLES)
foreach(_v IN LISTS _olvar_vars)
  if(_v MATCHES "^test_([a-z]+)_TESTS$")
    set(_label "${CMAKE_MATCH_1}")
    foreach(_t IN LISTS _olvar_nosan)
      if(_t IN_LIST ${_v})
        set_tests_properties("${_t}" PROPERTIES LABELS "${_label};nosan")
      endif()
    endforeach()
  endif()
endforeach()
cmake_policy(POP)
