# vexo_journey_properties(test... PROPERTIES name value...): set_tests_properties for black-box
# journeys. Each journey runs the program with its web processes, an X server and a window manager
# (or a compositor), so ctest counts it as two processors: a parallel run then starts no more of
# them than the machine can carry, and their waits stay far from their bounds.
function(vexo_journey_properties)
  cmake_parse_arguments(ARG "" "" "PROPERTIES" ${ARGN})
  set_tests_properties(${ARG_UNPARSED_ARGUMENTS} PROPERTIES PROCESSORS 2 ${ARG_PROPERTIES})
endfunction()
