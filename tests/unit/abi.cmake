# The program ABIs ps2sim translates; on the MIPS build, checked against its own headers.
ps2_test(abi_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/abi_test.cpp LIBS ps2sys_abi ps2sys_api ps2_uapi)
