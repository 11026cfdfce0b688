# Vector math: the library stands alone, so the test links nothing of the kernel seam.
ps2_test(math_test SOURCES math_test.cpp math_header_c99.c LIBS mathfunc)
set_target_properties(math_test PROPERTIES C_EXTENSIONS OFF)
target_include_directories(math_test PRIVATE ${PROJECT_SOURCE_DIR}/sys/include)
