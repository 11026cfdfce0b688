# What `cmake --install` puts in place: the libraries, their public headers at the include
# root, a CMake package (find_package(ps2gs CONFIG), targets ps2gs::*) and pkg-config files.
#
# The libraries reach the kernel through the seam; consumers never see its headers, and its
# implementation comes with ps2dma and sjoy: the client (real calls, or the virtual console
# when ps2sim starts the program), for the host and the console alike.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# What a developer reads: README, guide, licence and changes in share/doc/ps2gs, and with
# the virtual console (host builds) the command and its manual page. The pictures go where
# the README (docs/) and the guide (beside it) point. The guide's programs and a CMake
# project that builds them against the installed package go in examples/, the cross
# toolchain file in share/ps2gs/cmake: the guide works from the prefix alone.
install(FILES README.md LICENSE CHANGELOG.md docs/guide.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/demo.png docs/sprites.png docs/inspector.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES docs/shapes.png docs/quad.png DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/hello/hello.c examples/shapes/shapes.c examples/quad/quad.c
              examples/consumer/CMakeLists.txt
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES cmake/mipsel-linux-gnu.cmake DESTINATION ${CMAKE_INSTALL_DATADIR}/ps2gs/cmake)
if(TARGET ps2sim)
  install(TARGETS ps2sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(VERSION ${PROJECT_VERSION})
  configure_file(docs/ps2sim.1 ${PROJECT_BINARY_DIR}/ps2sim.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/ps2sim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(PS2_INSTALL_SEAM ps2sys_client)

# The libraries are C++ inside; a C program links them with the C driver, so the C++
# runtime is named. A sanitized build's libraries need the sanitizers' runtimes too.
set(PS2_INSTALL_SYSLIBS stdc++ m)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "mips")
  list(APPEND PS2_INSTALL_SYSLIBS atomic)
endif()
set(PS2_INSTALL_LINK_OPTIONS "")
if(PS2_SANITIZE)
  set(PS2_INSTALL_LINK_OPTIONS -fsanitize=address,undefined)
endif()

set(ps2_install_libs ps2gs ps2dma sjoy mathfunc ps2sys_requests ${PS2_INSTALL_SEAM})
set(ps2_install_ok TRUE)
foreach(t IN LISTS ps2_install_libs)
  if(NOT TARGET ${t})
    set(ps2_install_ok FALSE)
  endif()
endforeach()
if(NOT ps2_install_ok)
  return()
endif()

install(TARGETS ${ps2_install_libs} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/ps2gs/include/ps2gs.h ${PROJECT_SOURCE_DIR}/ps2gs/include/ps2gs_packet.h
              ${PROJECT_SOURCE_DIR}/uapi/include/ps2gs_ioctl.h
              ${PROJECT_SOURCE_DIR}/dma/include/ps2dma.h
              ${PROJECT_SOURCE_DIR}/pad/include/sjoy.h ${PROJECT_SOURCE_DIR}/math/include/ps2math.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# CMake package, relocatable: paths are found from the package's own directory.
set(ps2_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/ps2gs)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ps2gsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ps2gsConfig.cmake
  INSTALL_DESTINATION ${ps2_cmake_dir}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ps2gsConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ps2gsConfig.cmake ${PROJECT_BINARY_DIR}/ps2gsConfigVersion.cmake
        DESTINATION ${ps2_cmake_dir})

# pkg-config: one file per library, plus the seam they require; the prefix is found from
# the file's own place.
file(RELATIVE_PATH ps2_pc_up /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ps2_pc_up "${ps2_pc_up}")
list(JOIN PS2_INSTALL_SYSLIBS " -l" ps2_pc_syslibs)
set(ps2_pc_syslibs "-l${ps2_pc_syslibs}")
list(JOIN PS2_INSTALL_LINK_OPTIONS " " ps2_pc_linkopts)
foreach(pc ps2gs ps2dma sjoy mathfunc ps2sys)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
