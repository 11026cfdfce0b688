cmake_minimum_required(VERSION 3.25)
# Scans MIPS objects for instructions the R5900 lacks.
#   -DOBJDUMP=... -DOBJECTS=a.o;b.o      scan, fail naming each offending instruction
#   -DOBJDUMP=... -DSELFTEST=cc -DWORK=d  show that a forbidden instruction is caught
#
# Lacking on the R5900: LL/SC and their 64-bit forms; double-precision FPU operations
# and 64-bit FPU moves; 64-bit multiply/divide; MIPS IV indexed FPU loads; the MIPS32
# additions (clz/clo, three-operand mul, msub, and the release 2 bit-field, sign-extend,
# rotate and interrupt instructions). madd/maddu share the R5900's encodings.
set(FORBIDDEN
  ll sc lld scd
  ldc1 sdc1 ldxc1 sdxc1 lwxc1 swxc1 luxc1 suxc1 mfhc1 mthc1 dmfc1 dmtc1
  dmult dmultu ddiv ddivu
  clz clo dclz dclo mul msub msubu
  ext ins dext dins seb seh wsbh dsbh dshd rotr rotrv drotr drotrv drotr32 di ei)

function(scan_objects objects out)
  set(bad)
  foreach(obj IN LISTS objects)
    if(obj STREQUAL "")
      continue()
    endif()
    execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${obj}
      OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "objdump failed on ${obj}: ${err}")
    endif()
    string(REPLACE ";" "\\;" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(fn "?")
    foreach(line IN LISTS lines)
      if(line MATCHES "^[0-9a-f]+ <(.*)>:$")
        set(fn "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^ +[0-9a-f]+:\t([a-z0-9.]+)")
        set(op "${CMAKE_MATCH_1}")
        # Any double-precision or 64-bit integer FPU format (add.d, cvt.s.d, cvt.l.s).
        if(op IN_LIST FORBIDDEN OR op MATCHES "\\.[dl](\\.|$)")
          get_filename_component(name ${obj} NAME)
          list(APPEND bad "${name}: ${fn}: ${op}")
        endif()
      endif()
    endforeach()
  endforeach()
  set(${out} "${bad}" PARENT_SCOPE)
endfunction()

if(SELFTEST)
  file(MAKE_DIRECTORY ${WORK})
  file(WRITE ${WORK}/bad.c
    "double twice(double x) { return x * 2.0; }\n"
    "int take(int *p) { int v; __asm__ volatile(\"ll %0, 0(%1)\" : \"=r\"(v) : \"r\"(p)); return v; }\n")
  execute_process(COMMAND ${SELFTEST} -O2 -c ${WORK}/bad.c -o ${WORK}/bad.o RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot compile the scanner's self-test")
  endif()
  scan_objects(${WORK}/bad.o bad)
  foreach(want "twice: [a-z.]+\\.d" "take: ll")
    if(NOT "${bad}" MATCHES "${want}")
      message(FATAL_ERROR "the scanner missed '${want}'; it found: ${bad}")
    endif()
  endforeach()
  return()
endif()

scan_objects("${OBJECTS}" bad)
list(LENGTH OBJECTS n)
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "instructions the R5900 lacks:\n  ${text}")
endif()
message(STATUS "${n} objects, no instruction the R5900 lacks")
