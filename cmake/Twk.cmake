# Shared helpers for the component CMakeLists files.

# twk_add_test(<target> LABELS <label>... SOURCES <src>... [LIBS <lib>...]
#              [COMMAND_PREFIX <cmd>...] [TIMEOUT <seconds>] [ENVIRONMENT <k=v>...])
# Builds a GoogleTest executable and registers it with ctest under the given
# labels. COMMAND_PREFIX wraps the run (for example the keyring or the
# throwaway-server launcher).
function(twk_add_test target)
  cmake_parse_arguments(T "" "TIMEOUT" "LABELS;SOURCES;LIBS;COMMAND_PREFIX;ENVIRONMENT" ${ARGN})
  if(NOT T_LABELS)
    message(FATAL_ERROR "twk_add_test(${target}): LABELS is required")
  endif()
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${target} COMMAND ${T_COMMAND_PREFIX} $<TARGET_FILE:${target}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${target} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(T_ENVIRONMENT)
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
endfunction()
