# vexo_journey_properties(test... AREA area [PROPERTIES name value...]): set_tests_properties for
# black-box journeys. Each journey runs the program with its web processes, an X server and a window
# manager (or a compositor), so ctest counts it as two processors: a parallel run then starts no more
# of them than the machine can carry, and their waits stay far from their bounds. The labels are
# "journey" and the area of the program it drives (`ctest -L capture` runs one area).
function(vexo_journey_properties)
  cmake_parse_arguments(ARG "" "AREA" "PROPERTIES" ${ARGN})
  if(NOT ARG_AREA)
    message(FATAL_ERROR "vexo_journey_properties(${ARG_UNPARSED_ARGUMENTS}): no AREA")
  endif()
  set_tests_properties(${ARG_UNPARSED_ARGUMENTS} PROPERTIES PROCESSORS 2 LABELS "journey;${ARG_AREA}" ${ARG_PROPERTIES})
endfunction()
