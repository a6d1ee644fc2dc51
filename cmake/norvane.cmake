# Shared helpers for the module and test CMakeLists.

include(GoogleTest)
find_package(GTest REQUIRED)

# add_subdirectory for each folder that exists and has a CMakeLists.txt.
function(norvane_add_module_dirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${dir}/CMakeLists.txt)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
      add_subdirectory(${dir} ${PROJECT_BINARY_DIR}/${rel})
    endif()
  endforeach()
endfunction()

# norvane_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [SERIAL])
# One GoogleTest executable; every TEST becomes its own ctest case.
function(norvane_add_test name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} norvane_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  # Tests that start the real program (through the end-to-end fixture) carry the label
  # "program", so that a run can leave them out as a group, or run them once more. It is set
  # on their folder (labels given to gtest_discover_tests reach the discovered tests only one
  # at a time), so such a folder holds no other tests.
  if("norvane_e2e_support" IN_LIST T_LIBS)
    set_property(DIRECTORY APPEND PROPERTY LABELS program)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
