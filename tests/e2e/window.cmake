# ps2sim in a window: the demo on a virtual X server, typed at by xdotool. ctest runs the
# executable under xvfb-run; without it (Debian: xvfb) the tests skip.
if(TARGET ps2demo)
  add_executable(window_test window_test.cpp)
  target_link_libraries(window_test PRIVATE simgs GTest::gtest GTest::gtest_main)
  target_include_directories(window_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/sim)
  set_target_properties(window_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  find_package(X11 REQUIRED)
  add_executable(window_close window_close.cpp)
  target_link_libraries(window_close PRIVATE X11::X11)
  set_target_properties(window_close PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  add_dependencies(window_test ps2sim ps2demo window_close)
  target_compile_definitions(window_test PRIVATE PS2SIM="$<TARGET_FILE:ps2sim>" DEMO="$<TARGET_FILE:ps2demo>"
                             WINDOW_CLOSE="$<TARGET_FILE:window_close>")
  # The window's input mapping and screenshots, in process.
  find_package(SDL2 REQUIRED)
  add_executable(window_input_test window_input_test.cpp)
  target_link_libraries(window_input_test PRIVATE simfront SDL2::SDL2 GTest::gtest GTest::gtest_main)
  target_include_directories(window_input_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/sim)
  set_target_properties(window_input_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  find_program(XVFB_RUN xvfb-run)
  # xvfb-run -a picks its display by looking for a free number and then starting the
  # server, so two started at once can pick the same one: each test starts its search
  # elsewhere than xvfb-run's usual 99, and the two never run together.
  set(server 120)
  foreach(t window_test window_input_test)
    string(REPLACE "window" "Window" name "${t}")
    string(REPLACE "_input" "Input" name "${name}")
    string(REPLACE "_test" "Test" name "${name}")
    if(XVFB_RUN)
      add_test(NAME ${name} COMMAND ${XVFB_RUN} -a -n ${server} -s "-screen 0 1280x1024x24"
               ${CMAKE_COMMAND} -E env PS2_WINDOW_XVFB=1 ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:${t}>)
    else()
      add_test(NAME ${name} COMMAND ${t})
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT 90 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
                         RESOURCE_LOCK ps2_xvfb)
    math(EXPR server "${server} + 20")
  endforeach()
endif()
