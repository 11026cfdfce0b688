# The GS model: the demo's frame, sprite fill, a large shaded triangle, PNG output, and
# Mesa's llvmpipe (OSMesa) drawing the demo's scene beside it.
if(TARGET simgs)
  add_executable(gs_bench gs_bench.cpp)
  target_link_libraries(gs_bench PRIVATE simgs ps2demo_core ps2gs ps2sys_fake benchmark::benchmark)
  bench_with_osmesa(gs_bench)
endif()
