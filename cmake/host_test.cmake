# Runs a test executable of the host build (TEST), which must be built first
# (`make test` builds the host preset before this one).
if(NOT EXISTS "${TEST}")
  message(FATAL_ERROR "${TEST} is not there: build the host preset first (cmake --build --preset host)")
endif()
execute_process(COMMAND "${TEST}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST}: ${rc}")
endif()
