# The GS model: the demo's frame, sprite fill, a large shaded triangle, PNG output, and
# Mesa's llvmpipe (OSMesa) drawing the demo's scene beside it.
if(TARGET simgs)
  add_executable(gs_bench gs_bench.cpp)
  target_link_libraries(gs_bench PRIVATE simgs ps2demo_core ps2gs ps2sys_fake benchmark::benchmark)
  find_path(OSMESA_INCLUDE_DIR GL/osmesa.h)
  find_library(OSMESA_LIBRARY OSMesa)
  if(OSMESA_INCLUDE_DIR AND OSMESA_LIBRARY)
    target_compile_definitions(gs_bench PRIVATE GS_BENCH_OSMESA=1)
    target_include_directories(gs_bench SYSTEM PRIVATE ${OSMESA_INCLUDE_DIR})
    target_link_libraries(gs_bench PRIVATE ${OSMESA_LIBRARY})
  endif()
endif()
