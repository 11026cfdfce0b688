# The virtual kernel without programs.
ps2_test(kernel_test SOURCES kernel_files_test.cpp kernel_devices_test.cpp kernel_vt_test.cpp kernel_abi_test.cpp plain_text_test.cpp LIBS simkernel ps2_uapi)
ps2_test(kernel_client_test SOURCES kernel_client_test.cpp LIBS ps2sys_client)
