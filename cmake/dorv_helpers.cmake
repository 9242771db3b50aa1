# Helpers shared by the modules' CMake files.

# dorv_add_test(<name> SOURCES <files...> LIBS <targets...> [HOST_ONLY] [LABELS <labels...>])
# A GoogleTest executable whose cases become ctest tests. HOST_ONLY tests run
# programs against the simulated player and are left out of the player build.
function(dorv_add_test name)
  cmake_parse_arguments(T "HOST_ONLY" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT DORV_TESTS)
    return()
  endif()
  if(T_HOST_ONLY AND NOT DORV_PLATFORM STREQUAL "simulation")
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main Threads::Threads)
  set(labels ${T_LABELS})
  if(T_HOST_ONLY)
    list(APPEND labels blackbox)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST
                       PROPERTIES LABELS "${labels}")
endfunction()

# dorv_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> CORPUS <dir>)
# A libFuzzer target, and a ctest smoke run of DORV_FUZZ_SECONDS that starts
# from the seed corpus in the source tree and writes new inputs to the build tree.
function(dorv_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT DORV_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${work})
  add_test(NAME fuzz_${name}
           COMMAND ${name} -max_total_time=${DORV_FUZZ_SECONDS} -timeout=10 ${work} ${F_CORPUS})
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz)
endfunction()
