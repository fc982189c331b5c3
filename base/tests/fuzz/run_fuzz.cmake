# Runs the fuzzer for SECONDS over a fresh copy of the seed corpus (libFuzzer
# adds the inputs it finds to its corpus folder). A crashing input is kept in
# WORK/artifacts for replay: FUZZER <file>.
file(REMOVE_RECURSE ${WORK}/corpus)
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
file(GLOB seeds ${SEEDS}/*)
file(COPY ${seeds} DESTINATION ${WORK}/corpus)
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
          -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus
  RESULT_VARIABLE result)
file(REMOVE_RECURSE ${WORK}/corpus)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "JSON fuzzer failed (${result}); reproducers in ${WORK}/artifacts")
endif()
