# ps2sim as a developer's tool: --version, the quiet fallback from a stale display, the
# dump of a recording and the warnings of a run, on small programs of the examples.
if(TARGET ps2hello)
  ps2_test(tools_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_e2e_test.cpp LIBS)
  add_dependencies(tools_e2e_test ps2sim ps2hello)
  target_compile_definitions(tools_e2e_test PRIVATE PS2SIM="$<TARGET_FILE:ps2sim>"
    HELLO="$<TARGET_FILE:ps2hello>" PS2_VERSION="${PROJECT_VERSION}")
endif()
