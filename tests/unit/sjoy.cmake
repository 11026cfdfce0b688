ps2_test(sjoy_test SOURCES sjoy_test.cpp sjoy_header_c99.c LIBS sjoy ps2sys_fake)
set_target_properties(sjoy_test PROPERTIES C_EXTENSIONS OFF)
