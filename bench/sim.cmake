# ps2sim: the demo headless for 10,000 frames (frames per second, microseconds per call, and
# the CPU time of a frame split between the program, the GS model and the rest of ps2sim).
if(TARGET ps2sim AND TARGET ps2demo)
  add_executable(sim_bench ${CMAKE_CURRENT_LIST_DIR}/sim_bench.cpp)
  target_link_libraries(sim_bench PRIVATE simgs benchmark::benchmark)
  target_compile_definitions(sim_bench PRIVATE PS2SIM="$<TARGET_FILE:ps2sim>" DEMO="$<TARGET_FILE:ps2demo>")
  add_dependencies(sim_bench ps2sim ps2demo)
endif()
