# The packet helpers of ps2gs_packet.h, against the fake kernel; the header also as C99.
ps2_test(packet_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/packet_test.cpp
         ${CMAKE_CURRENT_LIST_DIR}/packet_header_c99.c LIBS ps2gs mathfunc ps2sys_fake)
set_target_properties(packet_test PROPERTIES C_EXTENSIONS OFF)
target_compile_options(packet_test PRIVATE $<$<COMPILE_LANGUAGE:C>:-pedantic-errors>)
