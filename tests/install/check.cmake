# cmake -DSOURCE=... -DWORK=... -DTARGETS="host;mipsel" -DGENERATOR=... [-DQEMU=...] -P check.cmake
#
# For each target: configure the project without tests or sanitizers, build what is
# installed, install it into WORK/<target>/prefix; then build against that prefix the way
# docs/guide.md says: the consumer project with CMAKE_PREFIX_PATH (find_package) and with
# PKG_CONFIG_PATH (pkg-config), and examples/hello with the C compiler and pkg-config; run
# what was built (under qemu for mipsel), and on the host run hello under the installed
# ps2sim and dump its recording. Every step is bounded in time.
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
  set(built ps2sys_client ps2sim)
  set(cc cc)
  if(target STREQUAL "mipsel")
    set(toolchain -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/mipsel-linux-gnu.cmake)
    set(run ${QEMU} -L /usr/mipsel-linux-gnu)
    set(built ps2sys_client)
    set(cc mipsel-linux-gnu-gcc)
  endif()

  step("${target}: configuring the project"
       ${CMAKE_COMMAND} -S ${SOURCE} -B ${dir}/build -G ${GENERATOR} ${toolchain}
       -DCMAKE_BUILD_TYPE=Release -DPS2_TESTS=OFF -DPS2_SANITIZE=OFF
       -DCMAKE_INSTALL_PREFIX=${prefix})
  step("${target}: building the libraries"
       ${CMAKE_COMMAND} --build ${dir}/build
       --target ps2gs ps2dma sjoy mathfunc ps2sys_requests ${built})
  step("${target}: installing" ${CMAKE_COMMAND} --install ${dir}/build)

  # Only the public headers are there: consumers need nothing of the seam's.
  file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/*)
  list(SORT headers)
  if(NOT headers STREQUAL "ps2dma.h;ps2gs.h;ps2gs_packet.h;ps2math.h;sjoy.h")
    message(FATAL_ERROR "${target}: installed headers are ${headers}")
  endif()

  foreach(kind package pkgconfig)
    set(cdir ${dir}/consumer-${kind})
    if(kind STREQUAL "package")
      set(how -DCMAKE_PREFIX_PATH=${prefix})
      set(env ${CMAKE_COMMAND} -E env)
    else()
      set(how -DUSE_PKG_CONFIG=ON)
      set(env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig)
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

  # The guide's first program, compiled as the guide does it.
  set(hdir ${dir}/hello)
  file(MAKE_DIRECTORY ${hdir})
  file(COPY ${SOURCE}/examples/hello/hello.c DESTINATION ${hdir})
  step("${target}: compiling hello.c as the guide does"
       sh -c "cd '${hdir}' && ${cc} -std=c99 -Wall hello.c $(PKG_CONFIG_PATH='${prefix}/lib/pkgconfig' pkg-config --cflags --libs ps2gs sjoy) -o hello")
  if(target STREQUAL "host")
    file(WRITE ${hdir}/quit.txt "30 pad 0 press 8\n")
    step("host: running hello under the installed ps2sim"
         sh -c "cd '${hdir}' && '${prefix}/bin/ps2sim' --headless --script quit.txt --record run.rec -- ./hello")
    if(NOT step_out MATCHES "ps2sim: end: program exited with status 0 after 30 frames")
      message(FATAL_ERROR "host: hello under ps2sim:\n${step_out}")
    endif()
    step("host: dumping its recording with the installed ps2sim"
         sh -c "cd '${hdir}' && '${prefix}/bin/ps2sim' dump run.rec --frame 5")
    if(NOT step_out MATCHES "\n      PRIM: PRIM=SPRITE\n")
      message(FATAL_ERROR "host: dump of hello's recording:\n${step_out}")
    endif()
    foreach(f share/man/man1/ps2sim.1 share/doc/ps2gs/guide.md share/doc/ps2gs/LICENSE)
      if(NOT EXISTS ${prefix}/${f})
        message(FATAL_ERROR "host: ${f} is not installed")
      endif()
    endforeach()
  endif()
  message(STATUS "${target}: consumer and hello built and ran the way the guide says")
endforeach()
