# The GS model: memory layout, unpacker and registers, rasteriser, scan-out and frames.
ps2_test(gs_model_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gs_memory_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gs_state_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gs_raster_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gs_scanout_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gs_texture_test.cpp
  LIBS simgs)
ps2_test(gs_frames_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gs_frames_test.cpp
  LIBS simgs ps2demo_core ps2gs ps2sys_fake)
target_compile_definitions(gs_frames_test PRIVATE
  GS_GOLDEN_DIR="${PROJECT_SOURCE_DIR}/tests/golden")

# libFuzzer target for the unpacker, rasteriser and scan-out, built by clang with ASan and
# UBSan whatever the project's compiler is, and run for a bounded time in the sanitizer
# (host) build.
find_program(GS_CLANGXX NAMES clang++ clang++-14)
if(PS2_SANITIZE AND GS_CLANGXX)
  file(GLOB gs_fuzz_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/sim/gs/src/*.cpp)
  list(FILTER gs_fuzz_sources EXCLUDE REGEX "/(png|record)\\.cpp$")
  file(GLOB gs_fuzz_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/sim/gs/src/*.h
       ${PROJECT_SOURCE_DIR}/sim/gs/include/ps2sim/*.h)
  set(gs_fuzz_bin ${CMAKE_BINARY_DIR}/tests/gs_fuzz)
  add_custom_command(OUTPUT ${gs_fuzz_bin}
    COMMAND ${GS_CLANGXX} -std=c++20 -O1 -g -Wall -Wextra -Werror
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
            -I${PROJECT_SOURCE_DIR}/sim/gs/include -I${PROJECT_SOURCE_DIR}/sim/include
            -I${PROJECT_SOURCE_DIR}/sim/gs/src
            ${CMAKE_CURRENT_LIST_DIR}/gs_fuzz.cpp ${gs_fuzz_sources} -o ${gs_fuzz_bin}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gs_fuzz.cpp ${gs_fuzz_sources} ${gs_fuzz_headers}
    COMMENT "Building the GS fuzz target with clang"
    VERBATIM)
  add_custom_target(gs_fuzz ALL DEPENDS ${gs_fuzz_bin})
  add_test(NAME gs_fuzz
    COMMAND ${CMAKE_COMMAND} -E env UBSAN_OPTIONS=halt_on_error=1
            ${gs_fuzz_bin} -dict=${CMAKE_CURRENT_LIST_DIR}/gs_fuzz.dict -max_total_time=60 -max_len=8192 -rss_limit_mb=4096 -timeout=30
            ${CMAKE_BINARY_DIR}/tests/gs_fuzz_corpus ${CMAKE_CURRENT_LIST_DIR}/gs_fuzz_seeds)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tests/gs_fuzz_corpus)
  set_tests_properties(gs_fuzz PROPERTIES TIMEOUT 300)
endif()
