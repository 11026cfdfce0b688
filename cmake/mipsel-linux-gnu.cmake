# Cross build for the console: 32-bit little-endian MIPS Linux (o32), Debian's cross
# toolchain. Tests run under qemu-user with the cross libc's sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
set(PS2_SYSROOT /usr/mipsel-linux-gnu)
# The prefixes a project names (-DCMAKE_PREFIX_PATH, as for a host build) are roots too:
# an installed ps2gs for the console is found there, not only under the sysroot.
string(REPLACE ":" ";" _ps2_env_prefixes "$ENV{CMAKE_PREFIX_PATH}")
set(CMAKE_FIND_ROOT_PATH ${PS2_SYSROOT} ${CMAKE_PREFIX_PATH} ${_ps2_env_prefixes})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel -L ${PS2_SYSROOT})
