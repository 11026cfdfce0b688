# cmake -DSOURCE=... -DWORK=... -DTARGETS="host;mipsel" -DGENERATOR=... [-DQEMU=...] -P check.cmake
#
# For each target: configure the project without tests or sanitizers (mipsel: the
# libraries-only build the guide gives), build what is installed, install it into
# WORK/<target>/prefix; then build against that prefix: the consumer project with
# CMAKE_PREFIX_PATH (find_package) and with PKG_CONFIG_PATH (pkg-config), and the guide's
# programs from the prefix's own copies the way docs/guide.md does (hello with the C
# compiler and pkg-config, hello, shapes and quad with the installed CMake project, for mipsel
# through the installed toolchain file); run the consumer's programs (under qemu for
# mipsel), and on the host run the three under the installed ps2sim and dump a
# recording. Every
# step is bounded in time.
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
  set(cc cc)
  if(target STREQUAL "mipsel")
    set(run ${QEMU} -L /usr/mipsel-linux-gnu)
    set(cc mipsel-linux-gnu-gcc)
    # The libraries alone, as the guide builds them for those who want nothing else.
    step("mipsel: configuring the libraries-only build"
         ${CMAKE_COMMAND} -S ${SOURCE} -B ${dir}/build -G ${GENERATOR}
         -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/mipsel-linux-gnu.cmake
         -DCMAKE_BUILD_TYPE=Release -DPS2_LIBRARIES_ONLY=ON -DCMAKE_INSTALL_PREFIX=${prefix})
    step("mipsel: building the libraries" ${CMAKE_COMMAND} --build ${dir}/build)
    if(EXISTS ${dir}/build/googletest OR EXISTS ${dir}/build/bin/ps2demo)
      message(FATAL_ERROR "mipsel: the libraries-only build built more than the libraries")
    endif()
    # From here on the prefix's own toolchain file, as the guide uses it.
    set(toolchain -DCMAKE_TOOLCHAIN_FILE=${prefix}/share/ps2gs/cmake/mipsel-linux-gnu.cmake)
  else()
    step("${target}: configuring the project"
         ${CMAKE_COMMAND} -S ${SOURCE} -B ${dir}/build -G ${GENERATOR}
         -DCMAKE_BUILD_TYPE=Release -DPS2_TESTS=OFF -DPS2_SANITIZE=OFF
         -DCMAKE_INSTALL_PREFIX=${prefix})
    step("${target}: building the libraries"
         ${CMAKE_COMMAND} --build ${dir}/build
         --target ps2gs ps2dma sjoy mathfunc ps2sys_requests ps2sys_client ps2sim)
  endif()
  step("${target}: installing" ${CMAKE_COMMAND} --install ${dir}/build)
  set(examples ${prefix}/share/doc/ps2gs/examples)
  foreach(f share/doc/ps2gs/guide.md share/doc/ps2gs/LICENSE share/doc/ps2gs/README.md
            share/doc/ps2gs/docs/demo.png share/doc/ps2gs/docs/sprites.png
            share/doc/ps2gs/shapes.png share/doc/ps2gs/quad.png
            share/ps2gs/cmake/mipsel-linux-gnu.cmake)
    if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "${target}: ${f} is not installed")
    endif()
  endforeach()
  # Every picture the installed README and guide show is where they point.
  foreach(doc README.md guide.md)
    file(STRINGS ${prefix}/share/doc/ps2gs/${doc} lines REGEX "!\\[.*\\]\\(.*\\)")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE ".*!\\[.*\\]\\(([^)]*)\\).*" "\\1" picture "${line}")
      if(NOT EXISTS ${prefix}/share/doc/ps2gs/${picture})
        message(FATAL_ERROR "${target}: ${doc} shows ${picture}, which is not installed")
      endif()
    endforeach()
  endforeach()

  # Only the public headers are there: consumers need nothing of the seam's.
  file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/*)
  list(SORT headers)
  if(NOT headers STREQUAL "ps2dma.h;ps2gs.h;ps2gs_ioctl.h;ps2gs_packet.h;ps2math.h;sjoy.h")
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

  # The guide's first program, copied from the prefix and compiled as the guide does it.
  set(hdir ${dir}/hello)
  file(MAKE_DIRECTORY ${hdir})
  file(COPY ${examples}/hello.c DESTINATION ${hdir})
  step("${target}: compiling hello.c as the guide does"
       sh -c "cd '${hdir}' && ${cc} -std=c99 -Wall hello.c $(PKG_CONFIG_PATH='${prefix}/lib/pkgconfig' pkg-config --cflags --libs ps2gs sjoy) -o hello")
  # Both programs through the installed CMake project, out of a copy of the examples.
  set(edir ${dir}/examples)
  file(COPY ${examples}/ DESTINATION ${edir})
  step("${target}: configuring the installed examples"
       ${CMAKE_COMMAND} -S ${edir} -B ${edir}/build -G ${GENERATOR} ${toolchain}
       -DCMAKE_PREFIX_PATH=${prefix})
  step("${target}: building the installed examples" ${CMAKE_COMMAND} --build ${edir}/build)
  foreach(program hello shapes quad)
    if(NOT EXISTS ${edir}/build/${program})
      message(FATAL_ERROR "${target}: the installed examples built no ${program}")
    endif()
  endforeach()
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
    file(WRITE ${edir}/move.txt
         "10 pad 0 press right\n30 pad 0 release right\n40 pad 0 press 8\n")
    step("host: running shapes under the installed ps2sim"
         sh -c "cd '${edir}' && '${prefix}/bin/ps2sim' --headless --script move.txt --png 's%02d.png' --every 20 -- build/shapes")
    if(NOT step_out MATCHES "ps2sim: end: program exited with status 0 after 40 frames"
       OR NOT EXISTS ${edir}/s40.png)
      message(FATAL_ERROR "host: shapes under ps2sim:\n${step_out}")
    endif()
    step("host: running quad under the installed ps2sim"
         sh -c "cd '${edir}' && '${prefix}/bin/ps2sim' --headless --script '${hdir}/quit.txt' -- build/quad")
    if(NOT step_out MATCHES "ps2sim: end: program exited with status 0 after 30 frames")
      message(FATAL_ERROR "host: quad under ps2sim:\n${step_out}")
    endif()
    if(NOT EXISTS ${prefix}/share/man/man1/ps2sim.1)
      message(FATAL_ERROR "host: share/man/man1/ps2sim.1 is not installed")
    endif()
  endif()
  message(STATUS "${target}: the consumer and the guide's programs built (and ran) the way the guide says")
endforeach()
