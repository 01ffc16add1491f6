# The engine program loads model libraries into its own process; a name it exported dynamically
# (AMI_Init and every family of the project are linked into it) would take the place of the
# model's own. Run by CTest with cmake -P: -DPROGRAM=<path> -DNM=<nm>. Fails when the program's
# dynamic symbol table defines anything beyond the C runtime's start-up names and data.
cmake_policy(SET CMP0057 NEW)
if(NOT NM)
  set(NM nm)
endif()
execute_process(COMMAND "${NM}" -D --defined-only "${PROGRAM}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0 AND NOT errors MATCHES "no symbols")
  message(FATAL_ERROR "${NM} failed on ${PROGRAM}: ${errors}")
endif()
string(REPLACE "\n" ";" lines "${output}")
set(allowed _IO_stdin_used __data_start data_start _edata _end __bss_start _fini _init
            __dso_handle __libc_csu_init __libc_csu_fini)
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "^.* " "" name "${line}")
  # The C library's data that the program references (stderr, environ) is copied into it and
  # shows as defined with the library's version.
  if(name MATCHES "@GLIBC_")
    continue()
  endif()
  string(REGEX REPLACE "@.*$" "" name "${name}")
  if(NOT name IN_LIST allowed)
    message(FATAL_ERROR "${PROGRAM} exports '${name}'")
  endif()
endforeach()
