ps2_test(sjoy_test SOURCES sjoy_test.cpp LIBS sjoy ps2sys_fake)
