# Textured drawing in the GS model, and Mesa's llvmpipe (OSMesa) drawing the same
# textured floor beside it.
if(TARGET simgs)
  add_executable(gs_tex_bench gs_tex_bench.cpp)
  target_link_libraries(gs_tex_bench PRIVATE simgs benchmark::benchmark)
  bench_with_osmesa(gs_tex_bench)
endif()
