# The journeys that the sanitizer lane (`make test-sanitize`) runs beside every unit test, labelled
# "sanitize": recording Stop and the recovery of an interrupted recording, a confirmed capture, the
# editor's saves and its command refusals, the dispatcher's and window rules' refusals, the
# documents' refusals and the library's fault tables.
set(VEXO_SANITIZE_JOURNEYS vexo_recording_blackbox vexo_recording_crash_blackbox vexo_capture_blackbox
    vexo_editor_blackbox vexo_startup_blackbox vexo_documents_blackbox vexo_faults_blackbox)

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
  foreach(test IN LISTS ARG_UNPARSED_ARGUMENTS)
    set(labels journey ${ARG_AREA})
    if(test IN_LIST VEXO_SANITIZE_JOURNEYS)
      list(APPEND labels sanitize)
    endif()
    set_tests_properties(${test} PROPERTIES PROCESSORS 2 LABELS "${labels}" ${ARG_PROPERTIES})
  endforeach()
endfunction()
