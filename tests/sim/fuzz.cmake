# libFuzzer targets for what takes outside input: GS packets, record files, scenario
# scripts and a program's calls and records. One program holds them all (PS2SIM_FUZZ picks
# one), built by clang with ASan and UBSan whatever the project's compiler is; in the
# sanitizer (host) build each runs for a bounded time from the seeds in the tree.
find_program(SIM_CLANGXX NAMES clang++ clang++-14)
if(PS2_SANITIZE AND SIM_CLANGXX)
  set(fuzz_dir ${CMAKE_CURRENT_LIST_DIR}/fuzz)
  file(GLOB fuzz_gs_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/sim/gs/src/*.cpp)
  list(FILTER fuzz_gs_sources EXCLUDE REGEX "/png\\.cpp$")
  list(FILTER fuzz_gs_sources EXCLUDE REGEX "/inspect\\.cpp$") # no target reads it
  file(GLOB fuzz_kernel_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/sim/kernel/*.cpp)
  set(fuzz_sources
    ${fuzz_dir}/fuzz_main.cpp ${fuzz_dir}/gs_fuzz.cpp ${fuzz_dir}/replay_fuzz.cpp
    ${fuzz_dir}/script_fuzz.cpp ${fuzz_dir}/kernel_fuzz.cpp
    ${fuzz_gs_sources}
    ${fuzz_kernel_sources}
    ${PROJECT_SOURCE_DIR}/sys/requests.cpp ${PROJECT_SOURCE_DIR}/sys/abi.cpp
    ${PROJECT_SOURCE_DIR}/sim/front/script.cpp)
  file(GLOB fuzz_headers CONFIGURE_DEPENDS ${fuzz_dir}/*.h ${PROJECT_SOURCE_DIR}/sim/gs/src/*.h
       ${PROJECT_SOURCE_DIR}/sim/gs/include/ps2sim/*.h ${PROJECT_SOURCE_DIR}/sim/include/ps2sim/*.h
       ${PROJECT_SOURCE_DIR}/sim/kernel/include/ps2sim/*.h ${PROJECT_SOURCE_DIR}/sim/front/script.h)
  set(fuzz_bin ${CMAKE_BINARY_DIR}/tests/sim_fuzz)
  add_custom_command(OUTPUT ${fuzz_bin}
    COMMAND ${SIM_CLANGXX} -std=c++20 -O1 -g -Wall -Wextra -Werror -Wno-missing-field-initializers
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
            -I${PROJECT_SOURCE_DIR}/sim/gs/include -I${PROJECT_SOURCE_DIR}/sim/include
            -I${PROJECT_SOURCE_DIR}/sim/gs/src -I${PROJECT_SOURCE_DIR}/sim/kernel/include
            -I${PROJECT_SOURCE_DIR}/sim/front -I${PROJECT_SOURCE_DIR}/sys/include
            -I${PROJECT_SOURCE_DIR}/uapi/include
            ${fuzz_sources} -lz -o ${fuzz_bin}
    DEPENDS ${fuzz_sources} ${fuzz_headers}
    COMMENT "Building the fuzz targets with clang"
    VERBATIM)
  add_custom_target(sim_fuzz ALL DEPENDS ${fuzz_bin})
  foreach(target gs replay script kernel)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fuzz_corpus/${target})
    # A dictionary of register writes leads a target to what plain mutation rarely finds.
    set(dict)
    if(EXISTS ${fuzz_dir}/${target}.dict)
      set(dict -dict=${fuzz_dir}/${target}.dict)
    endif()
    add_test(NAME fuzz_${target}
      COMMAND ${CMAKE_COMMAND} -E env PS2SIM_FUZZ=${target} UBSAN_OPTIONS=halt_on_error=1
              ${fuzz_bin} ${dict} -max_total_time=10 -max_len=8192 -rss_limit_mb=4096 -timeout=30
              -print_final_stats=1
              ${CMAKE_BINARY_DIR}/tests/fuzz_corpus/${target} ${fuzz_dir}/${target}_seeds)
    set_tests_properties(fuzz_${target} PROPERTIES TIMEOUT 120)
  endforeach()
endif()
