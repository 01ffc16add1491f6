# A model library as an AMI host loads it: a shared library holding every object of its entry
# archives and what they need of the others, exporting only what the version script
# names. The archives' own names stay local (--exclude-libs), and the C++ runtime is linked in
# statically so that the library loads into hosts built with another one; --as-needed keeps
# libraries that the archives carry in their link interface but the model never calls (the Fortran
# runtime of LAPACK) from becoming load-time dependencies; LAPACK, BLAS and FFTW come from static
# archives. Sanitizer builds keep the shared C++ runtime, whose new and delete the sanitizer must
# interpose. A library with its own runtime also gets the small destructor that gives the
# runtime's emergency exception buffer back when it is unloaded. Sections that the entry points
# never reach are dropped (--gc-sections over objects compiled with one section per function).
#
# `cmake --install` delivers the library, stripped, into <prefix>/lib (component "models").
#
#   korvex_ami_library(<target> ENTRY_ARCHIVES <archive>... VERSION_SCRIPT <file>
#                      [OUTPUT_NAME <name>])
function(korvex_ami_library target)
  cmake_parse_arguments(ARG "" "VERSION_SCRIPT;OUTPUT_NAME" "ENTRY_ARCHIVES" ${ARGN})
  if(NOT ARG_ENTRY_ARCHIVES OR NOT ARG_VERSION_SCRIPT)
    message(FATAL_ERROR "korvex_ami_library(${target}) needs ENTRY_ARCHIVES and VERSION_SCRIPT")
  endif()
  set(objects "")
  foreach(archive IN LISTS ARG_ENTRY_ARCHIVES)
    list(APPEND objects "$<TARGET_OBJECTS:${archive}>")
  endforeach()
  if(NOT KORVEX_SANITIZE)
    list(APPEND objects "${PROJECT_SOURCE_DIR}/cmake/runtime_release.cpp")
  endif()
  add_library(${target} SHARED ${objects})
  # The archives' objects are linked in already; linking the archives brings their dependencies.
  target_link_libraries(${target} PRIVATE ${ARG_ENTRY_ARCHIVES})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  set_target_properties(${target} PROPERTIES LINK_DEPENDS "${ARG_VERSION_SCRIPT}")
  target_link_options(${target} PRIVATE
      "LINKER:--version-script=${ARG_VERSION_SCRIPT}" "LINKER:--exclude-libs,ALL"
      "LINKER:--as-needed" "LINKER:--gc-sections")
  install(TARGETS ${target} LIBRARY DESTINATION lib COMPONENT models)
  # The delivered copy carries no symbol table and no debug information; the dynamic symbols, the
  # three entry points, stay.
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/$<TARGET_FILE_NAME:${target}>\"
                  RESULT_VARIABLE status)
                if(NOT status EQUAL 0)
                  message(FATAL_ERROR \"strip failed on $<TARGET_FILE_NAME:${target}>\")
                endif()"
          COMPONENT models)
  if(NOT KORVEX_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# A CTest check of a model library: its dynamic symbol table defines exactly the three entry
# points and, unless built with sanitizers, it needs nothing at load time beyond the C library,
# the maths library and the dynamic loader; with GCC_RUNTIME also the GCC runtime that the
# reference LAPACK's Fortran code calls (libgfortran.so.5 and what it pulls in: libquadmath and
# libgcc_s), whose static archives are not position-independent.
#
#   korvex_ami_library_test(<target> [GCC_RUNTIME])
function(korvex_ami_library_test target)
  cmake_parse_arguments(ARG "GCC_RUNTIME" "" "" ${ARGN})
  if(KORVEX_SANITIZE)
    set(check_needed OFF)
  else()
    set(check_needed ON)
  endif()
  if(ARG_GCC_RUNTIME)
    set(allowed "C_AND_GCC_RUNTIME")
  else()
    set(allowed "C_RUNTIME")
  endif()
  add_test(NAME ${target}_exports
           COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}> -DCHECK_NEEDED=${check_needed}
                   -DALLOWED=${allowed} -DNM=${CMAKE_NM} -DREADELF=${CMAKE_READELF}
                   -P "${PROJECT_SOURCE_DIR}/cmake/check_ami_library.cmake")
endfunction()
