# The cube example: scene, packet, turning and the program against the scripted kernel.
ps2_test(cube_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cube_test.cpp
  LIBS ps2cube_core ps2gs sjoy ps2dma mathfunc ps2sys_fake)

# Its pictures in the GS model (host only, where the virtual console is built).
if(TARGET simgs)
  ps2_test(cube_frames_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cube_frames_test.cpp
    LIBS ps2cube_core ps2gs sjoy ps2dma mathfunc ps2sys_fake simgs)
  target_include_directories(cube_frames_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/sim)
  target_compile_definitions(cube_frames_test PRIVATE
    CUBE_GOLDEN_DIR="${PROJECT_SOURCE_DIR}/tests/golden/cube")
endif()
