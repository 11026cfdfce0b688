# Textured drawing in the GS model, and Mesa's llvmpipe (OSMesa) drawing the same
# textured floor beside it.
if(TARGET simgs)
  add_executable(gs_tex_bench gs_tex_bench.cpp)
  target_link_libraries(gs_tex_bench PRIVATE simgs benchmark::benchmark)
  find_path(OSMESA_INCLUDE_DIR GL/osmesa.h)
  find_library(OSMESA_LIBRARY OSMesa)
  if(OSMESA_INCLUDE_DIR AND OSMESA_LIBRARY)
    target_compile_definitions(gs_tex_bench PRIVATE GS_BENCH_OSMESA=1)
    target_include_directories(gs_tex_bench SYSTEM PRIVATE ${OSMESA_INCLUDE_DIR})
    target_link_libraries(gs_tex_bench PRIVATE ${OSMESA_LIBRARY})
  endif()
endif()
