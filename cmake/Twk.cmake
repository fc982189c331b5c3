# Shared helpers for the component CMakeLists files.

# The launcher of tests that open windows: it starts an X server of the
# test's own (Xvfb) when there is no display, so `ctest -L shell` works on a
# machine without one.
set(TWK_WITH_DISPLAY ${PROJECT_SOURCE_DIR}/tests/rig/display/with-display)

# What a test costs the machine, so that `ctest -j N` (scripts/run-tests runs
# it with N = the number of cores) never runs more at once than the machine
# can carry. ctest counts a test's PROCESSORS against N: a test of 2 takes
# two of the N slots, and a test that asks more than N runs with the whole
# machine to itself (never skipped). COST is the test's time in seconds in a
# full `make test`: a fresh build tree has no timing history yet
# (Testing/Temporary/CTestCostData.txt, which ctest writes after a run), and
# ctest starts the tests with the highest COST first, so the longest tests
# never start last. twk_test_cost hands ctest the test's slot-seconds (COST
# times PROCESSORS): a WebDriver run of 15 s holds three slots, and ranked
# by its time alone the wide runs came last in a fresh run, a few at a time
# with cores idle beside them (on 8 slots, two of 3 leave 2 unused).
#
# Every test that starts more than the test program itself declares its
# PROCESSORS, and every test that runs longer than about 15 s its COST:
#
# | what the test runs                                           | PROCESSORS |
# |--------------------------------------------------------------|------------|
# | a GoogleTest program, a throwaway server or a test sshd      | 1 (default)|
# | a WebKitGTK window (web process, compositing in software)    | 2          |
# | a test file driving chromium with playwright-core (about one | 2          |
# | core on average, more in bursts: with 1, a full run on 8     |            |
# | cores let eight browsers contend and page tests ran 2x long) |            |
# | axe-core over many states in chromium; Vitest (two workers)  | 2          |
# | the real program under WebKitGTK's WebDriver (1.5-1.8 cores  | 3          |
# | on average, but in bursts that come together: at 2, four ran |            |
# | at once, each 2-2.5x as long, no sooner done as a group)     |            |
#
# PROCESSORS is the cores a test uses on average, rounded up (more where
# bursts crowd), as `scripts/test-cpu NAME` measures it (the CPU time of
# everything the test started over its wall time): declared higher, it keeps
# slots idle that other tests could use; lower, tests crowd each other.
#
# COST is read from a full run's Testing/Temporary/CTestCostData.txt (name,
# runs, seconds); a new test's from `ctest --test-dir build -R '^name$'`
# alone, about doubled for the load of a full run. A test over about 90 s in
# a full run is split (SHARDS below, or ctest entries by --gtest_filter or
# --test-name-pattern) so that no single entry is the run's long pole. A test that
# must not run beside another (a fixed path or port outside a private
# namespace) names a RESOURCE_LOCK shared with it.

# twk_test_cost(<test>... [PROCESSORS <n>] [COST <seconds>] [RESOURCE_LOCK <name>...])
# Declares the cost of tests registered with add_test (node tests, the
# WebDriver runs); twk_add_test takes the same keywords.
function(twk_test_cost)
  cmake_parse_arguments(C "" "PROCESSORS;COST" "RESOURCE_LOCK" ${ARGN})
  if(NOT C_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "twk_test_cost: name at least one test")
  endif()
  foreach(test ${C_UNPARSED_ARGUMENTS})
    if(C_PROCESSORS)
      set_tests_properties(${test} PROPERTIES PROCESSORS ${C_PROCESSORS})
    endif()
    if(C_COST)
      # ctest starts the highest COST first; ranked by slot-seconds (time
      # times PROCESSORS), the wide tests start among the long ones rather
      # than last, where two of three slots' width left cores idle while
      # they ran a few at a time.
      set(slot_seconds ${C_COST})
      if(C_PROCESSORS)
        math(EXPR slot_seconds "${C_COST} * ${C_PROCESSORS}")
      endif()
      set_tests_properties(${test} PROPERTIES COST ${slot_seconds})
    endif()
    if(C_RESOURCE_LOCK)
      set_tests_properties(${test} PROPERTIES RESOURCE_LOCK "${C_RESOURCE_LOCK}")
    endif()
  endforeach()
endfunction()

