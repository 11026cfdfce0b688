# The register decoder shared by the trace, ps2sim dump and the warnings, and the
# warnings themselves, from packets built by hand.
ps2_test(gs_decode_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gs_decode_test.cpp ${CMAKE_CURRENT_LIST_DIR}/gs_warnings_test.cpp
  LIBS simgs)
