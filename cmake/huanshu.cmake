# hs_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
# One GoogleTest executable, registered with CTest as one test. Tests find the
# built run directory through HS_RUN_DIR and their fixtures through HS_SOURCE_DIR.
function(hs_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} hs_test_support GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    HS_RUN_DIR="${HS_RUN_DIR}" HS_SOURCE_DIR="${PROJECT_SOURCE_DIR}" HS_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# Put a target's output into the run directory.
function(hs_into_run_dir target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${HS_RUN_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${HS_RUN_DIR})
endfunction()
