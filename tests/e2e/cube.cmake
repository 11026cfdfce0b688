# The examples under ps2sim (the cube, hello): their pictures against tests/golden, quit and
# signals.
if(TARGET ps2cube AND TARGET ps2hello)
  ps2_test(cube_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cube_e2e_test.cpp LIBS simgs)
  add_dependencies(cube_e2e_test ps2sim ps2cube ps2hello)
  target_include_directories(cube_e2e_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/sim)
  target_compile_definitions(cube_e2e_test PRIVATE PS2SIM="$<TARGET_FILE:ps2sim>"
    PS2CUBE="$<TARGET_FILE:ps2cube>" CUBE_GOLDEN_DIR="${PROJECT_SOURCE_DIR}/tests/golden/cube"
    PS2HELLO="$<TARGET_FILE:ps2hello>" HELLO_GOLDEN_DIR="${PROJECT_SOURCE_DIR}/tests/golden/hello")
endif()
