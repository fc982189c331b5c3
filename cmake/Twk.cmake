# Shared helpers for the component CMakeLists files.

# The launcher of tests that open windows: it starts an X server of the
# test's own (Xvfb) when there is no display, so `ctest -L shell` works on a
# machine without one.
set(TWK_WITH_DISPLAY ${PROJECT_SOURCE_DIR}/tests/rig/display/with-display)

# twk_add_test(<target> LABELS <label>... SOURCES <src>... [LIBS <lib>...]
#              [COMMAND_PREFIX <cmd>...] [TIMEOUT <seconds>] [ENVIRONMENT <k=v>...]
#              [NEEDS_DISPLAY])
# Builds a GoogleTest executable and registers it with ctest under the given
# labels. COMMAND_PREFIX wraps the run (for example the keyring or the
# throwaway-server launcher); NEEDS_DISPLAY wraps that in TWK_WITH_DISPLAY.
function(twk_add_test target)
  cmake_parse_arguments(T "NEEDS_DISPLAY" "TIMEOUT" "LABELS;SOURCES;LIBS;COMMAND_PREFIX;ENVIRONMENT" ${ARGN})
  if(NOT T_LABELS)
    message(FATAL_ERROR "twk_add_test(${target}): LABELS is required")
  endif()
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(T_NEEDS_DISPLAY)
    list(PREPEND T_COMMAND_PREFIX ${TWK_WITH_DISPLAY})
  endif()
  add_test(NAME ${target} COMMAND ${T_COMMAND_PREFIX} $<TARGET_FILE:${target}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${target} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(T_ENVIRONMENT)
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
endfunction()
