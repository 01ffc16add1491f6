# One static, position-independent library per subsystem folder. Sources are picked up from the
# folder itself so that adding a family means adding its two files.
#
#   korvex_subsystem(<name> [DEPENDS <earlier subsystems and libraries>...])
function(korvex_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

# One GoogleTest binary per subsystem, from every *_test.cpp in its tests folder.
#
#   korvex_subsystem_tests(<subsystem> [LIBS <extra libraries>...])
function(korvex_subsystem_tests subsystem)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  if(NOT sources)
    return()
  endif()
  set(target test_${subsystem})
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${subsystem} ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  # tests/common holds helpers shared by the suites (e.g. a decimal-comma locale).
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_compile_definitions(${target} PRIVATE
      KORVEX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
      KORVEX_BUILD_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${target} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
                       DISCOVERY_TIMEOUT 60)
endfunction()
