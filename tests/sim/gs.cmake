# The GS model: memory layout, unpacker and registers, rasteriser, scan-out and frames.
ps2_test(gs_model_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gs_memory_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gs_state_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gs_raster_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gs_scanout_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gs_texture_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gs_sampler_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gs_lazy_clear_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gs_snapshot_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gs_tex_row_test.cpp
  LIBS simgs)
# The snapshot test reaches the edge walk itself.
target_include_directories(gs_model_test PRIVATE ${PROJECT_SOURCE_DIR}/sim/gs/src)
ps2_test(gs_frames_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gs_frames_test.cpp
  LIBS simgs ps2demo_core ps2gs ps2sys_fake)
target_compile_definitions(gs_frames_test PRIVATE
  GS_GOLDEN_DIR="${PROJECT_SOURCE_DIR}/tests/golden")
ps2_test(gs_inspect_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gs_inspect_test.cpp
  LIBS simgs)
