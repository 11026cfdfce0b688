# The inspector on a 10,000-frame recording of the sprites example: a frame shown, the
# picture after a draw, the history of a pixel.
if(TARGET ps2sim AND TARGET ps2sprites)
  add_executable(inspect_bench ${CMAKE_CURRENT_LIST_DIR}/inspect_bench.cpp)
  target_link_libraries(inspect_bench PRIVATE simgs benchmark::benchmark)
  target_compile_definitions(inspect_bench PRIVATE PS2SIM="$<TARGET_FILE:ps2sim>"
    SPRITES="$<TARGET_FILE:ps2sprites>")
  add_dependencies(inspect_bench ps2sim ps2sprites)
endif()
