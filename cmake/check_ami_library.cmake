# Checks a built model library (run by CTest with cmake -P):
#   -DLIBRARY=<path> -DCHECK_NEEDED=ON|OFF -DALLOWED=C_RUNTIME|C_AND_GCC_RUNTIME -DNM=<nm>
#   -DREADELF=<readelf>
# C_RUNTIME allows the C library, the maths library and the dynamic loader at load time;
# C_AND_GCC_RUNTIME also the GCC runtime of the Fortran code: libgfortran.so.5, libquadmath.so.0
# and libgcc_s.so.1.
if(NOT NM)
  set(NM nm)
endif()
if(NOT READELF)
  set(READELF readelf)
endif()

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* ([^ ]+)$" "\\1" name "${line}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
if(NOT names STREQUAL "AMI_Close;AMI_GetWave;AMI_Init")
  message(FATAL_ERROR "${LIBRARY} exports [${names}], not exactly AMI_Init, AMI_GetWave, AMI_Close")
endif()

set(allowed_needed "^(libc\\.so|libm\\.so|ld-linux)")
if(ALLOWED STREQUAL "C_AND_GCC_RUNTIME")
  set(allowed_needed "^(libc\\.so|libm\\.so|ld-linux|libgfortran\\.so\\.5$|libquadmath\\.so|libgcc_s\\.so)")
elseif(NOT ALLOWED STREQUAL "C_RUNTIME" AND NOT ALLOWED STREQUAL "")
  message(FATAL_ERROR "unknown ALLOWED=${ALLOWED}")
endif()

if(CHECK_NEEDED)
  execute_process(COMMAND "${READELF}" -d --wide "${LIBRARY}"
                  OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${LIBRARY}")
  endif()
  string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
  foreach(entry IN LISTS needed)
    string(REGEX REPLACE "Shared library: \\[([^]]+)\\]" "\\1" lib "${entry}")
    if(NOT lib MATCHES "${allowed_needed}")
      message(FATAL_ERROR "${LIBRARY} needs ${lib} at load time")
    endif()
  endforeach()
endif()
message(STATUS "${LIBRARY}: exports [${names}]")
