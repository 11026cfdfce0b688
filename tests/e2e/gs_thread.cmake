# The examples with the GS on its own thread and on the calling thread: the same pictures,
# trace, record and report.
if(TARGET ps2demo AND TARGET ps2cube AND TARGET ps2sprites)
  ps2_test(gs_thread_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gs_thread_e2e_test.cpp LIBS simgs)
  add_dependencies(gs_thread_e2e_test ps2sim ps2demo ps2cube ps2sprites sim_probe)
  target_include_directories(gs_thread_e2e_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/sim)
  target_compile_definitions(gs_thread_e2e_test PRIVATE PS2SIM="$<TARGET_FILE:ps2sim>"
    PS2DEMO="$<TARGET_FILE:ps2demo>" PS2CUBE="$<TARGET_FILE:ps2cube>"
    PS2SPRITES="$<TARGET_FILE:ps2sprites>" PROBE="$<TARGET_FILE:sim_probe>"
    DEMO_SCENARIO="${PROJECT_SOURCE_DIR}/demo/scenario.txt")
endif()
