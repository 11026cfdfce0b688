# PNG frames written again and again with kept memory: the golden files' bytes, and no growth
# after the first frame.
ps2_test(png_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/png_test.cpp
  LIBS simgs)
target_compile_definitions(png_test PRIVATE GS_GOLDEN_DIR="${PROJECT_SOURCE_DIR}/tests/golden")
