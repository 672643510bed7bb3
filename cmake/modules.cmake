# olvenk_module(<name> DIR <folder under src> [AREAS <sub-folders...>] [DEPS <targets...>] [LIBS <libs...>])
# Builds the folder's sources (and its detail/ and linux/ sub-folders, and those of each area
# sub-folder) into the static library olvenk_<name>, with src/ as the include root.
function(olvenk_module name)
  cmake_parse_arguments(M "" "DIR" "AREAS;DEPS;LIBS" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/src/${M_DIR})
  set(globs ${dir}/*.cpp ${dir}/detail/*.cpp ${dir}/linux/*.cpp)
  foreach(area ${M_AREAS})
    list(APPEND globs ${dir}/${area}/*.cpp ${dir}/${area}/detail/*.cpp)
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${globs})
  if(NOT srcs)
    add_library(olvenk_${name} INTERFACE)
    target_include_directories(olvenk_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(olvenk_${name} INTERFACE ${M_DEPS} ${M_LIBS})
    return()
  endif()
  add_library(olvenk_${name} STATIC ${srcs})
  target_include_directories(olvenk_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(olvenk_${name} PUBLIC ${M_DEPS} PRIVATE ${M_LIBS})
endfunction()

# olvenk_test(<module> [OWN_NETNS] [DEPS <targets...>]): tests/<module>/*_test.cpp become one
# binary test_<module>, registered with CTest under the module's name; with OWN_NETNS it runs in a
# network namespace of its own (tests/testing/own-netns.sh).
function(olvenk_test module)
  cmake_parse_arguments(T "OWN_NETNS" "DIR" "DEPS" ${ARGN})
  if(NOT T_DIR)
    set(T_DIR ${module})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${T_DIR}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${module} ${srcs})
  target_link_libraries(test_${module} PRIVATE ${T_DEPS} olvenk_testing GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(test_${module} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(T_OWN_NETNS)
    add_test(NAME ${module} COMMAND ${PROJECT_SOURCE_DIR}/tests/testing/own-netns.sh $<TARGET_FILE:test_${module}>)
  else()
    add_test(NAME ${module} COMMAND test_${module})
  endif()
  set_tests_properties(${module} PROPERTIES ENVIRONMENT
    "OLVENK_FIXTURES=${PROJECT_SOURCE_DIR}/tests/data/fixtures;OLVENK_TESTDATA=${PROJECT_SOURCE_DIR}/tests/data;OLVENK_SOURCE_DIR=${PROJECT_SOURCE_DIR};ASAN_OPTIONS=detect_leaks=1")
endfunction()

# olvenk_check_leftovers(): every test of the calling folder gets the suite's marker variable in
# its environment (children inherit it), and the test "leftover_processes", a cleanup fixture that
# CTest runs after all of them, fails naming and ending any process that still carries the marker.
# Call it after the folder's last add_test.
function(olvenk_check_leftovers)
  set(marker "OLVENK_TEST_SUITE=${CMAKE_BINARY_DIR}")
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(t ${tests})
    set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT "${marker}")
    set_property(TEST ${t} APPEND PROPERTY FIXTURES_REQUIRED olvenk_suite)
  endforeach()
  add_test(NAME leftover_processes COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/leftover_processes.py "${marker}")
  set_tests_properties(leftover_processes PROPERTIES FIXTURES_CLEANUP olvenk_suite TIMEOUT 60)
endfunction()
