# Vector math: the library stands alone, so the test links nothing of the kernel seam
# (testing.h is used for its output capture only).
ps2_test(math_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/math_test.cpp ${CMAKE_CURRENT_LIST_DIR}/math_reference_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/math_header_c99.c
  LIBS mathfunc)
set_target_properties(math_test PROPERTIES C_EXTENSIONS OFF)
target_include_directories(math_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../sys/include)
# The reference sums keep their order too, or a contracted multiply-add would differ.
target_compile_options(math_test PRIVATE -ffp-contract=off)
