# olvar_library(NAME DEPS <targets...>)
# A subsystem library: every .cpp/.c below its folder (new files need no CMake edit).
function(olvar_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// ${name} has no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# olvar_test(LIB LABEL DEPS <targets...>)
# One GoogleTest binary per library from tests/<lib>/*.cpp.
function(olvar_test lib label)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${lib}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(t test_${lib})
  add_executable(${t} ${srcs})
  target_link_libraries(${t} PRIVATE olvar_${lib} olvar_testkit ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${t}
    PROPERTIES LABELS ${label}
    DISCOVERY_TIMEOUT 60)
endfunction()
