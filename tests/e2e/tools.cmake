# ps2sim as a developer's tool: --version, the quiet fallback from a stale display, the
# warnings of a run with mistakes, dumps and replays of its recording.
if(TARGET ps2hello)
  add_executable(sim_broken ${CMAKE_CURRENT_LIST_DIR}/programs/broken.c)
  target_link_libraries(sim_broken PRIVATE ps2gs ps2dma ps2sys_client)
  set_target_properties(sim_broken PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  ps2_test(tools_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_e2e_test.cpp LIBS)
  add_dependencies(tools_e2e_test ps2sim ps2hello sim_broken)
  target_compile_definitions(tools_e2e_test PRIVATE PS2SIM="$<TARGET_FILE:ps2sim>"
    HELLO="$<TARGET_FILE:ps2hello>" BROKEN="$<TARGET_FILE:sim_broken>" PS2_VERSION="${PROJECT_VERSION}")
endif()
