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
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
