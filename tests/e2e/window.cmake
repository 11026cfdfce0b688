# ps2sim in a window: the demo on a virtual X server, typed at by xdotool. ctest runs the
# executable under xvfb-run; without it (Debian: xvfb) the tests skip.
if(TARGET ps2demo)
  add_executable(window_test window_test.cpp)
  target_link_libraries(window_test PRIVATE simgs GTest::gtest GTest::gtest_main)
  target_include_directories(window_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/sim)
  set_target_properties(window_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  add_dependencies(window_test ps2sim ps2demo)
  target_compile_definitions(window_test PRIVATE PS2SIM="$<TARGET_FILE:ps2sim>" DEMO="$<TARGET_FILE:ps2demo>")
  find_program(XVFB_RUN xvfb-run)
  if(XVFB_RUN)
    add_test(NAME WindowTest COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24"
             ${CMAKE_COMMAND} -E env PS2_WINDOW_XVFB=1 $<TARGET_FILE:window_test>)
  else()
    add_test(NAME WindowTest COMMAND window_test)
  endif()
  set_tests_properties(WindowTest PROPERTIES TIMEOUT 90 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()