# twk_add_test(<target> LABELS <label>... SOURCES <src>... [LIBS <lib>...]
#              [COMMAND_PREFIX <cmd>...] [TIMEOUT <seconds>] [ENVIRONMENT <k=v>...]
#              [NEEDS_DISPLAY] [PROCESSORS <n>] [COST <seconds>]
#              [RESOURCE_LOCK <name>...] [SHARDS <n>])
# Builds a GoogleTest executable and registers it with ctest under the given
# labels. COMMAND_PREFIX wraps the run (for example the keyring or the
# throwaway-server launcher); NEEDS_DISPLAY wraps that in TWK_WITH_DISPLAY.
# PROCESSORS, COST and RESOURCE_LOCK are the test's cost (above).
#
# SHARDS n registers n ctest entries <target>.1ofN … <target>.NofN instead
# of one: each runs the same program (its own process, its own namespace
# under netns-run) with GoogleTest's sharding, which hands every test case
# to exactly one entry, so no case is lost and a case added later lands in
# some shard. Cases of one suite in one shard still share the suite's
# set-up. COST is then the whole program's; each entry gets its share.
function(twk_add_test target)
  cmake_parse_arguments(T "NEEDS_DISPLAY" "TIMEOUT;PROCESSORS;COST;SHARDS"
                        "LABELS;SOURCES;LIBS;COMMAND_PREFIX;ENVIRONMENT;RESOURCE_LOCK" ${ARGN})
  if(NOT T_LABELS)
    message(FATAL_ERROR "twk_add_test(${target}): LABELS is required")
  endif()
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(T_NEEDS_DISPLAY)
    list(PREPEND T_COMMAND_PREFIX ${TWK_WITH_DISPLAY})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(cost_args)
  if(T_PROCESSORS)
    list(APPEND cost_args PROCESSORS ${T_PROCESSORS})
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND cost_args RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()

  if(NOT T_SHARDS OR T_SHARDS LESS 2)
    add_test(NAME ${target} COMMAND ${T_COMMAND_PREFIX} $<TARGET_FILE:${target}>)
    set_tests_properties(${target} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
    if(T_ENVIRONMENT)
      set_tests_properties(${target} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
    if(T_COST)
      list(APPEND cost_args COST ${T_COST})
    endif()
    if(cost_args)
      twk_test_cost(${target} ${cost_args})
    endif()
    return()
  endif()

  if(T_COST)
    math(EXPR share "(${T_COST} + ${T_SHARDS} - 1) / ${T_SHARDS}")
    list(APPEND cost_args COST ${share})
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(name ${target}.${number}of${T_SHARDS})
    set(env ${T_ENVIRONMENT} GTEST_TOTAL_SHARDS=${T_SHARDS} GTEST_SHARD_INDEX=${index})
    add_test(NAME ${name} COMMAND ${T_COMMAND_PREFIX} $<TARGET_FILE:${target}>)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
    if(cost_args)
      twk_test_cost(${name} ${cost_args})
    endif()
  endforeach()
endfunction()

# twk_clang_program(<output> COMPILER <c++ compiler> SOURCES <src>... FLAGS <flag>...)
# Builds a program with a compiler other than the project's (the fuzz
# targets: clang++-14, as g++ has no libFuzzer). Each source is compiled on
# its own through the project's compiler launcher (ccache), so that another
# clone of the same sources reuses the objects, and its headers are tracked
# through the compiler's dependency file; then the objects are linked with
# the same flags.
function(twk_clang_program output)
  cmake_parse_arguments(P "" "COMPILER" "SOURCES;FLAGS" ${ARGN})
  if(NOT P_COMPILER OR NOT P_SOURCES)
    message(FATAL_ERROR "twk_clang_program(${output}): COMPILER and SOURCES are required")
  endif()
  set(compile_flags ${P_FLAGS})
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    list(APPEND compile_flags -fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.)
  endif()
  get_filename_component(name ${output} NAME)
  set(objects)
  foreach(src ${P_SOURCES})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/${name}.objects/${rel}.o)
    get_filename_component(obj_dir ${obj} DIRECTORY)
    file(MAKE_DIRECTORY ${obj_dir})
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} ${P_COMPILER} ${compile_flags} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${rel} for ${name}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${P_COMPILER} ${P_FLAGS} ${objects} -o ${output}
    DEPENDS ${objects}
    COMMENT "Linking ${name}"
    VERBATIM)
endfunction()
