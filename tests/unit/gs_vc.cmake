# The virtual console manager, against the fake kernel.
ps2_test(gs_vc_test SOURCES gs_vc_test.cpp LIBS ps2gs ps2sys_fake)
target_include_directories(gs_vc_test PRIVATE ${PROJECT_SOURCE_DIR}/ps2gs/src)
