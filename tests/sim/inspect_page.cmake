# ps2sim inspect's server and data routes: the HTTP rules in-process through httplib's
# client, and the answers over a recording built by hand.
if(TARGET siminspect)
  ps2_test(inspect_server_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/inspect_server_test.cpp LIBS siminspect)
endif()
