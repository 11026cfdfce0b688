# The cube example: scene, packet, turning and the program against the scripted kernel.
ps2_test(cube_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cube_test.cpp
  LIBS ps2cube_core ps2gs sjoy ps2dma mathfunc ps2sys_fake)

