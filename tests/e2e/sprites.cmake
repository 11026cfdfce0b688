# The sprites example under ps2sim: its pictures against tests/golden/sprites.
if(TARGET ps2sprites)
  ps2_test(sprites_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sprites_e2e_test.cpp LIBS simgs)
  add_dependencies(sprites_e2e_test ps2sim ps2sprites)
  target_include_directories(sprites_e2e_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/sim)
  target_compile_definitions(sprites_e2e_test PRIVATE PS2SIM="$<TARGET_FILE:ps2sim>"
    PS2SPRITES="$<TARGET_FILE:ps2sprites>"
    SPRITES_GOLDEN_DIR="${PROJECT_SOURCE_DIR}/tests/golden/sprites")
endif()
