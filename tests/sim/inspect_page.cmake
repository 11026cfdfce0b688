# ps2sim inspect's server and data routes: the HTTP rules in-process through httplib's
# client, and the answers over a recording built by hand.
if(TARGET siminspect)
  ps2_test(inspect_server_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/inspect_server_test.cpp
           ${CMAKE_CURRENT_LIST_DIR}/inspect_api_test.cpp LIBS siminspect)
  target_include_directories(inspect_server_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
