# The cube example under ps2sim: its pictures against tests/golden/cube, quit and signals.
if(TARGET ps2cube)
  ps2_test(cube_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cube_e2e_test.cpp LIBS simgs)
  add_dependencies(cube_e2e_test ps2sim ps2cube)
  target_include_directories(cube_e2e_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/sim)
  target_compile_definitions(cube_e2e_test PRIVATE PS2SIM="$<TARGET_FILE:ps2sim>"
    PS2CUBE="$<TARGET_FILE:ps2cube>" CUBE_GOLDEN_DIR="${PROJECT_SOURCE_DIR}/tests/golden/cube")
endif()
