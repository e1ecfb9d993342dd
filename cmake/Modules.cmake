# Small helpers shared by the module folders.

# tessavox_sanitizer_defaults(<target>)
# In a sanitizer build, links the sanitizers' defaults (the suppressions of
# third-party leaks) into a program that tests run.
function(tessavox_sanitizer_defaults target)
  if(TESSAVOX_SANITIZE)
    set(_defaults ${PROJECT_SOURCE_DIR}/cmake/sanitizers/SanitizerDefaults.cpp)
    target_sources(${target} PRIVATE ${_defaults})
    set_property(SOURCE ${_defaults} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS
      TESSAVOX_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/cmake/sanitizers/lsan-suppressions.txt")
  endif()
endfunction()

# tessavox_add_test(NAME <target> SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable per module; every case is registered with CTest.
function(tessavox_add_test)
  if(NOT TESSAVOX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS ${T_NAME})
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    TESSAVOX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TESSAVOX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  tessavox_sanitizer_defaults(${T_NAME})
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}"
               SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
