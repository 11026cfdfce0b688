# The console's CPU is an R5900: MIPS III with extensions of its own, a single-precision
# FPU and no LL/SC. Debian's mipsel toolchain targets MIPS32r2, so the programs built
# here run on any MIPS32r2 little-endian Linux (and qemu), not on the console. The
# libraries themselves are kept clean for it: each is compiled once more for the R5900
# (objects only; there is no R5900 libc here to link with) and the objects are scanned
# for instructions that CPU does not have.
set(PS2_R5900_FLAGS -march=r5900 -msingle-float)
set(PS2_R5900_LIBRARIES ps2gs ps2dma sjoy mathfunc ps2sys_requests ps2sys_linux ps2sys_client)

set(objects)
foreach(lib IN LISTS PS2_R5900_LIBRARIES)
  get_target_property(srcs ${lib} SOURCES)
  get_target_property(dir ${lib} SOURCE_DIR)
  list(TRANSFORM srcs PREPEND "${dir}/" REGEX "^[^/]")
  add_library(${lib}_r5900 OBJECT EXCLUDE_FROM_ALL ${srcs})
  target_include_directories(${lib}_r5900 PRIVATE
    $<TARGET_PROPERTY:${lib},INCLUDE_DIRECTORIES>)
  target_compile_options(${lib}_r5900 PRIVATE
    $<TARGET_PROPERTY:${lib},COMPILE_OPTIONS> ${PS2_R5900_FLAGS})
  list(APPEND objects $<TARGET_OBJECTS:${lib}_r5900>)
endforeach()

add_custom_target(r5900_objects DEPENDS ${objects})
foreach(lib IN LISTS PS2_R5900_LIBRARIES)
  add_dependencies(r5900_objects ${lib}_r5900)
endforeach()

if(PS2_TESTS)
  add_test(NAME r5900_build
    COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target r5900_objects)
  set_tests_properties(r5900_build PROPERTIES FIXTURES_SETUP r5900)
  add_test(NAME r5900_instructions
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} "-DOBJECTS=${objects}"
            -P ${PROJECT_SOURCE_DIR}/cmake/r5900_scan.cmake)
  set_tests_properties(r5900_instructions PROPERTIES FIXTURES_REQUIRED r5900)
  # The scanner itself must see a forbidden instruction when there is one.
  add_test(NAME r5900_scan_catches
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DSELFTEST=${CMAKE_C_COMPILER}
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/r5900_selftest
            -P ${PROJECT_SOURCE_DIR}/cmake/r5900_scan.cmake)
endif()
