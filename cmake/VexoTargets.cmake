# Helpers that keep each area's CMakeLists short: sources are found by glob, so adding a file to an
# area needs no edit here.
include_guard(GLOBAL)

# vexo_glob_library(NAME DIRS dir... [EXCLUDE regex...] [LINK lib...])
# A static library of every .cpp under the given folders (recursively); an INTERFACE library while
# an area has no sources yet, so dependants link either way.
function(vexo_glob_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE;LINK" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
  endif()
endfunction()

# vexo_gtest_labels(TARGET LABEL... [SUITE_AREAS file]): the labels of every test gtest_discover_tests
# finds in TARGET. Its PROPERTIES cannot carry a list, so a file of our own, read by ctest after the
# discovered tests, sets them from the list of their names. Each line of a SUITE_AREAS file (# starts
# a comment) is an area and the test suites of TARGET that test it too: their tests carry its label
# beside LABEL..., so an area whose tests sit in several folders finds them all.
function(vexo_gtest_labels target)
  cmake_parse_arguments(ARG "" "SUITE_AREAS" "" ${ARGN})
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  set(labels "${ARG_UNPARSED_ARGUMENTS}")
  set(body "foreach(test IN LISTS ${target}_TESTS)\n  set(labels \"${labels}\")\n")
  if(ARG_SUITE_AREAS)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_SUITE_AREAS})
    file(STRINGS ${ARG_SUITE_AREAS} lines REGEX "^[ \t]*[^# \t]")
    foreach(line IN LISTS lines)
      separate_arguments(words UNIX_COMMAND "${line}")
      list(POP_FRONT words area)
      if(NOT words)
        message(FATAL_ERROR "${ARG_SUITE_AREAS}: the area ${area} names no suite")
      endif()
      list(JOIN words "|" suites)
      # A parameterised suite's tests are named Instance/Suite.Case/N.
      string(APPEND body "  if(test MATCHES \"^([^./]*/)?(${suites})\\\\.\")\n    list(APPEND labels ${area})\n  endif()\n")
    endforeach()
  endif()
  string(APPEND body "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"\${labels}\")\nendforeach()\n")
  file(WRITE ${file} "${body}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# vexo_test_suites(PREFIX prefix DIR dir [AREA area] LINK lib...)
# One GoogleTest program per folder under DIR that holds .cpp files of its own (prefix_<folder>, a
# sub-folder's name joined on: unit/media/timing is prefix_media_timing), each registered with ctest
# with the labels "unit" and its area: AREA, else the name of its top folder under DIR, so the
# folders mirror the source areas and `ctest -L <area>` runs them all. A folder holding a file
# "test-session.args" (e.g. "--wm --pulse") runs each of its tests inside scripts/test-session with
# those options: its own X server, session bus, sound server and folders. A folder holding a file
# "run-serial" runs its tests one at a time with nothing else beside them (real-time recording keeps
# its pace only on an unloaded machine). A folder's file "suite-areas" gives the suites that test
# another area too its label (see vexo_gtest_labels). No such file carries over into sub-folders.
function(vexo_test_suites)
  cmake_parse_arguments(ARG "" "PREFIX;DIR;AREA" "LINK" ${ARGN})
  file(GLOB_RECURSE children LIST_DIRECTORIES true ${ARG_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(NOT IS_DIRECTORY ${child})
      continue()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${child}/*.cpp)
    if(NOT sources)
      continue()
    endif()
    file(RELATIVE_PATH folder ${ARG_DIR} ${child})
    string(REPLACE "/" "_" suite ${folder})
    set(target ${ARG_PREFIX}_${suite})
    string(REGEX REPLACE "/.*$" "" area ${folder})
    if(ARG_AREA)
      set(area ${ARG_AREA})
    endif()
    add_executable(${target} ${sources})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} PRIVATE ${ARG_LINK} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE
      VEXO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VEXO_BINARY_DIR="${PROJECT_BINARY_DIR}")
    if(EXISTS ${child}/test-session.args)
      file(READ ${child}/test-session.args session_args)
      string(STRIP "${session_args}" session_args)
      separate_arguments(session_args UNIX_COMMAND "${session_args}")
      set_target_properties(${target} PROPERTIES
        CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/test-session;${session_args};--")
    endif()
    set(serial FALSE)
    if(EXISTS ${child}/run-serial)
      set(serial TRUE)
    endif()
    # Tests find the tree through the VEXO_SOURCE_DIR / VEXO_BINARY_DIR definitions above.
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES RUN_SERIAL ${serial})
    if(EXISTS ${child}/suite-areas)
      vexo_gtest_labels(${target} unit ${area} SUITE_AREAS ${child}/suite-areas)
    else()
      vexo_gtest_labels(${target} unit ${area})
    endif()
  endforeach()
endfunction()

# vexo_add_subfolders(DIR dir): add_subdirectory for every sub-folder of dir that has a CMakeLists.txt
# (test-only tools and benchmarks, one folder each, so areas never edit a shared list).
function(vexo_add_subfolders)
  cmake_parse_arguments(ARG "" "DIR" "" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true ${ARG_DIR}/*)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
