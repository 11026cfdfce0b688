ps2_test(demo_test SOURCES demo_test.cpp LIBS ps2demo_core ps2gs sjoy ps2dma ps2sys_fake)

# The program itself, run on the build machine with the real calls.
if(NOT CMAKE_CROSSCOMPILING)
  ps2_test(demo_run_test SOURCES demo_run_test.cpp)
  target_compile_definitions(demo_run_test PRIVATE PS2DEMO_PATH="$<TARGET_FILE:ps2demo>")
  add_dependencies(demo_run_test ps2demo)
endif()
