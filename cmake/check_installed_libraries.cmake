# Installs the model libraries of a build tree into a fresh prefix and checks the delivered files
# (run by CTest with cmake -P):
#   -DBUILD_DIR=<build tree> -DPREFIX=<scratch prefix> -DLIBRARIES=<name:ALLOWED;...>
#   -DCHECK_NEEDED=ON|OFF -DNM=<nm> -DREADELF=<readelf>
# Each installed library must export exactly the three entry points and need only what ALLOWED
# permits at load time (check_ami_library.cmake), and must carry neither a symbol table nor
# debug information.
if(NOT READELF)
  set(READELF readelf)
endif()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                        --component models
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

foreach(entry IN LISTS LIBRARIES)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 allowed)
  set(library "${PREFIX}/lib/${name}")
  if(NOT EXISTS "${library}")
    message(FATAL_ERROR "${name} was not installed into ${PREFIX}/lib")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -DLIBRARY=${library} -DCHECK_NEEDED=${CHECK_NEEDED}
                          -DALLOWED=${allowed} -DNM=${NM} -DREADELF=${READELF}
                          -P "${CMAKE_CURRENT_LIST_DIR}/check_ami_library.cmake"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "installed ${name}:\n${output}")
  endif()
  execute_process(COMMAND "${READELF}" -S --wide "${library}"
                  OUTPUT_VARIABLE sections RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${library}")
  endif()
  if(sections MATCHES "\\.symtab|\\.debug_")
    message(FATAL_ERROR "installed ${name} is not stripped")
  endif()
  file(SIZE "${library}" bytes)
  message(STATUS "${library}: ${bytes} bytes, stripped")
endforeach()
