# cmake -DSOURCE=... -DWORK=... -DTARGETS="host;mipsel" -DGENERATOR=... [-DQEMU=...] -P check.cmake
#
# For each target: configure the project without tests or sanitizers, build the installed
# libraries, install them into WORK/<target>/prefix; then configure and build the consumer
# against that prefix with find_package and with pkg-config, and run what it built (under
# qemu for mipsel). Every step is bounded in time.
cmake_minimum_required(VERSION 3.25)

function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out
                  TIMEOUT 400)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
  set(step_out "${out}" PARENT_SCOPE)
endfunction()

set(consumer ${CMAKE_CURRENT_LIST_DIR}/consumer)
set(want_gs "centre 2048 2048, pages after buffers 450, fbp 150\n")
set(want_math "0.5 176 336 45 2\n")

foreach(target IN LISTS TARGETS)
  set(dir ${WORK}/${target})
  set(prefix ${dir}/prefix)
  file(REMOVE_RECURSE ${dir})
  set(toolchain "")
  set(run "")
  set(seam ps2sys_client)
  if(target STREQUAL "mipsel")
    set(toolchain -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/mipsel-linux-gnu.cmake)
    set(run ${QEMU} -L /usr/mipsel-linux-gnu)
  endif()

  step("${target}: configuring the project"
       ${CMAKE_COMMAND} -S ${SOURCE} -B ${dir}/build -G ${GENERATOR} ${toolchain}
       -DCMAKE_BUILD_TYPE=Release -DPS2_TESTS=OFF -DPS2_SANITIZE=OFF
       -DCMAKE_INSTALL_PREFIX=${prefix})
  step("${target}: building the libraries"
       ${CMAKE_COMMAND} --build ${dir}/build
       --target ps2gs ps2dma sjoy mathfunc ps2sys_requests ${seam})
  step("${target}: installing" ${CMAKE_COMMAND} --install ${dir}/build)

  # Only the public headers are there: consumers need nothing of the seam's.
  file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/*)
  list(SORT headers)
  if(NOT headers STREQUAL "ps2dma.h;ps2gs.h;ps2math.h;sjoy.h")
    message(FATAL_ERROR "${target}: installed headers are ${headers}")
  endif()

  foreach(kind package pkgconfig)
    set(cdir ${dir}/consumer-${kind})
    if(kind STREQUAL "package")
      set(how -Dps2gs_DIR=${prefix}/lib/cmake/ps2gs)
      set(env ${CMAKE_COMMAND} -E env)
    else()
      set(how -DUSE_PKG_CONFIG=ON)
      # Only the installed tree's files, whatever the machine has.
      set(env ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${prefix}/lib/pkgconfig
              PKG_CONFIG_PATH=)
    endif()
    step("${target}: configuring the consumer (${kind})"
         ${env} ${CMAKE_COMMAND} -S ${consumer} -B ${cdir} -G ${GENERATOR} ${toolchain} ${how})
    step("${target}: building the consumer (${kind})" ${CMAKE_COMMAND} --build ${cdir})
    step("${target}: running gs_user (${kind})" ${run} ${cdir}/gs_user)
    if(NOT step_out STREQUAL want_gs)
      message(FATAL_ERROR "${target} (${kind}): gs_user printed \"${step_out}\"")
    endif()
    step("${target}: running math_user (${kind})" ${run} ${cdir}/math_user)
    if(NOT step_out STREQUAL want_math)
      message(FATAL_ERROR "${target} (${kind}): math_user printed \"${step_out}\"")
    endif()
  endforeach()
  message(STATUS "${target}: consumer built and ran through the package and pkg-config")
endforeach()
